// The effect record's double-precision slot. The plug-in does not announce
// double precision, but hosts that find a function in the slot call it: a
// block there gives exactly what the single-precision slot gives for the same
// samples, with the same answers to shared, null or crossed outputs, missing
// inputs, long blocks and blocks while switched off. The subject is driven
// through the double slot only, its twin through the single-precision slot,
// with inputs that hold the same float values; both announce a block size of
// 0, as some hosts do.

#include "StereoBlock.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testhost::allEqual;
using testhost::noiseBlock;
using testhost::PluginInstance;
using testhost::processDistinct;
using Block = testhost::StereoBlock;

constexpr int blockSize = 512;

std::vector<double> widened (const std::vector<float>& samples) { return {samples.begin(), samples.end()}; }

/** A host's double buffers for one block, the inputs holding the block's floats exactly; a call may point any slot
 * anywhere. */
struct DoubleBuffers
{
    explicit DoubleBuffers (const Block& input)
        : inLeft (widened (input.left)), inRight (widened (input.right)), outLeft (input.left.size(), 7.0),
          outRight (input.right.size(), 7.0)
    {
    }

    void process (PluginInstance& plugin, int numSamples)
    {
        auto& effect = plugin.effect();
        effect.processDoubleReplacing (&effect, inputs, outputs, numSamples);
    }

    std::vector<double> inLeft, inRight, outLeft, outRight;
    double* inputs[2] = {inLeft.data(), inRight.data()};
    double* outputs[2] = {outLeft.data(), outRight.data()};
};

class DoublePrecisionHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (auto* plugin : {&subject, &twin})
        {
            plugin->setParameter (0, 0.5f); // tilt
            plugin->setParameter (4, 3.0f); // low shelf, dB
            plugin->start (44100.0, 0);

            // The first block makes the buffers for its length and asks for their design;
            // a switch-off and on designs them before it returns, so both are designed
            // before they are compared (until then each would pass its blocks dry).
            std::vector<float> left (blockSize), right (blockSize);
            plugin->process (left, right);
            plugin->suspend();
            plugin->resume();
        }

        ASSERT_TRUE (settleInStep());
    }

    /** Whether the subject's double block equals the twin's float block, widened. */
    static bool inStep (const DoubleBuffers& fromSubject, const Block& fromTwin)
    {
        return fromSubject.outLeft == widened (fromTwin.left) && fromSubject.outRight == widened (fromTwin.right);
    }

    /** Noise blocks through both until they agree, processed, four blocks in a row:
        designs run on the plug-in's design thread, in their own time. */
    bool settleInStep (int length = blockSize)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (int agreeing = 0; agreeing < 4;)
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            const auto input = noiseBlock (seed++, length);
            DoubleBuffers fromSubject (input);
            fromSubject.process (subject, length);
            const auto fromTwin = processDistinct (twin, input);

            const bool agree = inStep (fromSubject, fromTwin) && fromTwin.left != input.left;
            agreeing = agree ? agreeing + 1 : 0;

            if (!agree)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    PluginInstance subject, twin;
    unsigned seed = 1;
};

TEST_F (DoublePrecisionHost, NoiseComesBackAsTheSingleSlotGivesIt)
{
    for (int block = 0; block < 20; ++block)
    {
        const auto input = noiseBlock (seed++, blockSize);
        DoubleBuffers fromSubject (input);
        fromSubject.process (subject, blockSize);
        const auto fromTwin = processDistinct (twin, input);
        ASSERT_TRUE (inStep (fromSubject, fromTwin)) << "block " << block;
        ASSERT_NE (fromTwin.left, input.left) << "block " << block;
    }
}

TEST_F (DoublePrecisionHost, BlocksLongerThanAnyBeforeAreProcessedInStep)
{
    const int longBlock = 20000; // beyond what the plug-in holds for a block size of 0

    // The first comes back silent from both while the engine prepares for the length.
    const auto input = noiseBlock (seed++, longBlock);
    DoubleBuffers fromSubject (input);
    fromSubject.process (subject, longBlock);
    EXPECT_TRUE (inStep (fromSubject, processDistinct (twin, input)));

    EXPECT_TRUE (settleInStep (longBlock));
}

struct OddCall
{
    std::string name;
    /** Makes the call on the subject with `input` and checks what it wrote
        against `expected`, the twin's answer to the block made well-formed. */
    std::function<void (PluginInstance&, const Block& input, const Block& expected)> call;
    /** Whether the block reaches the processor (the twin then processes it too). */
    bool isProcessed = true;
};

void PrintTo (const OddCall& row, std::ostream* out) { *out << row.name; }

