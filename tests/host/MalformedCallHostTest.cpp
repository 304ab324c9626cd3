// Single calls a faulty host makes: negative block lengths, missing inputs,
// a null pointer argument to the opcodes through which JUCE would read or
// write it unchecked, an output on another channel's input. Each gets a clear
// answer and leaves the plug-in as it was: a twin instance, driven in step
// with the well-formed calls only, then gives the same audio, bit for bit.

#include "StereoBlock.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using testhost::allEqual;
using testhost::noiseBlock;
using testhost::PluginInstance;
using testhost::processDistinct;
using Block = testhost::StereoBlock;

constexpr int blockSize = 512;
constexpr float tilt = 0.7f;

/** The host's inputs and outputs for one block; the call may point any slot anywhere. */
struct Buffers
{
    explicit Buffers (const Block& input)
        : inLeft (input.left), inRight (input.right), outLeft (blockSize, 7.0f), outRight (blockSize, 7.0f)
    {
    }

    std::vector<float> inLeft, inRight, outLeft, outRight;
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
};

struct MalformedCall
{
    std::string name;
    /** Makes the call on the subject and checks its answer; the block it may
        process carries `input`. Returns what a well-formed host would have
        got for it, or an empty block when the call is no block at all. */
    std::function<Block (PluginInstance&, const Block& input)> call;
    /** Whether the twin processes `input` with distinct buffers meanwhile. */
    bool twinProcesses = false;
};

void PrintTo (const MalformedCall& row, std::ostream* out) { *out << row.name; }

MalformedCall negativeLength (const std::string& name, int frames)
{
    return {name, [frames] (PluginInstance& plugin, const Block& input)
            {
                Buffers buffers (input);
                auto& effect = plugin.effect();
                effect.processReplacing (&effect, buffers.inputs, buffers.outputs, frames);
                EXPECT_TRUE (allEqual (buffers.outLeft, 7.0f) && allEqual (buffers.outRight, 7.0f))
                    << "something was written";
                return Block{};
            }};
}

/** Inputs missing: the outputs the host passed come back silent. */
MalformedCall missingInputs (const std::string& name, std::function<float**(Buffers&)> inputsOf)
{
    return {name, [inputsOf] (PluginInstance& plugin, const Block& input)
            {
                Buffers buffers (input);
                auto& effect = plugin.effect();
                effect.processReplacing (&effect, inputsOf (buffers), buffers.outputs, blockSize);
                EXPECT_TRUE (allEqual (buffers.outLeft, 0.0f) && allEqual (buffers.outRight, 0.0f))
                    << "the block did not pass silent";
                return Block{};
            }};
}

/** One opcode with a null ptr (other arguments well-formed) answers 0. */
MalformedCall nullPointer (const std::string& name, int opcode, std::intptr_t value = 0)
{
    return {name + "WithNullPtr", [opcode, value] (PluginInstance& plugin, const Block&)
            {
                EXPECT_EQ (plugin.dispatch (opcode, 0, value, nullptr), 0);
                return Block{};
            }};
}

/** Outputs laid on the inputs crosswise: each channel's result equals the twin's, whose buffers are distinct. */
MalformedCall outputsOnOtherInputs (const std::string& name, bool bothCrossed)
{
    return {name,
            [bothCrossed] (PluginInstance& plugin, const Block& input)
            {
                Buffers buffers (input);
                buffers.outputs[0] = buffers.inRight.data();

                if (bothCrossed)
                    buffers.outputs[1] = buffers.inLeft.data();

                auto& effect = plugin.effect();
                effect.processReplacing (&effect, buffers.inputs, buffers.outputs, blockSize);
                return Block{std::vector<float> (buffers.outputs[0], buffers.outputs[0] + blockSize),
                             std::vector<float> (buffers.outputs[1], buffers.outputs[1] + blockSize)};
            },
            true};
}

// Filled by each call with an arrangement pointer, as a host's effGetSpeakerArrangement expects.
VstSpeakerArrangement* arrangementOut = nullptr;

