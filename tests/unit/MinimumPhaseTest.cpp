// Unit tests of the minimum-phase conversion.

#include "dsp/MinimumPhase.h"
#include "dsp/fft/AudioFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<float>;

constexpr size_t M = 16384;     // the engine's cepstrum size
constexpr int firLength = 6500; // the engine's FIR length
constexpr float sentinel = -777.0f;

// A non-degenerate FIR with no zero bins: white noise under an exponential decay.
std::vector<float> randomDecayingFir (uint32_t seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, 1.0f);
    std::vector<float> h (static_cast<size_t> (firLength));
    for (size_t n = 0; n < h.size(); ++n)
        h[n] = dist (rng) * std::exp (-static_cast<float> (n) / 400.0f) * 0.05f;
    return h;
}

// A realistic linear-phase FIR as the design run hands it over: 6500 taps centred
// at sample 3249, a Hann-windowed lowpass plus a small centred impulse that lifts
// every bin to at least about 0.1, so no bin is (near) zero.
std::vector<float> windowedLinearPhaseFir()
{
    const double pi = 3.14159265358979323846;
    const int centre = (firLength - 1) / 2;
    std::vector<float> h (static_cast<size_t> (firLength));
    for (int n = 0; n < firLength; ++n)
    {
        const double t = n - centre;
        const double cutoff = 0.05; // of the sample rate
        const double sinc = (n == centre) ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / (firLength - 1));
        const double impulse = (n == centre) ? 0.1 : 0.0; // a floor of 0.1 in every bin
        h[static_cast<size_t> (n)] = static_cast<float> (sinc * window + impulse);
    }
    return h;
}

double squared (float x)
{
    const double d = x;
    return d * d;
}

std::vector<float> zeroPadded (const std::vector<float>& src)
{
    std::vector<float> padded (M, 0.0f);
    std::copy (src.begin(), src.end(), padded.begin());
    return padded;
}

class MinimumPhase : public ::testing::Test
{
protected:
    void SetUp() override { cepstrumFft.init (M); }

    std::vector<float> run (const std::vector<float>& src)
    {
        std::vector<float> dst (M, 0.0f);
        makeMinimumPhase (cepstrumFft, scratch, src.data(), firLength, dst);
        return dst;
    }

    std::vector<Complex> spectrumOf (const std::vector<float>& timeSignal)
    {
        std::vector<Complex> spectrum (M / 2 + 1);
        cepstrumFft.fftToComplex (timeSignal.data(), spectrum.data());
        return spectrum;
    }

    void expectSameMagnitudes (const std::vector<float>& src, const std::vector<float>& dst)
    {
        const auto x = spectrumOf (zeroPadded (src));
        const auto y = spectrumOf (dst);

        float peak = 0.0f;
        for (const auto& z : x)
            peak = std::max (peak, std::abs (z));
        ASSERT_GT (peak, 0.0f);

        float worstRelative = 0.0f;
        for (size_t k = 0; k <= M / 2; ++k)
        {
            const float mx = std::abs (x[k]);
            const float my = std::abs (y[k]);
            ASSERT_GT (mx, 0.0f) << "the test FIR must have no zero bin (bin " << k << ")";
            // Float rounding of four 16384-point transforms: relative to the bin, with
            // an absolute floor relative to the spectrum's peak for the weakest bins.
            ASSERT_NEAR (my, mx, 1e-4f * mx + 2e-6f * peak) << "bin " << k;
            worstRelative = std::max (worstRelative, std::abs (my - mx) / mx);
        }
        RecordProperty ("worstRelativeMagnitudeError", std::to_string (worstRelative));
    }

    audiofft::FFTW3FFT cepstrumFft;
    MinimumPhaseScratch scratch;
};
} // namespace

//==============================================================================
TEST_F (MinimumPhase, UnitImpulseStaysUnitImpulse)
{
    std::vector<float> src (static_cast<size_t> (firLength), 0.0f);
    src[0] = 1.0f;

    const auto dst = run (src);
    ASSERT_EQ (dst.size(), M);
    EXPECT_NEAR (dst[0], 1.0f, 1e-6f);
    for (size_t n = 1; n < M; ++n)
        ASSERT_NEAR (dst[n], 0.0f, 1e-6f) << "sample " << n;

    // All log magnitudes are 0, so is the whole cepstrum.
    for (size_t k = 0; k <= M / 2; ++k)
        ASSERT_NEAR (scratch.mpLogMagnitude[k].real(), 0.0f, 1e-6f) << "bin " << k;
}

TEST_F (MinimumPhase, DelayedNegativeImpulseBecomesItsHeightAtZero)
{
    std::vector<float> src (static_cast<size_t> (firLength), 0.0f);
    src[1234] = -0.7f;

    const auto dst = run (src);
    EXPECT_NEAR (dst[0], 0.7f, 1e-5f);
    for (size_t n = 1; n < M; ++n)
        ASSERT_NEAR (dst[n], 0.0f, 1e-5f) << "sample " << n;
}

