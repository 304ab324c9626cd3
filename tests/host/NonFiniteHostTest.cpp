// Numbers that are not numbers, and corners and rates the filters cannot use, as a host
// meets them: nothing non-finite sticks, the shelves stay stable, the texts read and show
// what they should.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kBlock = 512;

struct Block
{
    std::vector<float> left, right;
};

/** The shared input stream: different noise per block and channel. */
Block inputBlock (int index)
{
    const auto seed = static_cast<unsigned> (2 * index + 1);
    return {testsignals::noise (kBlock, seed, 0.25f), testsignals::noise (kBlock, seed + 1, 0.25f)};
}

bool allFinite (const Block& b)
{
    auto finite = [] (float x) { return std::isfinite (x); };
    return std::all_of (b.left.begin(), b.left.end(), finite) && std::all_of (b.right.begin(), b.right.end(), finite);
}

double rms (const Block& b)
{
    double energy = 0.0;
    for (size_t i = 0; i < b.left.size(); ++i)
        energy += static_cast<double> (b.left[i]) * b.left[i] + static_cast<double> (b.right[i]) * b.right[i];
    return std::sqrt (energy / static_cast<double> (2 * b.left.size()));
}

float largestDifference (const Block& a, const Block& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        largest = std::max ({largest, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i])});
    return largest;
}

Block process (PluginInstance& plugin, const Block& input)
{
    Block out = input;
    plugin.process (out.left, out.right);
    return out;
}

// Settings under which every stage does real work.
const float settings[] = {0.5f, 0.0f, 0.0f, 1.0f, 3.0f, -2.0f, 150.0f, 4500.0f};

void applySettings (PluginInstance& plugin, bool linearPhase)
{
    for (int i = 0; i < 8; ++i)
        plugin.setParameter (i, settings[i]);
    plugin.setParameter (2, linearPhase ? 1.0f : 0.0f);
}

void restart (PluginInstance& plugin, double rate)
{
    plugin.suspend();
    plugin.start (rate, kBlock);
}

struct Trigger
{
    std::string name;
    int blocks;                                  // blocks the trigger lasts
    std::function<void (PluginInstance&)> begin; // before its first block
    std::function<void (Block&)> input;          // on the input of each of its blocks
    std::function<void (PluginInstance&)> end;   // after its last block
    double finalRate;                            // the rate afterwards
    bool finiteThroughout;                       // also while it lasts
    bool levelBounded = false;                   // while it lasts, no louder than the settings allow
};

std::vector<Trigger> triggers()
{
    auto nothing = [] (PluginInstance&) {};
    auto untouched = [] (Block&) {};
    std::vector<Trigger> list = {
        {"a NaN input sample", 1, nothing, [] (Block& b) { b.left[100] = kNaN; }, nothing, 44100.0, false},
        {"+inf in one channel", 1, nothing, [] (Block& b) { b.right[200] = kInf; }, nothing, 44100.0, false},
        {"a high corner of 30000 Hz", 4, [] (PluginInstance& p) { p.setParameter (7, 30000.0f); }, untouched,
         [] (PluginInstance& p) { p.setParameter (7, settings[7]); }, 44100.0, true},
        {"a low corner of -100 Hz", 4, [] (PluginInstance& p) { p.setParameter (6, -100.0f); }, untouched,
         [] (PluginInstance& p) { p.setParameter (6, settings[6]); }, 44100.0, true},
        {"a resume at rate 0, then 44.1 kHz", 3, [] (PluginInstance& p) { restart (p, 0.0); }, untouched,
         [] (PluginInstance& p) { restart (p, 44100.0); }, 44100.0, true, true},
        {"a negative rate, then 48 kHz", 3, [] (PluginInstance& p) { restart (p, -44100.0); }, untouched,
         [] (PluginInstance& p) { restart (p, 48000.0); }, 48000.0, true, true},
    };

    // Rates that are no rate: the plug-in goes on at the one it has.
    for (const double rate : {static_cast<double> (kInf), static_cast<double> (kNaN), 1.0e-40})
        list.push_back ({"a resume at rate " + std::to_string (rate) + ", then 48 kHz", 3,
                         [rate] (PluginInstance& p) { restart (p, rate); }, untouched,
                         [] (PluginInstance& p) { restart (p, 48000.0); }, 48000.0, true, true});

    for (int index : {0, 3, 4, 5, 6, 7})
        list.push_back ({"one block of NaN in parameter " + std::to_string (index), 1,
                         [index] (PluginInstance& p) { p.setParameter (index, kNaN); }, untouched,
                         [index] (PluginInstance& p) { p.setParameter (index, settings[index]); }, 44100.0, true});

    return list;
}

