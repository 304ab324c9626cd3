// The tilt stage's buffer set: its lengths, its silence after every
// preparation, and when the processor makes it afresh.

#include "ProcessorTestAccess.h"
#include "dsp/TiltEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using processortest::prime;
using processortest::runPendingDesigns;

/** Index of the first non-zero value of data[0..count), or -1 when all are zero.
    Reading the whole length also lets AddressSanitizer check the array's size. */
template <typename T> long firstNonZero (const T* data, int count)
{
    // Reads all count values even after a hit would be possible to stop earlier only through the
    // return; T{} is 0.0f for the float arrays and a zero complex value for the spectra.
    for (int i = 0; i < count; ++i)
        if (data[i] != T{})
            return i;

    // A count of 0 or less also lands here, so an empty array counts as silent.
    return -1;
}

/** Expects every per-channel array and every zero-filled spectrum to read zero over its whole length. */
void expectSilentSet (const TiltEngine& e)
{
    // A spectrum holds fftSize / 2 + 1 values, e.g. 4097 for a transform of 8192.
    const int bins = e.fftSize / 2 + 1;

    // Only the two stereo channels are checked; the slots above them stay unmade, as the
    // block-size-zero test expects.
    for (size_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (firstNonZero (e.history[ch].get(), e.historyLength), -1) << "history " << ch;
        EXPECT_EQ (firstNonZero (e.wetPositive[ch].get(), e.outputLength), -1) << "wetPositive " << ch;
        EXPECT_EQ (firstNonZero (e.wetNegative[ch].get(), e.outputLength), -1) << "wetNegative " << ch;
        // The dry delay is longer than the output by the fixed latency, so at block size 0 it
        // still holds 3249 values.
        EXPECT_EQ (firstNonZero (e.dryDelay[ch].get(), e.outputLength + TiltEngine::dryDelayLatency), -1)
            << "dryDelay " << ch;
    }

    // Names are paired with the arrays so that a failure says which spectrum carried a non-zero
    // value.
    const std::pair<const char*, const TiltEngine::AlignedArray<TiltEngine::Complex>*> spectra[] = {
        {"inputSpectrum", &e.inputSpectrum},       {"positiveSpectrum", &e.positiveSpectrum},
        {"negativeSpectrum", &e.negativeSpectrum}, {"linearFalling", &e.linearFalling},
        {"linearRising", &e.linearRising},         {"minimumFalling", &e.minimumFalling},
        {"minimumRising", &e.minimumRising},       {"designMagnitude", &e.designMagnitude},
    };

    for (const auto& [name, spectrum] : spectra)
        EXPECT_EQ (firstNonZero (spectrum->get(), bins), -1) << name;
}

/** Noise in [-0.5, 0.5). */
std::vector<float> noise (int length, unsigned seed)
{
    // A fixed seed gives the same noise on every run, so failures repeat.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
    std::vector<float> values (static_cast<size_t> (length));
    for (auto& v : values)
        v = sample (random);
    return values;
}

TEST (BufferPreparation, BlockSizeZeroMakesTheSmallestSet)
{
    TiltEngine e;
    e.prepareBuffers (0);

    EXPECT_EQ (e.preparedBlockSize, 0);
    // Block 0 plus the 6498 of memory is 6498, and the smallest power of two above it is 8192.
    EXPECT_EQ (e.fftSize, 8192);
    EXPECT_EQ (e.historyLength, 6500);
    EXPECT_EQ (e.outputLength, 0);
    // With no output length, the dry delay's size is the latency alone.
    EXPECT_EQ (e.outputLength + TiltEngine::dryDelayLatency, 3249);
    EXPECT_EQ (e.historyWritePos, 6499);
    EXPECT_EQ (e.wetFill, 0);
    EXPECT_EQ (e.convolutionFft.getSize(), 8192);
    // The cepstrum transform stays at 16384 whatever the block size, as the size table below also
    // expects.
    EXPECT_EQ (e.cepstrumFft.getSize(), 16384);

    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_NE (e.wetPositive[ch].get(), nullptr) << "an empty wet array is still made";

    // Only the two channels of the stereo layout are ever made.
    for (size_t ch = 2; ch < TiltEngine::channelSlots; ++ch)
        EXPECT_TRUE (e.history[ch].get() == nullptr && e.dryDelay[ch].get() == nullptr) << ch;

    expectSilentSet (e);
}

struct SizeCase
{
    int blockSize;
    int fftSize;
};

class BufferPreparationSizes : public testing::TestWithParam<SizeCase>
{
};

TEST_P (BufferPreparationSizes, TransformSizeIsTheSmallestPowerOfTwoAboveBlockPlusMemory)
{
    const auto [blockSize, fftSize] = GetParam();
    // Above means strictly: a sum that is itself a power of two moves to the next one.
    EXPECT_EQ (TiltEngine::nextPowerOfTwoAbove (blockSize + 6498), fftSize);

    TiltEngine e;
    e.prepareBuffers (blockSize);
    EXPECT_EQ (e.fftSize, fftSize);
    EXPECT_EQ (e.convolutionFft.getSize(), fftSize);
    EXPECT_EQ (e.cepstrumFft.getSize(), 16384);
    EXPECT_EQ (e.outputLength, blockSize);
    EXPECT_EQ (e.historyLength, blockSize + 6500);
    expectSilentSet (e);
}