std::vector<OddCall> oddCalls()
{
    return {
        {"SharedOutputsGetTheLastChannel",
         [] (PluginInstance& plugin, const Block& input, const Block& expected)
         {
             DoubleBuffers buffers (input);
             buffers.outputs[1] = buffers.outputs[0];
             buffers.process (plugin, blockSize);
             EXPECT_EQ (buffers.outLeft, widened (expected.right));
         }},
        {"NullRightOutput",
         [] (PluginInstance& plugin, const Block& input, const Block& expected)
         {
             DoubleBuffers buffers (input);
             buffers.outputs[1] = nullptr;
             buffers.process (plugin, blockSize);
             EXPECT_EQ (buffers.outLeft, widened (expected.left));
             EXPECT_TRUE (allEqual (buffers.outRight, 7.0));
         }},
        {"NullLeftOutput",
         [] (PluginInstance& plugin, const Block& input, const Block& expected)
         {
             DoubleBuffers buffers (input);
             buffers.outputs[0] = nullptr;
             buffers.process (plugin, blockSize);
             EXPECT_TRUE (allEqual (buffers.outLeft, 7.0));
             EXPECT_EQ (buffers.outRight, widened (expected.right));
         }},
        {"OutputsSwappedOntoTheInputs",
         [] (PluginInstance& plugin, const Block& input, const Block& expected)
         {
             DoubleBuffers buffers (input);
             buffers.outputs[0] = buffers.inRight.data();
             buffers.outputs[1] = buffers.inLeft.data();
             buffers.process (plugin, blockSize);
             EXPECT_EQ (buffers.inRight, widened (expected.left));
             EXPECT_EQ (buffers.inLeft, widened (expected.right));
         }},
        {"NullRightInputPassesSilent",
         [] (PluginInstance& plugin, const Block& input, const Block&)
         {
             DoubleBuffers buffers (input);
             buffers.inputs[1] = nullptr;
             buffers.process (plugin, blockSize);
             EXPECT_TRUE (allEqual (buffers.outLeft, 0.0) && allEqual (buffers.outRight, 0.0));
         },
         false},
        {"NullInputsArrayPassesSilent",
         [] (PluginInstance& plugin, const Block& input, const Block&)
         {
             DoubleBuffers buffers (input);
             auto& effect = plugin.effect();
             effect.processDoubleReplacing (&effect, nullptr, buffers.outputs, blockSize);
             EXPECT_TRUE (allEqual (buffers.outLeft, 0.0) && allEqual (buffers.outRight, 0.0));
         },
         false},
        {"NegativeLengthWritesNothing",
         [] (PluginInstance& plugin, const Block& input, const Block&)
         {
             DoubleBuffers buffers (input);
             buffers.process (plugin, -blockSize);
             EXPECT_TRUE (allEqual (buffers.outLeft, 7.0) && allEqual (buffers.outRight, 7.0));
         },
         false},
        {"NullOutputsArrayWritesNothing",
         [] (PluginInstance& plugin, const Block& input, const Block&)
         {
             DoubleBuffers buffers (input);
             auto& effect = plugin.effect();
             effect.processDoubleReplacing (&effect, buffers.inputs, nullptr, blockSize);
             EXPECT_EQ (buffers.inLeft, widened (input.left));
             EXPECT_EQ (buffers.inRight, widened (input.right));
         },
         false},
    };
}

class DoublePrecisionOddCall : public DoublePrecisionHost, public ::testing::WithParamInterface<OddCall>
{
};

TEST_P (DoublePrecisionOddCall, AnswersAsTheSingleSlotAndLeavesThePluginInStep)
{
    const auto& row = GetParam();
    const auto input = noiseBlock (seed++, blockSize);
    const auto expected = row.isProcessed ? processDistinct (twin, input) : Block{};
    row.call (subject, input, expected);

    for (int block = 0; block < 4; ++block)
    {
        const auto next = noiseBlock (seed++, blockSize);
        DoubleBuffers fromSubject (next);
        fromSubject.process (subject, blockSize);
        ASSERT_TRUE (inStep (fromSubject, processDistinct (twin, next))) << "block " << block << " afterwards";
    }
}

INSTANTIATE_TEST_SUITE_P (Calls, DoublePrecisionOddCall, ::testing::ValuesIn (oddCalls()),
                          [] (const ::testing::TestParamInfo<OddCall>& row) { return row.param.name; });

TEST (DoublePrecisionSwitchedOff, ABlockPassesSilent)
{
    PluginInstance plugin;
    plugin.setParameter (0, 0.5f);
    plugin.start (44100.0, blockSize);
    ASSERT_GT (plugin.runUntilProcessing (blockSize), 0);
    plugin.suspend();

    DoubleBuffers buffers (noiseBlock (1, blockSize));
    buffers.process (plugin, blockSize);
    EXPECT_TRUE (allEqual (buffers.outLeft, 0.0) && allEqual (buffers.outRight, 0.0));
}
} // namespace
