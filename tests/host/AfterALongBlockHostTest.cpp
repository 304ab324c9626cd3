// The blocks after one block longer than the host announced, while other
// instances render back to back on threads of their own: the long block makes
// the buffers afresh and asks for a design, which needs the cross-instance
// locks that the other instances' blocks take again and again.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr int tiltIndex = 0;
constexpr int linPhaseIndex = 2;
constexpr int announced = 512;
constexpr int latency = 3249;
constexpr int renderers = 3; // other instances rendering back to back, each on a thread of its own

double energy (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (float s : samples)
        sum += static_cast<double> (s) * static_cast<double> (s);
    return sum;
}

class AfterALongBlockHost : public testing::TestWithParam<bool>
{
};

TEST_P (AfterALongBlockHost, NoBlockIsSilentAndTheOutputJoinsATwinPreparedForTheLongBlock)
{
    const bool linear = GetParam();
    PluginInstance subject, twin;
    PluginInstance others[renderers];

    for (auto* plugin : {&subject, &twin})
    {
        plugin->setParameter (tiltIndex, 0.5f);
        plugin->setParameter (linPhaseIndex, linear ? 1.0f : 0.0f);
    }

    subject.start (44100.0, announced);
    twin.start (44100.0, 2 * announced);

    std::atomic<bool> stop{false};
    std::vector<std::thread> rendering;

    for (auto& other : others)
    {
        other.start (44100.0, announced);
        rendering.emplace_back (
            [&stop, &other]
            {
                auto left = testsignals::noise (announced, 5000), right = testsignals::noise (announced, 5001);

                while (!stop.load())
                    other.process (left, right);
            });
    }

    unsigned seed = 1;
    auto both = [&] (int length, std::vector<float>& fromSubject, std::vector<float>& fromTwin)
    {
        fromSubject = testsignals::noise (static_cast<size_t> (length), seed++);
        auto right = testsignals::noise (static_cast<size_t> (length), seed++);
        fromTwin = fromSubject;
        auto twinRight = right;
        subject.process (fromSubject, right);
        twin.process (fromTwin, twinRight);
    };

    std::vector<float> fromSubject, fromTwin;

    for (int block = 0; block < 8; ++block)
        both (announced, fromSubject, fromTwin);

    both (2 * announced, fromSubject, fromTwin); // the long block: made afresh for, so silenced

    // Every later block carries the signal at about the twin's level (in linear phase
    // once the fresh delay line has refilled, after the latency), and from a bounded
    // number of blocks on the two agree bit for bit.
    const int refilled = linear ? (latency + announced - 1) / announced : 0;
    int sameInARow = 0, block = 0;

    for (; block < 600 && sameInARow < 20; ++block)
    {
        both (announced, fromSubject, fromTwin);

        if (block >= refilled)
        {
            const double ratioDb = 10.0 * std::log10 (energy (fromSubject) / energy (fromTwin));
            ASSERT_LT (std::abs (ratioDb), 3.0) << "block " << block << " after the long one";
        }

        sameInARow = fromSubject == fromTwin ? sameInARow + 1 : 0;
    }

    stop = true;
    for (auto& thread : rendering)
        thread.join();

    EXPECT_EQ (sameInARow, 20) << "still not in step with the twin after " << block << " blocks";
}

INSTANTIATE_TEST_SUITE_P (Phases, AfterALongBlockHost, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& row)
                          { return row.param ? "LinearPhase" : "MinimumPhase"; });
} // namespace