TEST_F (MinimumPhase, ImpulsesAnywhereBelowFirLength)
{
    const struct
    {
        size_t delay;
        float height;
    } cases[] = {
        {0, -1.0f},
        {1, 0.25f},
        {3249, 2.5f},
        {6499, -0.125f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.delay);
        std::vector<float> src (static_cast<size_t> (firLength), 0.0f);
        src[c.delay] = c.height;

        const auto dst = run (src);
        EXPECT_NEAR (dst[0], std::abs (c.height), 1e-5f * std::abs (c.height));
        for (size_t n = 1; n < M; ++n)
            ASSERT_NEAR (dst[n], 0.0f, 1e-5f * std::abs (c.height)) << "sample " << n;
    }
}

TEST_F (MinimumPhase, MagnitudeOfRandomDecayingFirIsKept)
{
    const auto src = randomDecayingFir (42);
    const auto dst = run (src);
    expectSameMagnitudes (src, dst);
}

TEST_F (MinimumPhase, MagnitudeOfWindowedLinearPhaseFirIsKeptAndEnergyMovesToTheStart)
{
    const auto src = windowedLinearPhaseFir();
    const auto dst = run (src);
    expectSameMagnitudes (src, dst);

    // The linear-phase input is centred at 3249; the minimum-phase output has
    // no bulk delay: nearly all of its energy comes first.
    double total = 0.0, head = 0.0, srcHead = 0.0;
    for (size_t n = 0; n < M; ++n)
        total += squared (dst[n]);
    for (size_t n = 0; n < 500; ++n)
    {
        head += squared (dst[n]);
        srcHead += squared (src[n]);
    }
    EXPECT_GT (head / total, 0.99);
    EXPECT_LT (srcHead / total, 0.01);
}

TEST_F (MinimumPhase, OutputEnergyIsMinimumPhaseFrontLoaded)
{
    // Among all signals of one magnitude spectrum the minimum-phase one has the
    // largest partial energy up to every sample.
    const auto src = windowedLinearPhaseFir();
    const auto dst = run (src);
    const auto padded = zeroPadded (src);

    double srcEnergy = 0.0, dstEnergy = 0.0;
    for (size_t n = 0; n < M; ++n)
    {
        srcEnergy += squared (padded[n]);
        dstEnergy += squared (dst[n]);
        ASSERT_GE (dstEnergy, srcEnergy * (1.0 - 1e-4)) << "sample " << n;
    }
    EXPECT_NEAR (dstEnergy, srcEnergy, 1e-4 * srcEnergy); // Parseval: same magnitudes
}

TEST_F (MinimumPhase, FoldZeroesLowerHalfHalvesEndsAndKeepsUpperHalf)
{
    const auto src = randomDecayingFir (7);

    // The unfolded real cepstrum, by the same steps on the same wrapper.
    const auto x = spectrumOf (zeroPadded (src));
    std::vector<Complex> logMagnitude (M, Complex (0.0f, 0.0f));
    for (size_t k = 0; k <= M / 2; ++k)
        logMagnitude[k] = Complex (std::log (std::abs (x[k])), 0.0f);
    std::vector<float> unfolded (M, 0.0f);
    cepstrumFft.ifftFromComplexVector (unfolded.data(), logMagnitude);

    // It is even, up to rounding.
    for (size_t n = 1; n < M / 2; ++n)
        ASSERT_NEAR (unfolded[M - n], unfolded[n], 1e-6f) << "sample " << n;

    const auto dst = run (src);
    const auto& c = scratch.mpCepstrum;
    ASSERT_EQ (c.size(), M);

    EXPECT_EQ (c[0], unfolded[0] * 0.5f);
    EXPECT_NE (c[0], 0.0f);
    for (size_t n = 1; n <= 8191; ++n)
        ASSERT_EQ (c[n], 0.0f) << "sample " << n;
    EXPECT_EQ (c[8192], unfolded[8192] * 0.5f);
    for (size_t n = 8193; n < M; ++n)
        ASSERT_EQ (c[n], unfolded[n]) << "sample " << n;

    // Not trivially zero: the kept half carries the cepstrum.
    size_t nonZero = 0;
    for (size_t n = 8193; n < M; ++n)
        nonZero += (std::fpclassify (c[n]) != FP_ZERO) ? 1u : 0u;
    EXPECT_GT (nonZero, 8000u);
}

