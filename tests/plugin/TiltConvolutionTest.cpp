/*
    The tilt stage on its own: TiltEngine's overlap-save convolution and wet/dry mix.

    Each test makes the buffer set for a block size, designs the four spectra at
    44100 Hz (or leaves them zero), then drives processTilt block by block with a
    local "lin_phase" value and checks the samples: bit for bit where the mix is
    exact (tilt 0, the mix weights), against a direct convolution in double where
    the wet path is a float FFT.
*/

#include "dsp/TiltEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Complex = TiltEngine::Complex;

constexpr double kSampleRate = 44100.0;
constexpr int kFirLength = 6500;
constexpr int kLatency = 3249;
constexpr float kSentinel = 1234.5f;

struct StereoSignal
{
    std::vector<float> left, right;
};

/** Deterministic noise in [-0.5, 0.5) for both channels, numSamples long. */
StereoSignal noise (int numSamples, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    StereoSignal s{std::vector<float> (static_cast<size_t> (numSamples)),
                   std::vector<float> (static_cast<size_t> (numSamples))};
    for (auto& x : s.left)
        x = dist (rng);
    for (auto& x : s.right)
        x = dist (rng);
    return s;
}

/** A TiltEngine with buffers made for blockSize and (optionally) designed at 44100 Hz. */
std::unique_ptr<TiltEngine> makeEngine (int blockSize, bool design = true)
{
    auto engine = std::make_unique<TiltEngine>();
    engine->prepareBuffers (blockSize);

    if (design)
    {
        std::atomic<double> designedRate{0.0};
        engine->runDesign ([] { return kSampleRate; }, designedRate);
        EXPECT_EQ (designedRate.load(), kSampleRate);
    }

    return engine;
}

/** Runs processTilt over the whole signal in blocks of blockSize at a target tilt t;
    returns the output (the signal itself is left untouched). */
StereoSignal runBlocks (TiltEngine& engine, const StereoSignal& input, int blockSize, double t,
                        const std::atomic<float>& linPhase)
{
    StereoSignal out = input;
    const int total = static_cast<int> (input.left.size());

    for (int start = 0; start < total; start += blockSize)
    {
        float* channels[2] = {out.left.data() + start, out.right.data() + start};
        engine.processTilt (channels, 2, std::min (blockSize, total - start), t, linPhase);
    }

    return out;
}

/** The filter that a stored spectrum applies: its inverse transform scaled by 1/N,
    the first numTaps samples. */
std::vector<float> firOfSpectrum (const Complex* spectrum, int fftSize, int numTaps)
{
    audiofft::FFTW3FFT fft;
    fft.init (static_cast<size_t> (fftSize));
    std::vector<float> impulse (static_cast<size_t> (fftSize));
    fft.ifftFromComplex (impulse.data(), spectrum);
    impulse.resize (static_cast<size_t> (numTaps));
    return impulse;
}

/** Linear convolution of x with h in double, the signal silent before sample 0. */
std::vector<double> convolve (const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t m = 0; m < x.size(); ++m)
    {
        double sum = 0.0;
        const size_t taps = std::min (h.size(), m + 1);
        for (size_t j = 0; j < taps; ++j)
            sum += static_cast<double> (h[j]) * static_cast<double> (x[m - j]);
        y[m] = sum;
    }
    return y;
}

/** Largest |actual[i] - expected[i]| over [from, to). */
double worstError (const std::vector<float>& actual, const std::vector<double>& expected, size_t from, size_t to)
{
    double worst = 0.0;
    for (size_t i = from; i < to; ++i)
        worst = std::max (worst, std::abs (static_cast<double> (actual[i]) - expected[i]));
    return worst;
}