// Each pair straddles a boundary, e.g. 1693 + 6498 = 8191 gives 8192, while 1694 + 6498 = 8192
// gives 16384; likewise 9885/9886 and 26269/26270 around 16384 and 32768.
INSTANTIATE_TEST_SUITE_P (Table, BufferPreparationSizes,
                          testing::Values (SizeCase{1693, 8192}, SizeCase{1694, 16384}, SizeCase{9885, 16384},
                                           SizeCase{9886, 32768}, SizeCase{26269, 32768}, SizeCase{26270, 65536}),
                          [] (const auto& suiteCase) { return "block" + std::to_string (suiteCase.param.blockSize); });

TEST (BufferPreparation, ASecondPreparationSilencesEverythingAgain)
{
    constexpr int block = 1024;
    TiltEngine e;
    e.prepareBuffers (block);

    // A design fills the filter spectra, so processing afterwards writes signal into the wet
    // arrays and the minimum-phase spectra checked below.
    std::atomic<double> designedRate{0.0};
    e.runDesign ([] { return 44100.0; }, designedRate);

    const std::atomic<float> linPhase{1.0f};
    auto left = noise (block, 1), right = noise (block, 2);

    // Three passes put noise through history, dry delay and wet arrays before the set is prepared
    // again.
    for (int i = 0; i < 3; ++i)
    {
        float* channels[] = {left.data(), right.data()};
        e.processTilt (channels, 2, block, 0.5, linPhase);
    }

    // The set now carries signal everywhere the check below looks (else it proves nothing).
    EXPECT_NE (firstNonZero (e.history[0].get(), e.historyLength), -1);
    EXPECT_NE (firstNonZero (e.dryDelay[1].get(), e.outputLength + TiltEngine::dryDelayLatency), -1);
    EXPECT_NE (firstNonZero (e.wetPositive[0].get(), e.outputLength), -1);
    EXPECT_NE (firstNonZero (e.minimumRising.get(), e.fftSize / 2 + 1), -1);

    // Position counters are moved off their prepared values so that the second preparation has to
    // reset them.
    e.historyWritePos = 1;
    e.wetFill = 7;
    e.prepareBuffers (block);

    // The write position goes back to 6499 here as for block 0, though this set's history is 1024
    // values longer.
    EXPECT_EQ (e.historyWritePos, 6499);
    EXPECT_EQ (e.wetFill, 0);
    expectSilentSet (e);
}

TEST (BufferPreparation, ALongerBlockThanDeclaredIsSilencedAndPreparesItsOwnSize)
{
    PendarAudioProcessor p;
    prime (p, 44100.0, 1024);
    ASSERT_EQ (p.getPreparedBlockSize(), 1024);
    ASSERT_TRUE (runPendingDesigns (p));
    const int designsBefore = p.getNumDesignsStarted();

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> longBlock (2, 4096);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto values = noise (4096, static_cast<unsigned> (ch + 3));
        longBlock.copyFrom (ch, 0, values.data(), 4096);
    }

    p.processBlock (longBlock, midi);

    const auto& e = p.getTiltEngine();
    // 4096 + 6498 = 10594 gives a transform of 16384, history 4096 + 6500 = 10596 and dry delay
    // 4096 + 3249 = 7345.
    EXPECT_EQ (p.getPreparedBlockSize(), 4096);
    EXPECT_EQ (e.fftSize, 16384);
    EXPECT_EQ (e.outputLength, 4096);
    EXPECT_EQ (e.historyLength, 10596);
    EXPECT_EQ (e.outputLength + TiltEngine::dryDelayLatency, 7345);

    // Silence through the shelves, which add their 1e-18 anti-denormal offset: far below the 0.5 noise.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (longBlock.getMagnitude (ch, 0, 4096), 1.0e-12f) << "channel " << ch;

    // Running the pending work here is what lets the count show exactly one new design, the one
    // the 4096 preparation asked for.
    ASSERT_TRUE (runPendingDesigns (p));
    const int designs = p.getNumDesignsStarted();
    EXPECT_EQ (designs, designsBefore + 1) << "the preparation asks for a design";

    // A shorter block fits the set: no preparation, no design, and it is processed.
    juce::AudioBuffer<float> shortBlock (2, 512);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto values = noise (512, static_cast<unsigned> (ch + 5));
        shortBlock.copyFrom (ch, 0, values.data(), 512);
    }

    // A 512 block fits the 4096 set, so the prepared size stays at 4096 and does not shrink to the
    // smaller block.
    p.processBlock (shortBlock, midi);
    EXPECT_EQ (p.getPreparedBlockSize(), 4096);
    EXPECT_EQ (e.fftSize, 16384);
    ASSERT_TRUE (runPendingDesigns (p));
    EXPECT_EQ (p.getNumDesignsStarted(), designs);
    // Non-zero output shows this block was filtered rather than silenced like the one that forced
    // the preparation.
    EXPECT_NE (firstNonZero (shortBlock.getReadPointer (0), 512), -1);
}
} // namespace
