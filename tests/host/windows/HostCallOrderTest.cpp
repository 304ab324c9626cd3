// Host call orders that real hosts use and JUCE's VST 2 wrapper alone does not
// survive: blocks around a suspend, effMainsChanged from a second thread while
// audio runs, outputs shared between channels or null with blocks longer than
// the announced size, effClose with the window still open.
//
// Each sequence drives a subject instance. Where the outcome is fixed, a twin
// instance is driven in step with the well-behaved form of the same calls
// (distinct output buffers, no blocks while switched off): the subject's
// outputs must equal the twin's. After every sequence the subject, restarted
// as a host restarts a plug-in, must give what a fresh instance gives.
// Opens windows, so it takes turns on the X screen with the other window tests.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr double sampleRate = 44100.0;

enum class Outputs
{
    distinct,
    shared,   // one buffer for both channels
    nullLeft, // no buffer for channel 0
    nullRight // no buffer for channel 1
};

struct Step
{
    enum Kind
    {
        block, // samples, outputs
        suspend,
        resume,
        mainsFromSecondThread, // count calls; toggling, or resumes only
        openEditor,
        closeWithWindowOpen
    } kind;

    int samples = 0;
    Outputs outputs = Outputs::distinct;
    int count = 0;
    bool toggling = false;
};

Step block (int samples, Outputs outputs = Outputs::distinct) { return {Step::block, samples, outputs}; }
Step suspend() { return {Step::suspend}; }
Step resume() { return {Step::resume}; }
Step toggles (int count) { return {Step::mainsFromSecondThread, 0, Outputs::distinct, count, true}; }
Step resumes (int count) { return {Step::mainsFromSecondThread, 0, Outputs::distinct, count, false}; }
Step openEditor() { return {Step::openEditor}; }
Step closeWithWindowOpen() { return {Step::closeWithWindowOpen}; }

struct Sequence
{
    std::string name;
    int announcedBlockSize;
    int warmBlockSize; // both instances run blocks of this size until their filters are designed
    std::vector<Step> steps;
};

