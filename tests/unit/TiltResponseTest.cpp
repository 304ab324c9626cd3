/*
    The designed tilt filters as a user hears them.

    Builds the linear-phase FIR exactly as the design run does:
    target magnitude -> inverse real FFT of size N scaled by 1/N -> circular shift by
    3249 -> Kaiser window of 6500 taps; then measures the FIR's magnitude response by
    direct evaluation of its DTFT in double and compares it with the ideal tilt,
    slope * log2 (f / 1300) dB, from 20 Hz to 20 kHz.

    The helpers firMagnitudeDb and designLinearPhaseFir are meant for reuse: the
    minimum-phase filters are checked the same way.
*/

#include "dsp/TiltDesign.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace
{
constexpr int kFirLength = 6500;
constexpr int kShift = (kFirLength - 1) / 2; // 3249: the linear-phase latency

/** Magnitude in dB, at frequencyHz, of the FIR taps[0 .. numTaps) running at sampleRate:
    20 log10 |sum_j taps[j] e^(-i w j)|, w = 2 pi f / sr, evaluated directly in double.
*/
double firMagnitudeDb (const float* taps, int numTaps, double sampleRate, double frequencyHz)
{
    const double twoPi = 6.283185307179586476925286766559;
    const double w = twoPi * frequencyHz / sampleRate;

    double re = 0.0, im = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        const double phase = w * static_cast<double> (j);
        const double t = static_cast<double> (taps[j]);
        re += t * std::cos (phase);
        im -= t * std::sin (phase);
    }

    return 20.0 * std::log10 (std::hypot (re, im));
}

double firMagnitudeDb (const std::vector<float>& taps, double sampleRate, double frequencyHz)
{
    return firMagnitudeDb (taps.data(), static_cast<int> (taps.size()), sampleRate, frequencyHz);
}

