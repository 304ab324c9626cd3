// The processor's threads: instances that exclude each other through the
// named buffer lock, designs on the design thread while audio runs and a third
// thread writes parameters, and an audio thread that allocates nothing.
// These suites also run under ThreadSanitizer.

#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <random>
#include <thread>

namespace allocationcounter
{
// AllocationCounter.cpp: counts the calling thread's allocations in between.
void startWatching() noexcept;
long stopWatching() noexcept;
} // namespace allocationcounter

namespace
{
using Access = PendarProcessorTestAccess;
using processortest::prime;
using processortest::pumpUntil;
using processortest::runPendingDesigns;

// Long enough for a thread that is free to go to finish; a thread that is
// wrongly let through is caught on any machine that is not stalled.
constexpr auto stillBlocked = std::chrono::milliseconds (200);
constexpr auto finishBound = std::chrono::seconds (30);

enum Index
{
    tilt,
    bypass,
    linPhase,
    trim,
    low,
    high,
    lowFreq,
    highFreq
};

void fillNoise (juce::AudioBuffer<float>& buffer, std::mt19937& random)
{
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, sample (random));
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

TEST (ThreadedLock, AnotherInstanceHoldingTheBufferLockStallsThisInstancesBlock)
{
    PendarAudioProcessor audio, other;
    prime (audio, 44100.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;

    // The other instance's lock is the same lock: while it is held, the block waits at its tilt stage.
    Access::bufferLock (other).enter();
    auto processed = std::async (std::launch::async, [&] { audio.processBlock (block, midi); });
    const bool finishedWhileHeld = processed.wait_for (stillBlocked) == std::future_status::ready;
    Access::bufferLock (other).exit();

    EXPECT_FALSE (finishedWhileHeld);
    EXPECT_EQ (processed.wait_for (finishBound), std::future_status::ready);
}

TEST (ThreadedLock, AnInstanceConstructedWhileTheLockIsHeldWaitsInItsFirstPreparation)
{
    // Held by name, as another process or a design of another instance would hold it.
    NamedLock held ("VarselAudioPPendar_semaphore");
    held.enter();
    auto constructed = std::async (std::launch::async, [] { return std::make_unique<PendarAudioProcessor>(); });
    const bool finishedWhileHeld = constructed.wait_for (stillBlocked) == std::future_status::ready;
    held.exit();

    EXPECT_FALSE (finishedWhileHeld);
    ASSERT_EQ (constructed.wait_for (finishBound), std::future_status::ready);

    auto p = constructed.get();
    EXPECT_EQ (p->getTiltEngine().fftSize, 8192);
    EXPECT_TRUE (runPendingDesigns (*p));
}

TEST (ThreadedDesign, DesignsAudioAndParameterWritesRunTogetherWithoutRace)
{
    PendarAudioProcessor p;
    prime (p, 44100.0, 512);
    const int designsBefore = p.getNumDesignsStarted();

    std::atomic<bool> audioDone{false};
    std::atomic<bool> outputFinite{true};

    // The audio thread: steady blocks, one longer block (a preparation on this thread)
    // and back; it requests designs itself through the preparation.
    std::thread audioThread (
        [&]
        {
            std::mt19937 random (1);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (2, 1024);

            for (int i = 0; i < 300; ++i)
            {
                const int n = i == 150 ? 1024 : 512;
                block.setSize (2, n, false, false, true);
                fillNoise (block, random);
                p.processBlock (block, midi);
                if (!allFinite (block))
                    outputFinite = false;
            }

            audioDone = true;
        });

    // A third thread moves every parameter, as a host's automation or an editor does.
    std::thread writer (
        [&]
        {
            std::mt19937 random (2);
            std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
            auto& params = p.getParameters();

            for (int i = 0; !audioDone; ++i)
            {
                params[tilt]->setValueNotifyingHost (unit (random));
                params[linPhase]->setValueNotifyingHost (i % 7 < 3 ? 1.0f : 0.0f);
                params[bypass]->setValue (i % 11 == 0 ? 1.0f : 0.0f);
                params[trim]->setValue (3.0f * unit (random));
                params[low]->setValue (6.0f * unit (random));
                params[high]->setValue (6.0f * unit (random));
                params[lowFreq]->setValue (150.0f + 50.0f * unit (random));
                params[highFreq]->setValue (4500.0f + 500.0f * unit (random));
                std::this_thread::yield();
            }
        });

    // This thread keeps asking for designs, which the design thread runs while audio goes on.
    const bool finished = pumpUntil (
        [&]
        {
            if (!p.isDesignPending())
                Access::requestFilterComputation (p);
            return audioDone.load();
        },
        std::chrono::seconds (120));

    audioThread.join();
    writer.join();
    runPendingDesigns (p);

    EXPECT_TRUE (finished);
    EXPECT_TRUE (outputFinite);
    EXPECT_GT (p.getNumDesignsStarted(), designsBefore + 1);
}

TEST (ThreadedAudio, SteadyBlocksAllocateNothing)
{
    PendarAudioProcessor p;
    prime (p, 44100.0, 512);
    auto& params = p.getParameters();

    // The same 200 blocks run once before counting, so every path has run once.
    long allocations = -1;
    std::thread audioThread (
        [&]
        {
            std::mt19937 random (3);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (2, 512);

            auto run = [&] (int i)
            {
                // Four phases of 50 blocks: fixed tilt, moving tilt, linear phase on, then off again.
                const int phase = i / 50;
                params[tilt]->setValue (phase == 1 ? std::sin (0.3f * static_cast<float> (i)) : 0.5f);
                params[linPhase]->setValue (phase == 2 ? 1.0f : 0.0f);
                params[trim]->setValue (phase == 3 ? -2.0f : 1.0f);
                fillNoise (block, random);
                p.processBlock (block, midi);
            };

            for (int i = 0; i < 200; ++i)
                run (i);

            allocationcounter::startWatching();
            for (int i = 0; i < 200; ++i)
                run (i);
            allocations = allocationcounter::stopWatching();
        });

    audioThread.join();
    EXPECT_EQ (allocations, 0);

    // The counter itself must see an allocation, or the zero above proves nothing.
    allocationcounter::startWatching();
    auto* volatile probe = new int (1);
    delete probe;
    EXPECT_EQ (allocationcounter::stopWatching(), 1);
    EXPECT_FALSE (p.isDesignPending()) << "steady blocks ask for no design";
}
} // namespace