bool bitEqual (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

void fill (TiltEngine::AlignedArray<float>& array, int count, float value)
{
    std::fill (array.get(), array.get() + count, value);
}

bool allEqual (const TiltEngine::AlignedArray<float>& array, int count, float value)
{
    return std::all_of (array.get(), array.get() + count, [value] (float x) { return bitEqual (x, value); });
}

// Float FFT convolution of N = 8192 / 16384 points against a double reference, signal in
// [-0.5, 0.5): the worst error measured over every case is 4.5e-7, the minimum-phase
// filters included (their impulse has decayed below that by the 6500th sample). 2e-6
// leaves room for rounding and none for a dropped tap or a shifted sample (1e-3 and more).
constexpr double kConvolutionTolerance = 2e-6;

//==============================================================================
TEST (TiltConvolution, SteadyTiltZeroInMinimumPhaseIsTheInputAndRunsNoInverseTransform)
{
    const int blockSize = 512;
    auto engine = makeEngine (blockSize);
    const std::atomic<float> minimumPhase{0.0f};
    const int N = engine->fftSize;

    fill (engine->positiveTime, N, kSentinel);
    fill (engine->negativeTime, N, kSentinel);

    const auto input = noise (4 * blockSize, 1);
    const auto out = runBlocks (*engine, input, blockSize, 0.0, minimumPhase);

    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_TRUE (bitEqual (out.left[i], input.left[i])) << i;
        ASSERT_TRUE (bitEqual (out.right[i], input.right[i])) << i;
    }

    EXPECT_TRUE (allEqual (engine->positiveTime, N, kSentinel));
    EXPECT_TRUE (allEqual (engine->negativeTime, N, kSentinel));
}

TEST (TiltConvolution, SteadyTiltZeroInLinearPhaseIsTheInputDelayedBy3249)
{
    for (int blockSize : {64, 512, 4096})
    {
        SCOPED_TRACE (blockSize);
        auto engine = makeEngine (blockSize);
        const std::atomic<float> linearPhase{1.0f};

        const auto input = noise (3 * blockSize + 2 * kLatency, 2);
        const auto out = runBlocks (*engine, input, blockSize, 0.0, linearPhase);

        for (size_t i = 0; i < input.left.size(); ++i)
        {
            const float left = i < kLatency ? 0.0f : input.left[i - kLatency];
            const float right = i < kLatency ? 0.0f : input.right[i - kLatency];
            ASSERT_TRUE (bitEqual (out.left[i], left)) << i;
            ASSERT_TRUE (bitEqual (out.right[i], right)) << i;
        }
    }
}

//==============================================================================
struct SteadyCase
{
    int blockSize;
    int fftSize;
    double tilt;
    bool linear;
};

void PrintTo (const SteadyCase& c, std::ostream* os)
{
    *os << "block " << c.blockSize << ", tilt " << c.tilt << (c.linear ? ", linear" : ", minimum") << " phase";
}

class TiltConvolutionSteady : public ::testing::TestWithParam<SteadyCase>
{
};

TEST_P (TiltConvolutionSteady, OutputIsTheDesignedFirsConvolutionOfTheInput)
{
    const auto& c = GetParam();
    auto engine = makeEngine (c.blockSize);
    ASSERT_EQ (engine->fftSize, c.fftSize);

    const std::atomic<float> linPhase{c.linear ? 1.0f : 0.0f};
    engine->lastTilt = c.tilt; // steady from the first block

    const Complex* spectrum = c.tilt > 0.0 ? (c.linear ? engine->linearFalling.get() : engine->minimumFalling.get())
                                           : (c.linear ? engine->linearRising.get() : engine->minimumRising.get());
    const auto fir = firOfSpectrum (spectrum, c.fftSize, c.linear ? kFirLength : c.fftSize);

    // Long enough that the filter memory has filled and the whole FIR is in play.
    const int numBlocks = std::max (3, (c.fftSize + 1000) / c.blockSize + 1);
    const auto input = noise (numBlocks * c.blockSize, 3);
    const auto out = runBlocks (*engine, input, c.blockSize, c.tilt, linPhase);

    const auto expectedLeft = convolve (input.left, fir);
    const auto expectedRight = convolve (input.right, fir);
    const double error = std::max (worstError (out.left, expectedLeft, 0, out.left.size()),
                                   worstError (out.right, expectedRight, 0, out.right.size()));

    // The filter really acts: the output is not the dry signal.
    EXPECT_GT (worstError (out.left, std::vector<double> (input.left.begin(), input.left.end()), 0, out.left.size()),
               0.05);
    EXPECT_LT (error, kConvolutionTolerance);
    RecordProperty ("worstError", ::testing::PrintToString (error));
}