void PrintTo (const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

// Audible settings, so that a processed block differs clearly from its input.
void setUp (PluginInstance& plugin, int announcedBlockSize)
{
    plugin.setParameter (0, 0.5f);  // tilt
    plugin.setParameter (4, 3.0f);  // low shelf, dB
    plugin.setParameter (5, -3.0f); // high shelf, dB
    plugin.start (sampleRate, announcedBlockSize);
}

std::vector<float> noise (std::mt19937& random, int samples)
{
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> values (static_cast<size_t> (samples));

    for (auto& value : values)
        value = uniform (random);

    return values;
}

bool allFinite (const std::vector<float>& samples)
{
    for (auto sample : samples)
        if (!std::isfinite (sample))
            return false;

    return true;
}

bool allZero (const std::vector<float>& samples)
{
    for (auto sample : samples)
        if (sample != 0.0f)
            return false;

    return true;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}

/** What the host finds in its output buffers after one block: per channel,
    empty where the host passed no buffer. A shared buffer shows up in both. */
struct BlockResult
{
    std::vector<float> channel[2];
};

BlockResult processBlock (PluginInstance& plugin, const std::vector<float>& left, const std::vector<float>& right,
                          Outputs outputs)
{
    const auto samples = left.size();
    // Real buffers even for an empty block, as hosts pass.
    auto inLeft = left, inRight = right;
    inLeft.push_back (0.0f);
    inRight.push_back (0.0f);
    std::vector<float> outLeft (samples + 1, 7.0f), outRight (samples + 1, 7.0f);
    float* inputs[] = {inLeft.data(), inRight.data()};
    float* outs[] = {outLeft.data(), outRight.data()};

    if (outputs == Outputs::shared)
        outs[1] = outLeft.data();
    else if (outputs == Outputs::nullLeft)
        outs[0] = nullptr;
    else if (outputs == Outputs::nullRight)
        outs[1] = nullptr;

    auto& effect = plugin.effect();
    effect.processReplacing (&effect, inputs, outs, static_cast<int> (samples));

    // Nothing written past the block.
    EXPECT_EQ (outLeft[samples], 7.0f);
    EXPECT_EQ (outRight[samples], 7.0f);
    outLeft.resize (samples);
    outRight.resize (samples);

    BlockResult result;

    if (outs[0] != nullptr)
        result.channel[0] = outLeft;

    if (outs[1] != nullptr)
        result.channel[1] = outs[1] == outLeft.data() ? outLeft : outRight;

    return result;
}

/** The subject's outputs against the twin's distinct ones. Channels are
    written in order, so a shared buffer holds what the last channel gives. */
void expectSameAsDistinct (const BlockResult& subject, const BlockResult& twin, Outputs outputs)
{
    constexpr float tolerance = 1.0e-6f;

    if (outputs == Outputs::shared)
    {
        EXPECT_LE (largestDifference (subject.channel[0], twin.channel[1]), tolerance);
        return;
    }

    for (int c = 0; c < 2; ++c)
    {
        if (!subject.channel[c].empty())
        {
            EXPECT_LE (largestDifference (subject.channel[c], twin.channel[c]), tolerance) << "channel " << c;
        }
    }
}

/** A host's second thread sends effMainsChanged while this thread keeps
    processing blocks; every block is silent or finite. */
void mainsFromSecondThread (PluginInstance& plugin, const Step& step, std::mt19937& random)
{
    std::atomic<bool> done{false};

    std::thread host (
        [&]
        {
            for (int call = 0; call < step.count; ++call)
                plugin.dispatch (effMainsChanged, 0, step.toggling ? (call + 1) % 2 : 1);

            // Toggling ends switched on either way.
            plugin.dispatch (effMainsChanged, 0, 1);
            done = true;
        });

    int blocks = 0;

    while (!done.load())
    {
        const auto left = noise (random, 512), right = noise (random, 512);
        const auto result = processBlock (plugin, left, right, Outputs::distinct);
        ASSERT_TRUE (allFinite (result.channel[0]) && allFinite (result.channel[1])) << "block " << blocks;
        ++blocks;
    }

    host.join();
}

float rms (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (auto sample : samples)
        sum += static_cast<double> (sample) * static_cast<double> (sample);

    return static_cast<float> (std::sqrt (sum / static_cast<double> (std::max<size_t> (samples.size(), 1))));
}

/** Feeds both instances the same noise until they give the same audible
    output for several blocks in a row: both have their filters designed (on
    JUCE's message thread, in their own time) and nothing of what each met
    before is left. False if they never do within the bound. */
bool settleTogether (PluginInstance& a, PluginInstance& b, int blockSize, std::mt19937& random)
{
    constexpr int blocksInARow = 4;
    int agreeing = 0;

    for (int attempt = 0; attempt < 2000; ++attempt)
    {
        const auto left = noise (random, blockSize), right = noise (random, blockSize);
        const auto fromA = processBlock (a, left, right, Outputs::distinct);
        const auto fromB = processBlock (b, left, right, Outputs::distinct);
        bool agree = true;

        for (int c = 0; c < 2; ++c)
            agree = agree && allFinite (fromA.channel[c]) && rms (fromA.channel[c]) > 0.25f * rms (left) &&
                    largestDifference (fromA.channel[c], fromB.channel[c]) <= 1.0e-6f;

        agreeing = agree ? agreeing + 1 : 0;

        if (agreeing == blocksInARow)
            return true;

        if (!agree)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return false;
}

/** Restarted as a host restarts a plug-in (off, block size, on), the subject
    gives what a fresh instance gives: the restart makes its buffers and
    filters for the announced block size again, whatever blocks it has seen. */
void expectGivesWhatAFreshInstanceGives (PluginInstance& subject, std::mt19937& random)
{
    subject.suspend();
    subject.start (sampleRate, 512);

    PluginInstance fresh;
    setUp (fresh, 512);
    fresh.runUntilProcessing (512);

    EXPECT_TRUE (settleTogether (subject, fresh, 512, random));
}

class HostCallOrder : public ::testing::TestWithParam<Sequence>
{
};

TEST_P (HostCallOrder, SurvivesAndKeepsTheEngineWhole)
{
    const auto& sequence = GetParam();
    std::mt19937 random (1);

    auto subject = std::make_unique<PluginInstance>();
    PluginInstance twin;
    setUp (*subject, sequence.announcedBlockSize);
    setUp (twin, sequence.announcedBlockSize);
    subject->runUntilProcessing (sequence.warmBlockSize);
    twin.runUntilProcessing (sequence.warmBlockSize);
    ASSERT_TRUE (settleTogether (*subject, twin, sequence.warmBlockSize, random));

    // After a thread race the twin can no longer follow the subject's engine.
    bool twinFollows = true;
    bool on = true;

    for (const auto& step : sequence.steps)
    {
        switch (step.kind)
        {
        case Step::block:
        {
            const auto left = noise (random, step.samples), right = noise (random, step.samples);
            const auto result = processBlock (*subject, left, right, step.outputs);

            for (const auto& channel : result.channel)
                ASSERT_TRUE (allFinite (channel));

            if (!on)
            {
                for (const auto& channel : result.channel)
                    EXPECT_TRUE (allZero (channel)) << "a block while switched off was not silent";
            }
            else if (twinFollows)
            {
                expectSameAsDistinct (result, processBlock (twin, left, right, Outputs::distinct), step.outputs);
            }
            break;
        }

        case Step::suspend:
            subject->suspend();
            twin.suspend();
            on = false;
            break;

        case Step::resume:
            subject->resume();
            twin.resume();
            on = true;
            break;

        case Step::mainsFromSecondThread:
            mainsFromSecondThread (*subject, step, random);
            twinFollows = false;
            on = true;
            break;

        case Step::openEditor:
            ASSERT_TRUE (subject->openEditor());
            break;

        case Step::closeWithWindowOpen:
            ASSERT_TRUE (subject->isEditorOpen());
            subject->closeAsIs();
            subject.reset();
            break;
        }
    }

    if (subject != nullptr)
        expectGivesWhatAFreshInstanceGives (*subject, random);
}

std::vector<Sequence> sequences()
{
    std::vector<Sequence> table{
        {"BlocksAfterSuspendThenResumeAndMoreBlocks",
         512,
         512,
         {block (512), suspend(), block (512), block (512, Outputs::shared), block (0), resume(), block (512),
          block (512)}},
        {"SuspendAndResumeSentTwice",
         512,
         512,
         {suspend(), suspend(), block (512), resume(), resume(), block (512), block (256), suspend(), block (64),
          resume(), block (512)}},
        {"TogglesFromASecondThreadWhileProcessing", 512, 512, {toggles (2000), block (512)}},
        {"ResumesFromASecondThreadWhileProcessing", 512, 512, {resumes (2000), block (512)}},
        {"CloseWithTheWindowOpenWhileSwitchedOn",
         512,
         512,
         {block (512), openEditor(), block (512), block (512), closeWithWindowOpen()}},
    };

    // Longer blocks than the wrapper's own channel copies hold, after block sizes of 0 and 512.
    for (int announced : {0, 512})
    {
        const auto size = std::to_string (announced);
        table.push_back ({"SharedOutputsAfterAnnouncing" + size,
                          announced,
                          2048,
                          {block (64, Outputs::shared), block (2048, Outputs::shared), block (2048, Outputs::shared),
                           block (64, Outputs::shared), block (2048)}});
        table.push_back ({"OneNullOutputAfterAnnouncing" + size,
                          announced,
                          2048,
                          {block (64, Outputs::nullRight), block (2048, Outputs::nullRight),
                           block (2048, Outputs::nullLeft), block (64, Outputs::nullLeft), block (2048)}});
    }

    return table;
}

INSTANTIATE_TEST_SUITE_P (ThreadedHostCallOrder, HostCallOrder, ::testing::ValuesIn (sequences()),
                          [] (const ::testing::TestParamInfo<Sequence>& row) { return row.param.name; });
} // namespace