/** n frequencies spaced evenly in log frequency from lowHz to highHz, both included. */
std::vector<double> logGrid (double lowHz, double highHz, int n)
{
    std::vector<double> f (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        f[static_cast<std::size_t> (i)] = lowHz * std::pow (highHz / lowHz, static_cast<double> (i) / (n - 1));
    return f;
}

/** The ideal tilt in dB: slope dB per octave through 0 dB at the pivot. */
double idealTiltDb (float slope, double frequencyHz)
{
    return static_cast<double> (slope) * std::log2 (frequencyHz / kTiltPivotHz);
}

struct FftwfFree
{
    void operator() (void* p) const { fftwf_free (p); }
};
struct FftwfPlanDestroy
{
    void operator() (fftwf_plan p) const { fftwf_destroy_plan (p); }
};

/** The linear-phase FIR of one pass of the design run, as the
    N floats that the run leaves in fftInput: taps 0..6499, then zeros up to N.
*/
std::vector<float> designLinearPhaseFir (double sampleRate, int fftSize, float slope)
{
    const int bins = fftSize / 2 + 1;

    std::unique_ptr<fftwf_complex, FftwfFree> spectrum (
        static_cast<fftwf_complex*> (fftwf_malloc (sizeof (fftwf_complex) * static_cast<std::size_t> (bins))));
    std::unique_ptr<float, FftwfFree> impulse (
        static_cast<float*> (fftwf_malloc (sizeof (float) * static_cast<std::size_t> (fftSize))));

    // a. Target magnitude (a freshly zeroed buffer, as after a preparation).
    std::vector<std::complex<float>> magnitude (static_cast<std::size_t> (bins));
    fillTiltMagnitude (magnitude.data(), fftSize, sampleRate, slope, kTiltPivotHz);

    // b. Inverse real transform, scaled by 1/N: the zero-phase impulse (positiveTime).
    std::unique_ptr<std::remove_pointer<fftwf_plan>::type, FftwfPlanDestroy> plan (
        fftwf_plan_dft_c2r_1d (fftSize, spectrum.get(), impulse.get(), FFTW_ESTIMATE));

    for (int k = 0; k < bins; ++k)
    {
        spectrum.get()[k][0] = magnitude[static_cast<std::size_t> (k)].real();
        spectrum.get()[k][1] = magnitude[static_cast<std::size_t> (k)].imag();
    }

    fftwf_execute (plan.get());

    const float scale = 1.0f / static_cast<float> (fftSize);
    std::vector<float> positiveTime (static_cast<std::size_t> (fftSize));
    for (int i = 0; i < fftSize; ++i)
        positiveTime[static_cast<std::size_t> (i)] = impulse.get()[i] * scale;

    // c. Centre at 3249 (fftInput).
    std::vector<float> fir (static_cast<std::size_t> (fftSize));
    rotateImpulse (fir.data(), positiveTime.data(), fftSize, kShift);

    // d. Window to 6500 taps, zeros after.
    applyKaiserWindow (fir.data(), fftSize, kFirLength);
    return fir;
}

struct ResponseCase
{
    double sampleRate;
    float slope;
};

void PrintTo (const ResponseCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, slope " << c.slope; }

class TiltLinearPhaseResponse : public ::testing::TestWithParam<ResponseCase>
{
};

constexpr int kFftSize = 8192;
} // namespace

//==============================================================================
TEST_P (TiltLinearPhaseResponse, FollowsTheTiltFrom20HzTo20kHz)
{
    const auto& c = GetParam();
    const auto fir = designLinearPhaseFir (c.sampleRate, kFftSize, c.slope);

    double worstError = 0.0, worstAt = 0.0;
    for (double f : logGrid (20.0, 20000.0, 200))
    {
        const double error =
            std::abs (firMagnitudeDb (fir.data(), kFirLength, c.sampleRate, f) - idealTiltDb (c.slope, f));
        if (error > worstError)
        {
            worstError = error;
            worstAt = f;
        }
    }

    RecordProperty ("worstErrorDb", ::testing::PrintToString (worstError));
    std::printf ("[          ] %g Hz, slope %+g: worst |error| %.4f dB at %.1f Hz\n", c.sampleRate,
                 static_cast<double> (c.slope), worstError, worstAt);

    // Measured on a dense grid (20000 points): the worst error of every case lies in the
    // lowest octave, where the 6500-tap window can no longer follow the curve: 0.0281 dB
    // (slope -1, near 23.6 Hz at 44.1 kHz and 25.6 Hz at 48 kHz) and 0.0194 dB (slope +1);
    // above 40 Hz it stays under 0.014 dB. 0.03 dB is the tightest round bound all meet.
    EXPECT_LT (worstError, 0.03) << "at " << worstAt << " Hz";
}

TEST_P (TiltLinearPhaseResponse, PassesThroughZeroDbAtThePivot)
{
    const auto& c = GetParam();
    const auto fir = designLinearPhaseFir (c.sampleRate, kFftSize, c.slope);
    EXPECT_NEAR (firMagnitudeDb (fir, c.sampleRate, kTiltPivotHz), 0.0, 0.001); // measured <= 0.0003 dB
}

TEST_P (TiltLinearPhaseResponse, PeaksAtTheLatencyTapAndEndsAt6500)
{
    const auto& c = GetParam();
    const auto fir = designLinearPhaseFir (c.sampleRate, kFftSize, c.slope);

    const auto peak =
        std::max_element (fir.begin(), fir.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ (peak - fir.begin(), kShift);
    EXPECT_GT (*peak, 0.0f);

    int nonZeroTail = 0;
    for (std::size_t i = static_cast<std::size_t> (kFirLength); i < fir.size(); ++i)
        if (fir[i] != 0.0f)
            ++nonZeroTail;
    EXPECT_EQ (nonZeroTail, 0);
}

INSTANTIATE_TEST_SUITE_P (TiltResponse, TiltLinearPhaseResponse,
                          ::testing::Values (ResponseCase{44100.0, -1.0f}, ResponseCase{44100.0, +1.0f},
                                             ResponseCase{48000.0, -1.0f}, ResponseCase{48000.0, +1.0f}));

//==============================================================================
TEST (TiltResponse, LinearPhaseTapsAreWindowTimesShiftedImpulse)
{
    // tap j = float (w[j]) * h[(j - 3249) mod N], h the scaled zero-phase impulse.
    const double sampleRate = 44100.0;
    const auto fir = designLinearPhaseFir (sampleRate, kFftSize, -1.0f);

    // Undo the window: divide by the same float weights and compare with the centred impulse,
    // which must be even about tap 3249 up to the transform's rounding.
    const auto w = makeKaiserWindow (kFirLength, 1.0);
    double worstAsymmetry = 0.0;
    for (int m = 1; m <= kShift; ++m)
    {
        const auto lo = static_cast<std::size_t> (kShift - m), hi = static_cast<std::size_t> (kShift + m);
        const double a = static_cast<double> (fir[lo]) / static_cast<double> (static_cast<float> (w[lo]));
        const double b = static_cast<double> (fir[hi]) / static_cast<double> (static_cast<float> (w[hi]));
        worstAsymmetry = std::max (worstAsymmetry, std::abs (a - b));
    }
    EXPECT_LT (worstAsymmetry, 1.0e-6 * static_cast<double> (fir[static_cast<std::size_t> (kShift)]));
}

TEST (TiltResponse, NoSampleRateGivesASilentFilter)
{
    // with no rate the (zeroed) target stays zero, so the FIR is all zero.
    const auto fir = designLinearPhaseFir (0.0, kFftSize, -1.0f);
    EXPECT_TRUE (std::all_of (fir.begin(), fir.end(), [] (float v) { return v == 0.0f; }));
}