std::vector<MalformedCall> malformedCalls()
{
    std::vector<MalformedCall> table{
        negativeLength ("MinusOneFrames", -1),
        negativeLength ("Minus512Frames", -512),
        negativeLength ("IntMinFrames", INT_MIN),
        {"NullOutputsArray",
         [] (PluginInstance& plugin, const Block& input)
         {
             Buffers buffers (input);
             auto& effect = plugin.effect();
             effect.processReplacing (&effect, buffers.inputs, nullptr, blockSize);
             EXPECT_EQ (buffers.inLeft, input.left) << "an input was written";
             return Block{};
         }},
        missingInputs ("NullInputsArray", [] (Buffers&) -> float** { return nullptr; }),
        missingInputs ("NullLeftInput",
                       [] (Buffers& b)
                       {
                           b.inputs[0] = nullptr;
                           return b.inputs;
                       }),
        missingInputs ("NullRightInput",
                       [] (Buffers& b)
                       {
                           b.inputs[1] = nullptr;
                           return b.inputs;
                       }),
        outputsOnOtherInputs ("OutputZeroOnInputOne", false),
        outputsOnOtherInputs ("OutputsSwappedOntoTheInputs", true),
        {"String2ParameterWithNullTextAsksIfSupported",
         [] (PluginInstance& plugin, const Block&)
         {
             EXPECT_EQ (plugin.dispatch (effString2Parameter, 0, 0, nullptr), 1);
             EXPECT_EQ (plugin.getParameter (0), tilt) << "the parameter changed";
             return Block{};
         }},
        nullPointer ("EditOpen", effEditOpen),
        nullPointer ("EditGetRect", effEditGetRect),
        nullPointer ("GetChunk", effGetChunk),
        nullPointer ("GetInputProperties", effGetInputProperties),
        nullPointer ("GetOutputProperties", effGetOutputProperties),
        nullPointer ("CanDo", effCanDo),
        nullPointer ("GetSpeakerArrangement", effGetSpeakerArrangement,
                     reinterpret_cast<std::intptr_t> (&arrangementOut)),
        {"GetSpeakerArrangementWithNullValue",
         [] (PluginInstance& plugin, const Block&)
         {
             EXPECT_EQ (plugin.dispatch (effGetSpeakerArrangement, 0, 0, &arrangementOut), 0);
             return Block{};
         }},
    };

    return table;
}

class MalformedCallHost : public ::testing::TestWithParam<MalformedCall>
{
};

TEST_P (MalformedCallHost, GetsAClearNoAndLeavesThePluginAsItWas)
{
    const auto& row = GetParam();
    PluginInstance subject, twin;

    for (auto* plugin : {&subject, &twin})
    {
        plugin->setParameter (0, tilt);
        plugin->setParameter (4, 3.0f);  // low shelf, dB
        plugin->setParameter (5, -3.0f); // high shelf, dB
        plugin->start (44100.0, blockSize);
        plugin->runUntilProcessing (blockSize);
    }

    ASSERT_TRUE (testhost::settleInStep (subject, twin, blockSize));
    unsigned seed = 100;

    const auto input = noiseBlock (seed++, blockSize);
    const auto got = row.call (subject, input);

    if (row.twinProcesses)
    {
        const auto expected = processDistinct (twin, input);
        EXPECT_EQ (got.left, expected.left);
        EXPECT_EQ (got.right, expected.right);
    }

    for (int block = 0; block < 4; ++block)
    {
        const auto next = noiseBlock (seed++, blockSize);
        const auto fromSubject = processDistinct (subject, next);
        const auto fromTwin = processDistinct (twin, next);
        ASSERT_EQ (fromSubject.left, fromTwin.left) << "block " << block << " afterwards";
        ASSERT_EQ (fromSubject.right, fromTwin.right) << "block " << block << " afterwards";
    }
}

INSTANTIATE_TEST_SUITE_P (SingleCalls, MalformedCallHost, ::testing::ValuesIn (malformedCalls()),
                          [] (const ::testing::TestParamInfo<MalformedCall>& row) { return row.param.name; });
} // namespace