class NonFiniteRecovery : public testing::TestWithParam<bool>
{
};

TEST_P (NonFiniteRecovery, AfterEachTriggerTheOutputIsFiniteAndMatchesAnUntouchedInstance)
{
    const bool linearPhase = GetParam();
    // The tilt stage's history (6499 samples) and its dry delay pass within this many blocks.
    const int historyBlocks = (6500 + kBlock - 1) / kBlock + 1;

    for (const auto& trigger : triggers())
    {
        SCOPED_TRACE (trigger.name);
        PluginInstance subject, reference;

        for (auto* plugin : {&subject, &reference})
        {
            plugin->start (44100.0, kBlock);
            plugin->runUntilProcessing (kBlock);
            applySettings (*plugin, linearPhase);
        }

        int blockIndex = 0;
        for (; blockIndex < 20; ++blockIndex)
        {
            const auto input = inputBlock (blockIndex);
            process (subject, input);
            process (reference, input);
        }

        trigger.begin (subject);
        for (int i = 0; i < trigger.blocks; ++i, ++blockIndex)
        {
            auto input = inputBlock (blockIndex);
            process (reference, input);
            trigger.input (input);
            const auto out = process (subject, input);
            if (trigger.finiteThroughout)
            {
                EXPECT_TRUE (allFinite (out)) << "while it lasts, block " << i;
            }
            if (trigger.levelBounded)
            {
                // Tilt 0.5, low +3 dB and trim +1 dB lift no band by more than 12 dB.
                EXPECT_LE (rms (out), 4.0 * rms (input)) << "while it lasts, block " << i;
            }
        }
        trigger.end (subject);
        if (trigger.finalRate != 44100.0)
            restart (reference, trigger.finalRate);

        // Once the tilt history has passed, the output is finite; then, as soon as both instances have
        // their filters for the final rate, the two agree and keep agreeing for a quarter of a second.
        constexpr float tolerance = 1.0e-6f;
        const int agreeBlocks = static_cast<int> (trigger.finalRate) / (4 * kBlock);
        int agreeing = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (int after = 0; agreeing < agreeBlocks; ++after, ++blockIndex)
        {
            const auto input = inputBlock (blockIndex);
            const auto out = process (subject, input);
            const auto expected = process (reference, input);

            if (trigger.finiteThroughout || after >= historyBlocks)
            {
                ASSERT_TRUE (allFinite (out)) << after << " blocks after the trigger";
            }

            if (after >= historyBlocks && largestDifference (out, expected) <= tolerance)
            {
                ++agreeing;
                continue;
            }

            ASSERT_EQ (agreeing, 0) << "the outputs parted again " << after << " blocks after the trigger";
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the outputs never agreed";
            // The designs for a new rate run on the plug-in's design thread.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (PhaseModes, NonFiniteRecovery, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& mode)
                          { return mode.param ? "LinearPhase" : "MinimumPhase"; });

/** The level of a steady tone at half the rate, +-amplitude alternating, after the plug-in. */
double nyquistGain (PluginInstance& plugin, float amplitude)
{
    Block block{std::vector<float> (kBlock), std::vector<float> (kBlock)};
    Block out;
    for (int b = 0; b < 16; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
            block.left[static_cast<size_t> (i)] = block.right[static_cast<size_t> (i)] =
                (i % 2 == 0 ? amplitude : -amplitude);
        out = process (plugin, block);
    }
    return std::abs (static_cast<double> (out.left[kBlock - 1])) / static_cast<double> (amplitude);
}

TEST (NonFiniteHost, LowRatesWithTheKnobsOwnRangesStayFiniteAndTheHighShelfStillActs)
{
    struct Corners
    {
        float low, high;
    };
    const Corners corners[] = {{150.0f, 4500.0f}, {20.0f, 3000.0f}, {300.0f, 15000.0f}, {20.0f, 15000.0f}};

    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0})
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        PluginInstance plugin;
        plugin.start (rate, kBlock);
        plugin.runUntilProcessing (kBlock);

        for (const auto& c : corners)
            for (float gain : {-3.0f, 0.0f, 3.0f})
            {
                SCOPED_TRACE (testing::Message() << c.low << " / " << c.high << " Hz, gains " << gain << " dB");
                plugin.setParameter (6, c.low);
                plugin.setParameter (7, c.high);
                plugin.setParameter (4, 2.0f * gain);
                plugin.setParameter (5, gain);
                for (int b = 0; b < 12; ++b)
                    ASSERT_TRUE (allFinite (process (plugin, inputBlock (b))));
            }

        // High shelf alone, its corner (15000 Hz) above half the rate: at the top of the band it
        // gives its gain, boost or cut.
        plugin.setParameter (4, 0.0f);
        for (float gain : {3.0f, -3.0f})
        {
            plugin.setParameter (5, gain);
            EXPECT_NEAR (20.0 * std::log10 (nyquistGain (plugin, 0.25f)), gain, 0.05) << "high " << gain << " dB";
        }
    }
}