std::vector<SteadyCase> steadyCases()
{
    std::vector<SteadyCase> cases;
    const std::pair<int, int> sizes[] = {{64, 8192}, {512, 8192}, {4096, 16384}};
    for (const auto& [blockSize, fftSize] : sizes)
        for (double tilt : {1.0, -1.0})
            for (bool linear : {false, true})
                cases.push_back ({blockSize, fftSize, tilt, linear});
    return cases;
}

INSTANTIATE_TEST_SUITE_P (TiltConvolution, TiltConvolutionSteady, ::testing::ValuesIn (steadyCases()));

//==============================================================================
TEST (TiltConvolution, TiltMovingAcrossZeroMixesBothPathsWithTheRampWeights)
{
    auto engine = makeEngine (4);
    const std::atomic<float> minimumPhase{0.0f};
    const int N = engine->fftSize;

    // Fill the filter memory so that both wet outputs are non-trivial.
    engine->lastTilt = 0.5;
    const auto warmUp = noise (64, 4);
    runBlocks (*engine, warmUp, 4, 0.5, minimumPhase);

    fill (engine->positiveTime, N, kSentinel);
    fill (engine->negativeTime, N, kSentinel);

    const auto input = noise (4, 5);
    auto out = input;
    float* channels[2] = {out.left.data(), out.right.data()};
    engine->processTilt (channels, 2, 4, -0.5, minimumPhase);

    // Both paths ran in this block.
    EXPECT_FALSE (allEqual (engine->positiveTime, N, kSentinel));
    EXPECT_FALSE (allEqual (engine->negativeTime, N, kSentinel));
    EXPECT_EQ (engine->lastTilt, -0.5);

    // ti = 0.5, 0.25, 0, -0.25: the first three from the falling path, the last from the rising.
    const double weights[4] = {0.5, 0.25, 0.0, 0.25};
    const bool rising[4] = {false, false, false, true};

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& in = ch == 0 ? input.left : input.right;
        const auto& result = ch == 0 ? out.left : out.right;

        for (size_t i = 0; i < 4; ++i)
        {
            const float wet = (rising[i] ? engine->wetNegative : engine->wetPositive)[static_cast<size_t> (ch)][i];
            const auto dryWeight = static_cast<float> (1.0 - weights[i]);
            const auto expected =
                static_cast<float> (static_cast<double> (wet) * weights[i] + static_cast<double> (dryWeight * in[i]));
            EXPECT_NE (wet, 0.0f);
            EXPECT_TRUE (bitEqual (result[i], expected)) << "channel " << ch << ", sample " << i;
        }
    }

    // Next block: -0.5 throughout, rising path only.
    fill (engine->positiveTime, N, kSentinel);
    const auto next = noise (4, 6);
    out = next;
    engine->processTilt (channels, 2, 4, -0.5, minimumPhase);

    EXPECT_TRUE (allEqual (engine->positiveTime, N, kSentinel));
    for (size_t i = 0; i < 4; ++i)
    {
        const float wet = engine->wetNegative[0][i];
        const auto expected =
            static_cast<float> (static_cast<double> (wet) * 0.5 + static_cast<double> (0.5f * next.left[i]));
        EXPECT_TRUE (bitEqual (out.left[i], expected)) << i;
    }
}

