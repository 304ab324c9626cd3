// The buffer set when it cannot be made: memory that runs out in the middle of
// a preparation, block sizes whose set does not fit the engine's lengths, and
// a resume that brings a grown set back to the declared block size.
//
// This program's fftwf_malloc stands in front of FFTW's, so a test can make the
// calling thread's buffer allocations fail.

#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <future>
#include <random>

namespace
{
thread_local bool watching = false;
thread_local long calls = 0;
thread_local long firstFailing = 0;
thread_local long failures = 0;

/** While it lives, the calling thread's fftwf_malloc calls are counted from 0, and
    those numbered firstFailing .. firstFailing + failures - 1 return null. */
class BufferAllocations
{
public:
    explicit BufferAllocations (long firstFailingCall = 0, long failingCalls = 0)
    {
        calls = 0;
        firstFailing = firstFailingCall;
        failures = failingCalls;
        watching = true;
    }

    ~BufferAllocations() { watching = false; }

    BufferAllocations (const BufferAllocations&) = delete;
    BufferAllocations& operator= (const BufferAllocations&) = delete;

    long count() const { return calls; }
};
} // namespace

extern "C" void* fftwf_malloc (size_t n)
{
    using Allocate = void* (*) (size_t);
    static const auto fftwAllocate = reinterpret_cast<Allocate> (dlsym (RTLD_NEXT, "fftwf_malloc"));

    if (watching)
    {
        const long call = calls++;

        if (call >= firstFailing && call - firstFailing < failures)
            return nullptr;
    }

    return fftwAllocate (n);
}

namespace
{
using processortest::fillNoise;
using processortest::prime;
using processortest::runPendingDesigns;

constexpr int tiltIndex = 0;

bool isSilent (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (buffer.getMagnitude (ch, 0, buffer.getNumSamples()) != 0.0f)
            return false;
    return true;
}

/** A noise block of n samples through the processor; whether it came out filtered
    (changed, and not silenced). */
bool processesNoise (PendarAudioProcessor& p, int n, unsigned seed)
{
    juce::AudioBuffer<float> block (2, n), input (2, n);
    fillNoise (input, seed);
    block.makeCopyOf (input);
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    bool changed = false;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            changed = changed || block.getSample (ch, i) != input.getSample (ch, i);

    return changed && !isSilent (block);
}

/** Whether another instance gets through a block on another thread, that is, the
    session's buffer lock is free. A lock left held would hang the program, so that
    ends it at once. */
void expectTheLockIsFree()
{
    PendarAudioProcessor other;
    prime (other, 48000.0, 256);
    other.getParameters()[tiltIndex]->setValue (0.5f);

    auto processed = std::async (std::launch::async, [&other] { return processesNoise (other, 256, 99); });

    if (processed.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        std::fprintf (stderr, "the buffer lock was left held\n");
        std::abort();
    }

    EXPECT_TRUE (processed.get()) << "another instance processes";
}

/** How many buffer allocations a preparation for a 4096-sample block after 256 makes. */
long allocationsOfALongBlock()
{
    PendarAudioProcessor p;
    prime (p, 48000.0, 256);
    juce::AudioBuffer<float> block (2, 4096);
    block.clear();
    juce::MidiBuffer midi;

    const BufferAllocations counting;
    p.processBlock (block, midi);
    return counting.count();
}

struct FailureCase
{
    const char* name;
    bool fromLast; // the failing call counts back from the last allocation
    long first;
    long count;
};

void PrintTo (const FailureCase& c, std::ostream* os) { *os << c.name; }

class BufferMemory : public testing::TestWithParam<FailureCase>
{
};

TEST_P (BufferMemory, AFailedPreparationSilencesItsBlockReleasesTheLockAndIsNotRetriedEveryBlock)
{
    const auto& c = GetParam();
    const long total = allocationsOfALongBlock();
    ASSERT_GT (total, 10);
    const long first = c.fromLast ? total - 1 - c.first : c.first;

    PendarAudioProcessor p;
    prime (p, 48000.0, 256);
    p.getParameters()[tiltIndex]->setValue (0.5f);
    ASSERT_TRUE (processesNoise (p, 256, 1));

    juce::AudioBuffer<float> block (2, 4096);
    fillNoise (block, 2);
    juce::MidiBuffer midi;

    {
        const BufferAllocations failing (first, c.count);
        EXPECT_NO_THROW (p.processBlock (block, midi));
        EXPECT_GT (failing.count(), first) << "the failing allocation was reached";
    }

    EXPECT_TRUE (isSilent (block));
    EXPECT_FALSE (p.getTiltEngine().isPrepared());
    expectTheLockIsFree();

    // The design that the preparation asked for finds no set and leaves it so.
    ASSERT_TRUE (runPendingDesigns (p));

    // More blocks of that size: silenced, without another try at the memory.
    {
        const BufferAllocations counting;

        for (int i = 0; i < 3; ++i)
        {
            fillNoise (block, static_cast<unsigned> (3 + i));
            EXPECT_NO_THROW (p.processBlock (block, midi));
            EXPECT_TRUE (isSilent (block)) << "block " << i;
        }

        EXPECT_EQ (counting.count(), 0);
    }

    // A resume makes the set again, and blocks are filtered.
    p.releaseResources();
    p.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (p.getTiltEngine().isPrepared());
    EXPECT_EQ (p.getPreparedBlockSize(), 256);
    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_TRUE (processesNoise (p, 256, 7));
}

INSTANTIATE_TEST_SUITE_P (Failures, BufferMemory,
                          testing::Values (FailureCase{"FirstAllocation", false, 0, 1},
                                           FailureCase{"LastAllocation", true, 0, 1},
                                           FailureCase{"EveryAllocation", false, 0, LONG_MAX}),
                          [] (const auto& suiteCase) { return std::string (suiteCase.param.name); });

TEST (BufferMemory, BlockSizesBeyondTheEngineLengthsCannotBeHeld)
{
    // The transform size must stay a positive int: at most 2^30, for blocks up to 2^30 - 6499.
    const TiltEngine e;
    EXPECT_TRUE (e.canHoldBlockSize (0));
    EXPECT_TRUE (e.canHoldBlockSize ((1 << 30) - 6499));
    EXPECT_FALSE (e.canHoldBlockSize ((1 << 30) - 6498));
    EXPECT_FALSE (e.canHoldBlockSize (INT_MAX));
    EXPECT_FALSE (e.canHoldBlockSize (-1));
    EXPECT_FALSE (e.canHoldBlockSize (INT_MIN));

    TiltEngine engine;
    ASSERT_TRUE (engine.prepareBuffers (512));

    const BufferAllocations counting;
    EXPECT_FALSE (engine.prepareBuffers (INT_MAX));
    EXPECT_EQ (counting.count(), 0) << "nothing is asked of the allocator";
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_EQ (engine.history[0].get(), nullptr);
    EXPECT_EQ (engine.convolutionFft.getSize(), 0);
}

TEST (BufferMemory, ADeclaredBlockSizeBeyondTheLengthsSilencesBlocksUntilAResumeWithAnotherSize)
{
    PendarAudioProcessor p;
    prime (p, 48000.0, 256);
    p.getParameters()[tiltIndex]->setValue (-0.5f);

    // As the wrapper resumes after effSetBlockSize (0x7fffffff).
    p.releaseResources();
    p.setRateAndBufferSizeDetails (48000.0, INT_MAX);
    p.prepareToPlay (48000.0, INT_MAX);
    EXPECT_FALSE (p.getTiltEngine().isPrepared());
    ASSERT_TRUE (runPendingDesigns (p));
    expectTheLockIsFree();

    {
        const BufferAllocations counting;
        juce::MidiBuffer midi;

        for (const int n : {256, 512, 1, 0, 4096})
        {
            juce::AudioBuffer<float> block (2, n);
            fillNoise (block, static_cast<unsigned> (n));
            EXPECT_NO_THROW (p.processBlock (block, midi));
            EXPECT_TRUE (isSilent (block)) << n;
        }

        EXPECT_EQ (counting.count(), 0) << "the size that cannot be held is not tried on every block";
    }

    p.releaseResources();
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getPreparedBlockSize(), 512);
    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_TRUE (processesNoise (p, 512, 11));
}