TEST (NonFiniteHost, LowCornerAtZeroHertzSettlesFarBelowAudibility)
{
    constexpr double rate = 44100.0;
    PluginInstance plugin;
    plugin.start (rate, kBlock);
    plugin.runUntilProcessing (kBlock);
    plugin.setParameter (6, 0.0f); // low_freq 0 Hz, the bottom of a generic 0..1 slider
    plugin.setParameter (4, 6.0f); // low +6 dB

    // Silence for 20 s: the largest output in the 10th second and in the 20th.
    const int blocksPerSecond = static_cast<int> (rate) / kBlock;
    Block silence{std::vector<float> (kBlock), std::vector<float> (kBlock)};
    float tenth = 0.0f, twentieth = 0.0f;

    for (int b = 0; b < 20 * blocksPerSecond; ++b)
    {
        const auto out = process (plugin, silence);
        float largest = 0.0f;
        for (int i = 0; i < kBlock; ++i)
            largest = std::max (
                {largest, std::abs (out.left[static_cast<size_t> (i)]), std::abs (out.right[static_cast<size_t> (i)])});

        if (b / blocksPerSecond == 9)
            tenth = std::max (tenth, largest);
        if (b / blocksPerSecond == 19)
            twentieth = std::max (twentieth, largest);
    }

    EXPECT_GT (tenth, 0.0f); // the shelves' tiny constant, not an unprocessed block
    EXPECT_LE (twentieth, tenth) << "the output grows";
    EXPECT_LT (twentieth, 1.0e-9f);
}

TEST (NonFiniteHost, TextsWithoutANumberReadAsZeroAndLargeValuesShowExactly)
{
    PluginInstance plugin;

    for (const char* text : {"nan", "inf", "-infinity", "  nan dB", "+Inf", "NaN"})
    {
        plugin.setParameter (3, 5.0f);
        EXPECT_TRUE (plugin.setParameterFromText (3, text));
        EXPECT_EQ (plugin.getParameter (3), 0.0f) << text;
    }

    struct Shown
    {
        float value;
        const char* text;
    };
    const Shown shown[] = {
        {9.3e16f, "93000000602112000.00"},
        {1.0e17f, "99999998430674944.00"},
        {-5.0e18f, "-4999999990253223936.00"},
        {9.9e19f, "99000000576671973376.00"},
    };

    for (const auto& s : shown)
    {
        plugin.setParameter (3, s.value);
        EXPECT_EQ (plugin.parameterText (3), s.text);
    }

    // The same reader for the chunk's values.
    const std::string xml = R"(<Params tilt="nan" trim="inf" low=" -infinity" high="NaN dB"/>)";
    const auto chunk = testhost::chunkOf (xml);

    for (int i : {0, 3, 4, 5})
        plugin.setParameter (i, 1.0f);
    plugin.setChunk (chunk);
    for (int i : {0, 3, 4, 5})
        EXPECT_EQ (plugin.getParameter (i), 0.0f) << "parameter " << i;
}
} // namespace
