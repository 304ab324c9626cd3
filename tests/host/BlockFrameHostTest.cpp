// The block frame's targets and trim stage, driven as a DAW drives them.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
using testhost::PluginInstance;

// Computed in double and rounded to float once, since the tests compare samples bit for bit: 6 dB
// gives 1.9952623.
float gainOf (float decibels) { return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) / 20.0)); }

// Each test gets a plug-in started at 44.1 kHz with 512-sample blocks and driven by
// runUntilProcessing before its own blocks.
struct BlockFrameHost : testing::Test
{
    void SetUp() override
    {
        plugin.start (44100.0, 512);
        plugin.runUntilProcessing (512);
    }

    PluginInstance plugin;
};

TEST_F (BlockFrameHost, TrimAtZeroDecibelsLeavesTheSignalBitIdentical)
{
    auto left = testsignals::noise (512, 1, 0.9f), right = testsignals::noise (512, 2, 0.9f);
    const auto inLeft = left, inRight = right;
    plugin.process (left, right);
    EXPECT_EQ (left, inLeft);
    EXPECT_EQ (right, inRight);
}

TEST_F (BlockFrameHost, TrimRampsInFloatOverOneBlockThenHolds)
{
    // Parameter 3 is trim, set in plain decibels.
    plugin.setParameter (3, 6.0f);

    std::vector<float> left (4, 1.0f), right (4, -1.0f);
    plugin.process (left, right);

    const float g0 = 1.0f, g1 = gainOf (6.0f);
    EXPECT_EQ (g1, 1.9952623f);
    // The expected ramp adds the float step d again and again, so the block's last sample is 1 +
    // 3d, one step short of g1.
    const float d = (g1 - g0) / 4.0f;
    const float expected[] = {1.0f, 1.0f + d, (1.0f + d) + d, ((1.0f + d) + d) + d};

    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (left[i], expected[i]) << i;
        EXPECT_EQ (right[i], -expected[i]) << i;
    }

    // On the next block the ramp is done and every sample carries g1.
    left.assign (4, 1.0f);
    right.assign (4, 1.0f);
    plugin.process (left, right);
    for (float v : left)
        EXPECT_EQ (v, g1);
}

TEST_F (BlockFrameHost, BypassGlidesTrimToUnityOverOneBlock)
{
    // The first block at +3 dB ramps, so only the second block shows the held gain.
    plugin.setParameter (3, 3.0f);
    std::vector<float> left (64, 0.5f), right (64, 0.5f);
    plugin.process (left, right);
    left.assign (64, 0.5f);
    right.assign (64, 0.5f);
    plugin.process (left, right);
    EXPECT_EQ (left[10], 0.5f * gainOf (3.0f));

    // Parameter 1 is bypass: this block starts at the trimmed gain and glides down, ending
    // strictly between unity and that gain.
    plugin.setParameter (1, 1.0f);
    left.assign (64, 0.5f);
    right.assign (64, 0.5f);
    plugin.process (left, right);
    EXPECT_EQ (left[0], 0.5f * gainOf (3.0f));
    EXPECT_GT (left[63], 0.5f);
    EXPECT_LT (left[63], left[0]);

    // One block after bypass, the signal passes at exactly its input level.
    left.assign (64, 0.5f);
    right.assign (64, 0.5f);
    plugin.process (left, right);
    for (float v : left)
        EXPECT_EQ (v, 0.5f);
}

// Hosts that split blocks at automation points send empty ones: the glide to a
// new value must come out as if the empty block had not been there.
TEST (BlockFrameEmptyBlock, ChangesNothingSoTheNextBlockGlidesAsWithoutIt)
{
    // Each row gives a label, a parameter index and the new plain value.
    const struct
    {
        const char* what;
        int parameter;
        float value;
    } changes[] = {{"trim 0 to -20 dB", 3, -20.0f}, {"tilt 0 to 1", 0, 1.0f}, {"low 0 to +6 dB", 4, 6.0f}};

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        PluginInstance plain, withEmptyBlock;
        std::vector<float> outputs[2][2];

        // Both instances get the same warm-up block and the same change, so the empty block is
        // their only difference.
        for (auto* plugin : {&plain, &withEmptyBlock})
        {
            plugin->start (44100.0, 512);
            auto left = testsignals::noise (512, 1), right = testsignals::noise (512, 2);
            plugin->process (left, right);
            plugin->setParameter (change.parameter, change.value);
        }

        // One-element arrays give valid pointers while the block length passed is 0.
        float emptyLeft[1] = {}, emptyRight[1] = {};
        withEmptyBlock.process (emptyLeft, emptyRight, 0);

        for (int i = 0; i < 2; ++i)
        {
            auto* plugin = i == 0 ? &plain : &withEmptyBlock;

            for (unsigned block = 0; block < 2; ++block)
            {
                // Seeds differ per block but match between the two instances, so their outputs
                // must agree sample for sample.
                auto left = testsignals::noise (512, 3 + block), right = testsignals::noise (512, 5 + block);
                plugin->process (left, right);
                outputs[i][0].insert (outputs[i][0].end(), left.begin(), left.end());
                outputs[i][1].insert (outputs[i][1].end(), right.begin(), right.end());
            }
        }

        EXPECT_EQ (outputs[0][0], outputs[1][0]);
        EXPECT_EQ (outputs[0][1], outputs[1][1]);
    }
}
} // namespace