TEST (BufferMemory, AResumeMakesTheSetForTheDeclaredSizeAndFiltersAsBefore)
{
    constexpr int blockSize = 256;
    PendarAudioProcessor resumed, fresh;

    for (auto* p : {&resumed, &fresh})
        p->getParameters()[tiltIndex]->setValue (0.5f);

    prime (resumed, 48000.0, blockSize);

    // One long block (an offline render, say) grows the set.
    juce::AudioBuffer<float> longBlock (2, 65536);
    fillNoise (longBlock, 20);
    juce::MidiBuffer midi;
    resumed.processBlock (longBlock, midi);
    ASSERT_EQ (resumed.getTiltEngine().fftSize, 131072);
    ASSERT_TRUE (runPendingDesigns (resumed));

    // A suspend and a resume at the declared size make the set for that size there,
    // and design it before they return.
    const int designsBefore = resumed.getNumDesignsStarted();
    resumed.releaseResources();
    resumed.setRateAndBufferSizeDetails (48000.0, blockSize);
    resumed.prepareToPlay (48000.0, blockSize);
    EXPECT_EQ (resumed.getPreparedBlockSize(), blockSize);
    EXPECT_EQ (resumed.getTiltEngine().fftSize, 8192);
    EXPECT_EQ (resumed.getNumDesignsStarted(), designsBefore + 1) << "a design follows the preparation";
    EXPECT_FALSE (resumed.isDesignPending());

    // From here it filters exactly as an instance that never saw the long block.
    prime (fresh, 48000.0, blockSize);
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    resumed.processBlock (silence, midi);

    for (int i = 0; i < 6; ++i)
    {
        juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
        fillNoise (a, static_cast<unsigned> (30 + i));
        b.makeCopyOf (a);
        resumed.processBlock (a, midi);
        fresh.processBlock (b, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_EQ (a.getSample (ch, k), b.getSample (ch, k)) << "block " << i << " channel " << ch;
    }

    EXPECT_FALSE (resumed.isDesignPending());
    EXPECT_EQ (resumed.getPreparedBlockSize(), blockSize);
}
} // namespace
