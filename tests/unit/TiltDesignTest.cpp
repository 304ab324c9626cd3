/*
    Unit tests of the tilt FIR design operations: the target magnitude,
    the circular shift, the Bessel series and the Kaiser window, against reference values.
*/

#include "dsp/TiltDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <limits>
#include <vector>

namespace
{
constexpr int kFftSize = 8192;
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kFirLength = 6500;
constexpr int kShift = (kFirLength - 1) / 2; // 3249

// A value no design writes, to see which bins were left alone.
const std::complex<float> kSentinel (-12345.0f, 678.0f);

std::vector<std::complex<float>> designMagnitude (double sampleRate, float slope, double pivotHz = kTiltPivotHz)
{
    // One bin more than the design owns, to catch a write past bin N/2.
    std::vector<std::complex<float>> m (kBins + 1, kSentinel);
    fillTiltMagnitude (m.data(), kFftSize, sampleRate, slope, pivotHz);
    return m;
}

struct MagnitudeCase
{
    double sampleRate;
    float slope;
    int bin;
    float expected;
};

void PrintTo (const MagnitudeCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, slope " << c.slope << ", bin " << c.bin;
}

class TiltMagnitudeValues : public ::testing::TestWithParam<MagnitudeCase>
{
};
} // namespace

//==============================================================================
TEST (TiltDesign, NamedConstants)
{
    EXPECT_EQ (kTiltPivotHz, 1300.0);
    EXPECT_EQ (kKaiserBeta, 3.141);
    EXPECT_EQ (kBesselTerms, 20);
}