//==============================================================================
TEST (TiltConvolution, SwitchingPhaseModeMovesTheDryPathAtOnceAndResetsNothing)
{
    const int blockSize = 512;
    const auto block = static_cast<size_t> (blockSize);
    std::atomic<float> linPhase{0.0f};

    // Tilt 0: the output is the dry path alone, exactly.
    {
        auto engine = makeEngine (blockSize);
        const auto input = noise (12 * blockSize, 7);
        auto out = input;

        auto runBlock = [&] (int index)
        {
            float* channels[2] = {out.left.data() + index * blockSize, out.right.data() + index * blockSize};
            engine->processTilt (channels, 2, blockSize, 0.0, linPhase);
        };

        for (int b = 0; b < 3; ++b)
            runBlock (b);

        // Switched on: the line's start still holds the last minimum-phase block, the rest
        // of it is silent, and this block's input is already written 3249 samples later.
        linPhase = 1.0f;
        for (int b = 3; b < 9; ++b)
            runBlock (b);

        const auto switchOn = static_cast<size_t> (3 * blockSize);
        for (size_t i = switchOn; i < static_cast<size_t> (9 * blockSize); ++i)
        {
            const size_t k = i - switchOn;
            const float expected = k < block ? input.left[i - block] : k < kLatency ? 0.0f : input.left[i - kLatency];
            ASSERT_TRUE (bitEqual (out.left[i], expected)) << i;
        }

        // Switched off: the undelayed input at once.
        linPhase = 0.0f;
        for (int b = 9; b < 12; ++b)
            runBlock (b);
        for (size_t i = static_cast<size_t> (9 * blockSize); i < input.left.size(); ++i)
            ASSERT_TRUE (bitEqual (out.left[i], input.left[i])) << i;
    }

    // Tilt 1: the history carries over the switch, the new spectra apply from that block on.
    {
        auto engine = makeEngine (blockSize);
        engine->lastTilt = 1.0;
        linPhase = 0.0f;

        const int half = 10 * blockSize;
        const auto input = noise (2 * half, 8);
        StereoSignal first{{input.left.begin(), input.left.begin() + half},
                           {input.right.begin(), input.right.begin() + half}};
        StereoSignal second{{input.left.begin() + half, input.left.end()},
                            {input.right.begin() + half, input.right.end()}};

        const auto outMinimum = runBlocks (*engine, first, blockSize, 1.0, linPhase);
        linPhase = 1.0f;
        const auto outLinear = runBlocks (*engine, second, blockSize, 1.0, linPhase);

        const auto minimumFir = firOfSpectrum (engine->minimumFalling.get(), engine->fftSize, engine->fftSize);
        const auto linearFir = firOfSpectrum (engine->linearFalling.get(), engine->fftSize, kFirLength);
        const auto expectedMinimum = convolve (first.left, minimumFir);
        const auto expectedLinear = convolve (input.left, linearFir);

        EXPECT_LT (worstError (outMinimum.left, expectedMinimum, 0, first.left.size()), kConvolutionTolerance);

        std::vector<float> whole (first.left);
        whole.insert (whole.end(), outLinear.left.begin(), outLinear.left.end());
        EXPECT_LT (worstError (whole, expectedLinear, static_cast<size_t> (half), whole.size()), kConvolutionTolerance);

        for (const auto* channel : {&outMinimum.left, &outMinimum.right, &outLinear.left, &outLinear.right})
            for (float x : *channel)
                ASSERT_TRUE (std::isfinite (x));
    }
}

//==============================================================================
TEST (TiltConvolution, BeforeADesignTheWetPathsAreSilent)
{
    const int blockSize = 512;
    auto engine = makeEngine (blockSize, false);
    const std::atomic<float> minimumPhase{0.0f};
    engine->lastTilt = 1.0;

    const auto input = noise (4 * blockSize, 9);
    const auto silent = runBlocks (*engine, input, blockSize, 1.0, minimumPhase);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        ASSERT_TRUE (bitEqual (silent.left[i], 0.0f)) << i;
        ASSERT_TRUE (bitEqual (silent.right[i], 0.0f)) << i;
    }

    // Designed now: the same stream goes on, filtered.
    std::atomic<double> designedRate{0.0};
    engine->runDesign ([] { return kSampleRate; }, designedRate);
    const auto filtered = runBlocks (*engine, input, blockSize, 1.0, minimumPhase);

    double peak = 0.0;
    for (float x : filtered.left)
        peak = std::max (peak, std::abs (static_cast<double> (x)));
    EXPECT_GT (peak, 0.1);
}

