// The latency the plug-in reports in linear phase is the delay the host gets:
// at tilt 0 the output is the input exactly 3249 samples late, across block
// sizes, empty blocks, re-preparations and a sample-rate change.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr int latency = 3249;

/** Feeds noise block by block and keeps the whole input and output streams.
    A sample is compared only when it lies outside the 3249 samples that follow
    a switch into linear phase, a re-preparation or an unprocessed block: there
    the delay line is still refilling. */
class DelayedStream
{
public:
    DelayedStream (PluginInstance& p, int preparedBlockSize) : plugin (p), preparedSize (preparedBlockSize) {}

    /** One block of n samples. A block longer than any before is made afresh
        (its input becomes silence); every block is processed. */
    void block (int n)
    {
        const auto start = inLeft.size();
        std::vector<float> left (static_cast<size_t> (n) + 1), right (static_cast<size_t> (n) + 1);

        for (int i = 0; i < n; ++i)
        {
            left[static_cast<size_t> (i)] = noise (random);
            right[static_cast<size_t> (i)] = noise (random);
        }

        inLeft.insert (inLeft.end(), left.begin(), left.begin() + n);
        inRight.insert (inRight.end(), right.begin(), right.begin() + n);
        plugin.process (left.data(), right.data(), n);
        outLeft.insert (outLeft.end(), left.begin(), left.begin() + n);
        outRight.insert (outRight.end(), right.begin(), right.begin() + n);

        // Off linear phase a processed block at tilt 0 also equals its input: told apart only in linear phase.
        const auto from = static_cast<std::ptrdiff_t> (start);
        const bool passedAsItCame = lin && n > 0 &&
                                    std::equal (left.begin(), left.begin() + n, inLeft.begin() + from) &&
                                    std::equal (right.begin(), right.begin() + n, inRight.begin() + from);

        EXPECT_FALSE (passedAsItCame) << "a block of " << n << " samples at " << start << " passed unprocessed";

        if (n > preparedSize || passedAsItCame)
            excludeUntil = std::max (excludeUntil, start + static_cast<size_t> (n + latency));

        preparedSize = std::max (preparedSize, n);

        for (size_t i = start; i < inLeft.size(); ++i)
            checked.push_back (lin && i >= excludeUntil);
    }

    /** A switch-on makes the set afresh for the declared block size: the delay refills. */
    void restarted (int declaredBlockSize)
    {
        preparedSize = declaredBlockSize;
        excludeUntil = std::max (excludeUntil, inLeft.size() + latency);
    }

    void switchLinearPhase (bool on)
    {
        plugin.setParameter (2, on ? 1.0f : 0.0f);
        lin = on;

        if (on)
            excludeUntil = std::max (excludeUntil, inLeft.size() + latency);
    }

    /** Compares every checked sample with the input 3249 samples earlier;
        returns how many it compared, stopping at the first difference. */
    size_t compare() const
    {
        size_t compared = 0;

        for (size_t i = 0; i < outLeft.size(); ++i)
        {
            if (!checked[i])
                continue;

            if (outLeft[i] != inLeft[i - latency] || outRight[i] != inRight[i - latency])
            {
                ADD_FAILURE() << "output sample " << i << " is not the input " << latency
                              << " samples earlier: " << outLeft[i] << " / " << inLeft[i - latency];
                return compared;
            }

            ++compared;
        }

        return compared;
    }

    size_t length() const { return outLeft.size(); }

private:
    PluginInstance& plugin;
    int preparedSize;
    bool lin = false;
    size_t excludeUntil = 0;
    std::mt19937 random{2024};
    std::uniform_real_distribution<float> noise{-0.9f, 0.9f};
    std::vector<float> inLeft, inRight, outLeft, outRight;
    std::vector<bool> checked;
};

TEST (LatencyHoldsHost, LinearPhaseAtTiltZeroDelaysTheInputByExactlyTheReportedLatency)
{
    PluginInstance plugin;
    plugin.start (44100.0, 256);
    plugin.runUntilProcessing (256);

    DelayedStream stream (plugin, 256);
    const int sizes[] = {256, 1, 0, 77, 255, 128, 3, 256};

    for (int i = 0; i < 40; ++i)
        stream.block (sizes[i % 8]);

    stream.switchLinearPhase (true);

    for (int i = 0; i < 120; ++i)
        stream.block (sizes[i % 8]);

    EXPECT_EQ (plugin.effect().initialDelay, latency);

    // Longer than the buffers: a re-preparation, then blocks of that size and smaller.
    stream.block (1500);
    for (int i = 0; i < 30; ++i)
        stream.block (i % 3 == 0 ? 1500 : 1 + 2 * i);

    // A new rate as hosts set it: the first block is already processed, the delay refills.
    plugin.suspend();
    plugin.start (48000.0, 512);
    stream.restarted (512);
    stream.block (512);
    for (int i = 0; i < 40; ++i)
        stream.block (i % 2 == 0 ? 512 : 333);

    // Off and on again, then the longest block of the run.
    stream.switchLinearPhase (false);
    for (int i = 0; i < 10; ++i)
        stream.block (512);
    stream.switchLinearPhase (true);
    for (int i = 0; i < 20; ++i)
        stream.block (512);
    stream.block (4097);
    for (int i = 0; i < 10; ++i)
        stream.block (4097);

    EXPECT_EQ (plugin.effect().initialDelay, latency);

    // Most of the stream lies outside the refilling stretches and must match.
    const size_t compared = stream.compare();
    EXPECT_GT (compared, stream.length() / 3) << compared << " of " << stream.length() << " samples compared";
}
} // namespace