//==============================================================================
// 41600 Hz and N 8192 give a bin spacing of exactly 5.078125 Hz: bin 256 is the pivot
// (1300 Hz) and bin 4096 (20800 Hz) lies four octaves above it.
TEST_P (TiltMagnitudeValues, BinHasTheReferenceValue)
{
    const auto& c = GetParam();
    const auto m = designMagnitude (c.sampleRate, c.slope);
    const auto k = static_cast<std::size_t> (c.bin);

    EXPECT_FLOAT_EQ (m[k].real(), c.expected);
    EXPECT_EQ (m[k].imag(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (TiltDesign, TiltMagnitudeValues,
                          ::testing::Values (MagnitudeCase{41600.0, -1.0f, 1, 2.5118864f}, // +8 dB
                                             MagnitudeCase{41600.0, -1.0f, 256, 1.0f},
                                             MagnitudeCase{41600.0, -1.0f, 4096, 0.63095737f}, // -4 dB
                                             MagnitudeCase{41600.0, +1.0f, 1, 0.39810717f},    // -8 dB
                                             MagnitudeCase{41600.0, +1.0f, 256, 1.0f},
                                             MagnitudeCase{41600.0, +1.0f, 4096, 1.5848932f}, // +4 dB
                                             MagnitudeCase{44100.0, -1.0f, 1, 2.4876556f},    // +7.916 dB
                                             MagnitudeCase{44100.0, -1.0f, 4096, 0.62487084f} // -4.084 dB
                                             ));

TEST (TiltDesign, PivotBinIsExactlyOne)
{
    // log10 (256 * 5.078125) is log10 (1300) itself, so the exponent is exactly 0.
    for (float slope : {-1.0f, 1.0f})
    {
        const auto m = designMagnitude (41600.0, slope);
        EXPECT_EQ (m[256], std::complex<float> (1.0f, 0.0f)) << "slope " << slope;
    }
}

TEST (TiltDesign, MagnitudeFillsEveryBinRealWithBinZeroEqualToBinOne)
{
    for (double sampleRate : {41600.0, 44100.0, 48000.0, 96000.0})
    {
        for (float slope : {-1.0f, 1.0f})
        {
            SCOPED_TRACE (::testing::Message() << sampleRate << " Hz, slope " << slope);
            const auto m = designMagnitude (sampleRate, slope);

            EXPECT_EQ (m[0], m[1]);

            int badBins = 0;
            for (std::size_t k = 0; k < static_cast<std::size_t> (kBins); ++k)
                if (m[k].imag() != 0.0f || !(m[k].real() > 0.0f) || !std::isfinite (m[k].real()))
                    ++badBins;
            EXPECT_EQ (badBins, 0) << "bins with a non-zero imaginary part or a non-positive real part";

            // The design owns N/2 + 1 bins and not one more.
            EXPECT_EQ (m[static_cast<std::size_t> (kBins)], kSentinel);
        }
    }
}

TEST (TiltDesign, MagnitudeFollowsTheSlopeInDbPerOctave)
{
    // 20 log10 g = s log2 (f / 1300) at f = k * sr / N, to float rounding.
    const double sampleRate = 48000.0;
    for (float slope : {-1.0f, 1.0f})
    {
        const auto m = designMagnitude (sampleRate, slope);
        double worst = 0.0;
        for (int k = 1; k < kBins; ++k)
        {
            const double f = k * sampleRate / kFftSize;
            const double want = slope * std::log2 (f / 1300.0);
            const double got = 20.0 * std::log10 (static_cast<double> (m[static_cast<std::size_t> (k)].real()));
            worst = std::max (worst, std::abs (got - want));
        }
        EXPECT_LT (worst, 1.0e-5) << "slope " << slope; // float rounding is ~5e-7 dB
    }
}

TEST (TiltDesign, RisingSlopeIsTheReciprocalOfTheFallingOne)
{
    const auto falling = designMagnitude (44100.0, -1.0f);
    const auto rising = designMagnitude (44100.0, +1.0f);
    for (std::size_t k = 0; k < static_cast<std::size_t> (kBins); ++k)
        ASSERT_NEAR (static_cast<double> (falling[k].real()) * static_cast<double> (rising[k].real()), 1.0, 4.0e-7)
            << "bin " << k;
}

TEST (TiltDesign, PivotArgumentMovesTheZeroDbPoint)
{
    // 41600 / 8192 * 512 = 2600 Hz: with the pivot there, bin 512 is exactly 1.
    const auto m = designMagnitude (41600.0, -1.0f, 2600.0);
    EXPECT_EQ (m[512].real(), 1.0f);
    EXPECT_FLOAT_EQ (m[256].real(), std::pow (10.0f, 1.0f / 20.0f)); // one octave below: +1 dB
}

TEST (TiltDesign, NoSampleRateWritesNothing)
{
    const double noRates[] = {0.0,
                              -0.0,
                              -44100.0,
                              -1.0e-300,
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};

    for (double sampleRate : noRates)
    {
        for (float slope : {-1.0f, 1.0f})
        {
            const auto m = designMagnitude (sampleRate, slope);
            int touched = 0;
            for (const auto& bin : m)
                if (bin != kSentinel)
                    ++touched;
            EXPECT_EQ (touched, 0) << "sample rate " << sampleRate << ", slope " << slope;
        }
    }
}

//==============================================================================
namespace
{
std::vector<float> indexRamp (int n)
{
    std::vector<float> v (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t> (i)] = static_cast<float> (i); // exact up to 2^24
    return v;
}

std::vector<float> rotated (const std::vector<float>& src, int shift)
{
    std::vector<float> dst (src.size(), -1.0f);
    rotateImpulse (dst.data(), src.data(), static_cast<int> (src.size()), shift);
    return dst;
}
} // namespace

TEST (TiltDesign, RotateImpulseCentresTheImpulseAtTheShift)
{
    const auto src = indexRamp (kFftSize);
    const auto dst = rotated (src, kShift);

    EXPECT_EQ (dst[3249], src[0]);    // the centre
    EXPECT_EQ (dst[3250], src[1]);    // positive time follows it
    EXPECT_EQ (dst[3248], src[8191]); // negative time precedes it
    EXPECT_EQ (dst[0], src[4943]);    // N - 3249
    EXPECT_EQ (dst[8191], src[4942]);

    for (int i = 0; i < kFftSize; ++i)
        ASSERT_EQ (dst[static_cast<std::size_t> (i)],
                   src[static_cast<std::size_t> ((i + kFftSize - kShift) % kFftSize)])
            << "index " << i;
}

TEST (TiltDesign, RotateImpulseByZeroAndByNIsACopy)
{
    const auto src = indexRamp (kFftSize);
    EXPECT_EQ (rotated (src, 0), src);
    EXPECT_EQ (rotated (src, kFftSize), src);
}

TEST (TiltDesign, RotateImpulseCopiesValuesUnchanged)
{
    // Bit patterns survive: -0, NaN, infinities and denormals are copied, not computed.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> src{-0.0f, nan, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::denorm_min(), 1.5f};
    const auto dst = rotated (src, 2); // dst[i] = src[(i + 3) mod 5]

    EXPECT_TRUE (std::isinf (dst[4]));
    EXPECT_EQ (dst[0], std::numeric_limits<float>::denorm_min());
    EXPECT_EQ (dst[1], 1.5f);
    EXPECT_EQ (dst[2], 0.0f);
    EXPECT_TRUE (std::signbit (dst[2]));
    EXPECT_TRUE (std::isnan (dst[3]));
}

//==============================================================================
TEST (TiltDesign, BesselI0)
{
    EXPECT_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (3.141), 5.4751838, 5.0e-8);
    EXPECT_EQ (besselI0 (-3.141), besselI0 (3.141)); // even in x

    // Twenty terms match the library's I0 far beyond float precision over the range the
    // window uses (0 .. beta), and for alpha up to 2.
    for (double x : {0.25, 1.0, 2.0, 3.141, 4.0, 6.282})
        EXPECT_NEAR (besselI0 (x) / std::cyl_bessel_i (0.0, x), 1.0, 1.0e-13) << "x = " << x;
}

TEST (TiltDesign, BesselI0IsTheTwentyTermSeries)
{
    // At a large argument the truncation shows: the sum stops at k = 19.
    const double x = 40.0;
    const double y = (x * 0.5) * (x * 0.5);
    double sum = 1.0, power = 1.0, factorial = 1.0;
    for (int k = 1; k <= 19; ++k)
    {
        power *= y;
        factorial *= k;
        sum += power / (factorial * factorial);
    }
    EXPECT_EQ (besselI0 (x), sum);
    EXPECT_LT (besselI0 (x), std::cyl_bessel_i (0.0, x) * 0.5);
}

//==============================================================================
TEST (TiltDesign, KaiserWindowShape)
{
    const auto w = makeKaiserWindow (kFirLength, 1.0);
    ASSERT_EQ (w.size(), static_cast<std::size_t> (kFirLength));

    const double end = 1.0 / besselI0 (3.141);
    EXPECT_EQ (w.front(), end);
    EXPECT_EQ (w.back(), end);
    EXPECT_FLOAT_EQ (static_cast<float> (end), 0.18264227f);

    for (std::size_t i = 0; i < w.size(); ++i)
        ASSERT_EQ (w[i], w[w.size() - 1 - i]) << "index " << i; // exactly symmetric about 3249.5

    // Even length: no sample on the centre, so no value reaches 1; the two middle ones are largest.
    double largest = 0.0;
    for (double v : w)
        largest = std::max (largest, v);
    EXPECT_LT (largest, 1.0);
    EXPECT_EQ (w[3249], largest);
    EXPECT_EQ (w[3250], largest);

    // Rising from the end to the middle.
    for (std::size_t i = 1; i <= 3249; ++i)
        ASSERT_GT (w[i], w[i - 1]) << "index " << i;
}

TEST (TiltDesign, KaiserWindowAlphaScalesBeta)
{
    const auto w = makeKaiserWindow (9, 2.0);
    ASSERT_EQ (w.size(), 9u);
    EXPECT_EQ (w[0], 1.0 / besselI0 (2.0 * 3.141));
    EXPECT_EQ (w[4], 1.0); // odd length: the centre sample is I0 (beta) / I0 (beta)

    const auto two = makeKaiserWindow (2, 1.0);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[0], 1.0 / besselI0 (3.141));
    EXPECT_EQ (two[1], two[0]);
}

TEST (TiltDesign, ApplyKaiserWindowWeightsAndTruncates)
{
    std::vector<float> x (static_cast<std::size_t> (kFftSize));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 1.0f + 0.001f * static_cast<float> (i % 997);
    // Whatever the tail holds, it becomes 0.
    x[6500] = std::numeric_limits<float>::quiet_NaN();
    x[6501] = std::numeric_limits<float>::infinity();
    x[8191] = -3.0f;

    const auto original = x;
    applyKaiserWindow (x.data(), kFftSize, kFirLength);

    const auto w = makeKaiserWindow (kFirLength, 1.0);
    for (std::size_t i = 0; i < static_cast<std::size_t> (kFirLength); ++i)
        ASSERT_EQ (x[i], static_cast<float> (w[i]) * original[i]) << "index " << i; // float product

    const float endWeight = static_cast<float> (1.0 / besselI0 (3.141));
    EXPECT_FLOAT_EQ (endWeight, 0.18264227f);
    EXPECT_EQ (x[0], endWeight * original[0]);
    EXPECT_EQ (x[6499], endWeight * original[6499]);

    // The largest weight is the float just below 1, not 1.
    const float middle = 0.99999994f;
    EXPECT_EQ (middle, std::nextafter (1.0f, 0.0f));
    EXPECT_EQ (static_cast<float> (w[3249]), middle);
    EXPECT_EQ (x[3249], middle * original[3249]);
    EXPECT_EQ (x[3250], middle * original[3250]);
    EXPECT_NE (x[3249], original[3249]);

    int nonZeroTail = 0;
    for (std::size_t i = static_cast<std::size_t> (kFirLength); i < x.size(); ++i)
        if (!(x[i] == 0.0f))
            ++nonZeroTail;
    EXPECT_EQ (nonZeroTail, 0);
}

TEST (TiltDesign, ApplyKaiserWindowOfAConstantIsSymmetric)
{
    std::vector<float> x (static_cast<std::size_t> (kFftSize), 1.0f);
    applyKaiserWindow (x.data(), kFftSize, kFirLength);
    for (std::size_t i = 0; i < static_cast<std::size_t> (kFirLength); ++i)
        ASSERT_EQ (x[i], x[static_cast<std::size_t> (kFirLength) - 1 - i]) << "index " << i;
}

TEST (TiltDesign, ApplyKaiserWindowWithLengthEqualToTotalLeavesNoTail)
{
    std::vector<float> x (16, 2.0f);
    applyKaiserWindow (x.data(), 16, 16);
    const auto w = makeKaiserWindow (16, 1.0);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ (x[i], static_cast<float> (w[i]) * 2.0f) << "index " << i;
}