TEST (TiltConvolution, WithoutADesignBlocksPassDryInStepAndTheGlideIsKept)
{
    const int blockSize = 512;
    const std::atomic<float> linearPhase{1.0f};
    auto undesigned = makeEngine (blockSize, false);
    auto designed = makeEngine (blockSize, true);
    EXPECT_FALSE (undesigned->hasDesign());
    EXPECT_TRUE (designed->hasDesign());

    // Until its design is in: the input delayed by the latency, exactly, and the
    // tilt the next block glides from stays where it was.
    undesigned->lastTilt = 0.5;
    const auto input = noise (16 * blockSize, 21);
    StereoSignal dry = input;

    for (int start = 0; start < 16 * blockSize; start += blockSize)
    {
        float* channels[2] = {dry.left.data() + start, dry.right.data() + start};
        undesigned->processDry (channels, 2, blockSize, linearPhase);
    }

    EXPECT_EQ (undesigned->lastTilt, 0.5);
    for (size_t i = kLatency; i < input.left.size(); ++i)
        ASSERT_TRUE (bitEqual (dry.left[i], input.left[i - kLatency]) &&
                     bitEqual (dry.right[i], input.right[i - kLatency]))
            << i;

    // Its histories were kept in step: once designed it goes on exactly as an engine
    // that had been designed all along and run at a steady tilt of 0.
    runBlocks (*designed, input, blockSize, 0.0, linearPhase);
    std::atomic<double> designedRate{0.0};
    undesigned->runDesign ([] { return kSampleRate; }, designedRate);
    EXPECT_TRUE (undesigned->hasDesign());
    designed->lastTilt = 0.5;

    const auto next = noise (8 * blockSize, 22);
    const auto fromUndesigned = runBlocks (*undesigned, next, blockSize, 0.5, linearPhase);
    const auto fromDesigned = runBlocks (*designed, next, blockSize, 0.5, linearPhase);
    EXPECT_EQ (fromUndesigned.left, fromDesigned.left);
    EXPECT_EQ (fromUndesigned.right, fromDesigned.right);

    undesigned->prepareBuffers (blockSize);
    EXPECT_FALSE (undesigned->hasDesign()) << "a set made afresh has no design";
}

TEST (TiltConvolution, AnEmptyBlockChangesNoStateButTheLastTilt)
{
    const int blockSize = 512;
    auto engine = makeEngine (blockSize);
    const std::atomic<float> linearPhase{1.0f};
    engine->lastTilt = 0.3;
    runBlocks (*engine, noise (3 * blockSize, 10), blockSize, 0.3, linearPhase);

    auto copyOf = [] (const TiltEngine::AlignedArray<float>& a, int count)
    { return std::vector<float> (a.get(), a.get() + count); };

    const int historyLength = engine->historyLength;
    const int dryLength = engine->outputLength + kLatency;
    std::vector<std::vector<float>> before;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        before.push_back (copyOf (engine->history[ch], historyLength));
        before.push_back (copyOf (engine->dryDelay[ch], dryLength));
        before.push_back (copyOf (engine->wetPositive[ch], blockSize));
        before.push_back (copyOf (engine->wetNegative[ch], blockSize));
    }

    float left = 7.0f, right = 7.0f;
    float* channels[2] = {&left, &right};
    engine->processTilt (channels, 2, 0, -0.8, linearPhase);

    EXPECT_EQ (engine->lastTilt, -0.8);
    EXPECT_EQ (engine->historyWritePos, kFirLength - 1);
    EXPECT_EQ (engine->wetFill, 0);

    size_t index = 0;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (before[index++], copyOf (engine->history[ch], historyLength)) << ch;
        EXPECT_EQ (before[index++], copyOf (engine->dryDelay[ch], dryLength)) << ch;
        EXPECT_EQ (before[index++], copyOf (engine->wetPositive[ch], blockSize)) << ch;
        EXPECT_EQ (before[index++], copyOf (engine->wetNegative[ch], blockSize)) << ch;
    }
}
} // namespace