TEST_F (MinimumPhase, ScratchContentsAfterTheCall)
{
    const auto src = randomDecayingFir (3);
    const auto dst = run (src);

    ASSERT_EQ (scratch.mpInput.size(), M);
    ASSERT_EQ (scratch.mpSpectrum.size(), M);
    ASSERT_EQ (scratch.mpLogMagnitude.size(), M);
    ASSERT_EQ (scratch.mpCepstrum.size(), M);
    ASSERT_EQ (scratch.mpFoldedSpectrum.size(), M);
    ASSERT_EQ (scratch.mpMinPhaseSpectrum.size(), M);

    EXPECT_EQ (scratch.mpInput, zeroPadded (src));

    const auto x = spectrumOf (zeroPadded (src));
    for (size_t k = 0; k <= M / 2; ++k)
    {
        ASSERT_EQ (scratch.mpSpectrum[k], x[k]) << "bin " << k;
        ASSERT_EQ (scratch.mpLogMagnitude[k], Complex (std::log (std::abs (x[k])), 0.0f)) << "bin " << k;
    }

    // Entries above M/2 of the complex vectors stay zero.
    for (size_t k = M / 2 + 1; k < M; ++k)
    {
        ASSERT_EQ (scratch.mpSpectrum[k], Complex (0.0f, 0.0f));
        ASSERT_EQ (scratch.mpLogMagnitude[k], Complex (0.0f, 0.0f));
        ASSERT_EQ (scratch.mpFoldedSpectrum[k], Complex (0.0f, 0.0f));
        ASSERT_EQ (scratch.mpMinPhaseSpectrum[k], Complex (0.0f, 0.0f));
    }

    // dst is the inverse transform of Y, and Y has the magnitudes of X.
    std::vector<float> fromY (M);
    cepstrumFft.ifftFromComplexVector (fromY.data(), scratch.mpMinPhaseSpectrum);
    for (size_t n = 0; n < M; ++n)
        ASSERT_EQ (fromY[n], dst[n]) << "sample " << n;
}

TEST_F (MinimumPhase, RepeatedCallsReuseStorageAndGiveTheSameResult)
{
    const auto srcA = randomDecayingFir (11);
    const auto srcB = windowedLinearPhaseFir();

    const auto firstA = run (srcA);

    const float* input = scratch.mpInput.data();
    const Complex* spectrum = scratch.mpSpectrum.data();
    const Complex* logMagnitude = scratch.mpLogMagnitude.data();
    const float* cepstrum = scratch.mpCepstrum.data();
    const Complex* folded = scratch.mpFoldedSpectrum.data();
    const Complex* minPhase = scratch.mpMinPhaseSpectrum.data();

    const auto b = run (srcB); // something else in between
    const auto secondA = run (srcA);

    EXPECT_EQ (scratch.mpInput.data(), input);
    EXPECT_EQ (scratch.mpSpectrum.data(), spectrum);
    EXPECT_EQ (scratch.mpLogMagnitude.data(), logMagnitude);
    EXPECT_EQ (scratch.mpCepstrum.data(), cepstrum);
    EXPECT_EQ (scratch.mpFoldedSpectrum.data(), folded);
    EXPECT_EQ (scratch.mpMinPhaseSpectrum.data(), minPhase);

    // Nothing carries over from one call to the next.
    ASSERT_EQ (std::memcmp (firstA.data(), secondA.data(), M * sizeof (float)), 0);
    EXPECT_NE (b, firstA);
}

TEST_F (MinimumPhase, WritesExactlyMSamplesAndReadsOnlyFirLengthSamples)
{
    auto src = randomDecayingFir (5);
    const auto reference = run (src);

    // Garbage after src[firLength - 1] must not matter.
    src.resize (M, 1000.0f);
    std::vector<float> dst (M + 100, sentinel);
    makeMinimumPhase (cepstrumFft, scratch, src.data(), firLength, dst);

    ASSERT_EQ (dst.size(), M + 100);
    for (size_t n = 0; n < M; ++n)
        ASSERT_EQ (dst[n], reference[n]) << "sample " << n;
    for (size_t n = M; n < dst.size(); ++n)
        ASSERT_EQ (dst[n], sentinel) << "sample " << n;
}

TEST (MinimumPhaseOtherSizes, UsesTheWrappersLength)
{
    audiofft::FFTW3FFT fft;
    fft.init (1024);
    MinimumPhaseScratch scratch;

    std::vector<float> src (100, 0.0f);
    src[17] = -0.5f;
    std::vector<float> dst (1024, sentinel);
    makeMinimumPhase (fft, scratch, src.data(), 100, dst);

    EXPECT_EQ (scratch.mpCepstrum.size(), 1024u);
    EXPECT_NEAR (dst[0], 0.5f, 1e-6f);
    for (size_t n = 1; n < 1024; ++n)
        ASSERT_NEAR (dst[n], 0.0f, 1e-6f) << "sample " << n;
}
