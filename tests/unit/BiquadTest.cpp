// Pendar - tests of the filter section and its designer.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/Biquad.h"
#include "FilterTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using pendar_test::designed;
using pendar_test::expectIdentical;
using pendar_test::magnitudeAt;
using pendar_test::referenceStep;
using pendar_test::same;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares just the five double coefficients through the helper's same(); settings, state and
// fixed-point copies are not looked at, so tests that change settings on purpose can still demand
// unchanged coefficients.
void expectSameCoefficients (const Biquad& x, const Biquad& y)
{
    EXPECT_TRUE (same (x.b0, y.b0)) << x.b0 << " vs " << y.b0;
    EXPECT_TRUE (same (x.b1, y.b1)) << x.b1 << " vs " << y.b1;
    EXPECT_TRUE (same (x.b2, y.b2)) << x.b2 << " vs " << y.b2;
    EXPECT_TRUE (same (x.a1, y.a1)) << x.a1 << " vs " << y.a1;
    EXPECT_TRUE (same (x.a2, y.a2)) << x.a2 << " vs " << y.a2;
}

// A value no design produces, to see whether a coefficient was recalculated.
constexpr double sentinel = 42.125;

// H(z) at z = 1 (0 Hz) and at z = -1 (Nyquist), straight from the coefficients.
double gainAtDc (const Biquad& s) { return (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2); }
// Unlike gainAtDc this takes the absolute value itself; at z = -1 the odd-power terms change sign,
// so a pass-through section (b0 = 1, the rest 0) gives 1 / 1 = 1 at both ends.
double gainAtNyquist (const Biquad& s) { return std::fabs ((s.b0 - s.b1 + s.b2) / (1.0 - s.a1 + s.a2)); }
} // namespace

// A default section is a pass-through: with b0 = 1 and every other coefficient 0, H(z) = 1, and
// its 22050 Hz frequency is exactly half the 44100 Hz rate.
TEST (Biquad, ConstructorGivesTheDocumentedStartValues)
{
    const Biquad s;
    EXPECT_EQ (s.fractionBits, 20);
    EXPECT_EQ (s.type, Biquad::lowPass);
    // The enumerator is also checked as a raw number, so the stored type keeps the numeric value
    // 3.
    EXPECT_EQ (s.type, 3);
    EXPECT_EQ (s.b0, 1.0);
    EXPECT_EQ (s.b1, 0.0);
    EXPECT_EQ (s.b2, 0.0);
    EXPECT_EQ (s.outputGain, 1.0);
    EXPECT_EQ (s.a1, 0.0);
    EXPECT_EQ (s.a2, 0.0);
    EXPECT_EQ (s.fixedB0, 0);
    EXPECT_EQ (s.fixedB1, 0);
    EXPECT_EQ (s.fixedB2, 0);
    EXPECT_EQ (s.fixedA1, 0);
    EXPECT_EQ (s.fixedA2, 0);
    EXPECT_EQ (s.frequency, 22050.0);
    EXPECT_EQ (s.sampleRate, 44100.0);
    EXPECT_EQ (s.q, 0.5);
    EXPECT_EQ (s.gainDb, 0.0);
    EXPECT_EQ (s.s1, 0.0);
    EXPECT_EQ (s.s2, 0.0);
}

// The numbering has gaps: 10 and 11 are unused and highShelfQ is 12, which is why the unknown-type
// test can use 10, 11 and 13.
TEST (Biquad, TypeNumbersAreStable)
{
    EXPECT_EQ (Biquad::lowShelfQ, 0);
    EXPECT_EQ (Biquad::highShelf, 1);
    EXPECT_EQ (Biquad::peak, 2);
    EXPECT_EQ (Biquad::lowPass, 3);
    EXPECT_EQ (Biquad::highPass, 4);
    EXPECT_EQ (Biquad::bandPass, 5);
    EXPECT_EQ (Biquad::notch, 6);
    EXPECT_EQ (Biquad::fixedBandPass, 7);
    EXPECT_EQ (Biquad::fixedLowPass, 8);
    EXPECT_EQ (Biquad::lowShelf, 9);
    EXPECT_EQ (Biquad::highShelfQ, 12);
}

TEST (Biquad, NewSectionPassesTheSignalUnchanged)
{
    Biquad s;
    const std::vector<float> x = pendar_test::makeSine (997.0, 44100.0, 2000);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const float in = x[i] * 0.5f + 0.25f; // never near 0, where the 1e-18 would show
        // Exact equality: a fresh section must return each sample bit for bit, not just
        // approximately.
        EXPECT_EQ (referenceStep (s, in), in) << "sample " << i;
    }
}

// Reference values for 1 kHz, Q 0.7, +6 dB at 48 kHz, each checked to six decimal places.
TEST (Biquad, LowShelfQMatchesReferenceCoefficients)
{
    Biquad s;
    s.setup (Biquad::lowShelfQ, 1000.0, 0.7, 6.0, 48000.0);
    EXPECT_NEAR (s.b0, 1.039076, 1e-6);
    EXPECT_NEAR (s.b1, -1.805997, 1e-6);
    EXPECT_NEAR (s.b2, 0.798148, 1e-6);
    EXPECT_NEAR (s.a1, -1.813785, 1e-6);
    EXPECT_NEAR (s.a2, 0.829436, 1e-6);
}

TEST (Biquad, HighShelfQMatchesReferenceCoefficients)
{
    Biquad s;
    s.setup (Biquad::highShelfQ, 1000.0, 0.7, 6.0, 48000.0);
    EXPECT_NEAR (s.b0, 1.941672, 1e-6);
    EXPECT_NEAR (s.b1, -3.626766, 1e-6);
    EXPECT_NEAR (s.b2, 1.700744, 1e-6);
    // a1 and a2 equal those of the low shelf test above: for this boost both shelves share their
    // poles and differ only in the numerator.
    EXPECT_NEAR (s.a1, -1.813785, 1e-6);
    EXPECT_NEAR (s.a2, 0.829436, 1e-6);
}

TEST (Biquad, DesignUsesPiWrittenToFifteenDigits)
{
    // b0 of a low pass is K^2 / a0 with K = tan(w / 2); w must use 6.28318530717958, not 2*pi.
    Biquad s = designed (Biquad::lowPass, 1000.0, 0.7, 0.0, 48000.0);
    // Worked numbers: w is about 0.1309, K about 0.06554, K2 about 0.004295 and norm about 0.9108,
    // so b0 is about 0.00391; EXPECT_EQ demands that the design reach the identical double by the
    // same steps.
    const double w = 1000.0 * 6.28318530717958 / 48000.0;
    const double K = std::tan (w / 2.0);
    const double K2 = K * K;
    const double norm = 1.0 / (1.0 + K / 0.7 + K2);
    EXPECT_EQ (s.b0, K2 * norm);
    EXPECT_EQ (s.a1, 2.0 * (K2 - 1.0) * norm);

    Biquad h = designed (Biquad::highShelfQ, 3000.0, 0.5, 0.0, 48000.0);
    const double wh = 3000.0 * 6.28318530717958 / 48000.0;
    // The high shelf with Q mirrors the frequency: at 3 kHz w is about pi/8, so Kp = tan((pi - w)
    // / 2) is about 5.03, and with 0 dB the expected a2 comes from the boost row.
    const double Kp = std::tan ((3.14159265358979 - wh) / 2.0);
    const double Kp2 = Kp * Kp;
    EXPECT_EQ (h.a2, (1.0 - Kp / 0.5 + Kp2) * (1.0 / (1.0 + Kp / 0.5 + Kp2)));
}

// Design inputs without a gain; each test supplies its own gain.
struct FlatCase
{
    std::int32_t type;
    double frequency, q, sampleRate;
};

TEST (Biquad, ZeroDecibelsGivesAFlatResponse)
{
    const FlatCase cases[] = {
        {Biquad::lowShelfQ, 150.0, 0.35, 44100.0},  {Biquad::lowShelfQ, 1000.0, 0.7, 48000.0},
        {Biquad::highShelf, 4500.0, 0.5, 44100.0},  {Biquad::highShelf, 200.0, 2.0, 96000.0},
        {Biquad::peak, 1000.0, 1.0, 48000.0},       {Biquad::peak, 12000.0, 4.0, 44100.0},
        {Biquad::lowShelf, 300.0, 0.5, 48000.0},    {Biquad::lowShelf, 8000.0, 0.5, 192000.0},
        {Biquad::highShelfQ, 4500.0, 0.5, 44100.0}, {Biquad::highShelfQ, 1000.0, 0.7, 48000.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "type " << c.type << " at " << c.frequency << " Hz, q " << c.q << ", "
                                           << c.sampleRate << " Hz");
        // A fresh section given 0 dB by setup keeps its pass-through coefficients without
        // designing (see the setup test further down), so a 5 dB design comes first to make
        // setGain (0.0) do a real calculation.
        Biquad s;
        s.setup (c.type, c.frequency, c.q, 5.0, c.sampleRate); // a real design first ...
        s.setGain (0.0);                                       // ... then 0 dB recalculates

        EXPECT_DOUBLE_EQ (s.b0, 1.0); // x * (1/x): within a few ulps of 1
        // With numerator equal to denominator term by term and b0 at 1, H(z) is 1 everywhere; the
        // grid check then confirms |H| = 1 to within 1e-12.
        EXPECT_EQ (s.b1, s.a1);
        EXPECT_EQ (s.b2, s.a2);

        for (double f : pendar_test::frequencyGrid (c.sampleRate))
            EXPECT_NEAR (magnitudeAt (s, f, c.sampleRate), 1.0, 1e-12) << f << " Hz";
    }
}

// Boost and cut of one size must cancel: for 6 dB, a boost of about 1.995 times a cut of about
// 0.501 gives 1 at every grid frequency, to within 1e-9.
TEST (Biquad, CutIsTheReciprocalOfBoost)
{
    const FlatCase cases[] = {
        {Biquad::lowShelfQ, 150.0, 0.35, 44100.0},  {Biquad::highShelf, 4500.0, 0.7, 48000.0},
        {Biquad::peak, 1000.0, 2.0, 48000.0},       {Biquad::lowShelf, 250.0, 0.5, 96000.0},
        {Biquad::highShelfQ, 4500.0, 0.5, 44100.0},
    };
    const double gains[] = {0.5, 3.0, 6.0, 12.5, 24.0};

    for (const auto& c : cases)
        for (double g : gains)
        {
            SCOPED_TRACE (::testing::Message() << "type " << c.type << ", " << g << " dB");
            const Biquad up = designed (c.type, c.frequency, c.q, g, c.sampleRate);
            const Biquad down = designed (c.type, c.frequency, c.q, -g, c.sampleRate);

            for (double f : pendar_test::frequencyGrid (c.sampleRate))
                EXPECT_NEAR (magnitudeAt (up, f, c.sampleRate) * magnitudeAt (down, f, c.sampleRate), 1.0, 1e-9)
                    << f << " Hz";
        }
}

TEST (Biquad, NanGainSelectsTheCutRows)
{
    // With A = NaN every cut row divides by a NaN a0: all five coefficients are NaN.
    const Biquad s = designed (Biquad::lowShelfQ, 1000.0, 0.7, kNaN, 48000.0);
    EXPECT_TRUE (std::isnan (s.b0));
    EXPECT_TRUE (std::isnan (s.a2));

    // Negative zero is "0 dB or more": the boost row, flat.
    const Biquad z = designed (Biquad::highShelfQ, 1000.0, 0.7, -0.0, 48000.0);
    // Equal numerator and denominator terms mean a flat response, so -0.0 was treated as zero and
    // not as a cut.
    EXPECT_EQ (z.b1, z.a1);
    EXPECT_EQ (z.b2, z.a2);
}

// Expected magnitudes at 0 Hz, at Nyquist and at the design frequency; a negative atCentre marks a
// row without a centre check.
struct ShapeCase
{
    std::int32_t type;
    double gainDb, q;
    double atDc, atNyquist, atCentre; // expected |H|
};

TEST (Biquad, EachDesignHasItsShape)
{
    // For 9 dB, A is about 2.818 and its reciprocal a about 0.3548.
    const double A = std::pow (10.0, 9.0 / 20.0);
    const double a = 1.0 / A;
    // At the design frequency the low and high pass give |H| = Q, so Q 0.7071 gives 0.7071; the
    // band pass reaches 1 and the notch 0 there, while the shelves carry -1 because their centre
    // is not checked.
    const ShapeCase cases[] = {
        {Biquad::lowShelfQ, 9.0, 0.7, A, 1.0, -1.0},
        {Biquad::lowShelfQ, -9.0, 0.7, a, 1.0, -1.0},
        {Biquad::highShelf, 9.0, 0.7, 1.0, A, -1.0},
        {Biquad::highShelf, -9.0, 0.7, 1.0, a, -1.0},
        {Biquad::peak, 9.0, 2.0, 1.0, 1.0, A},
        {Biquad::peak, -9.0, 2.0, 1.0, 1.0, a},
        {Biquad::lowPass, 0.0, 0.7071, 1.0, 0.0, 0.7071},
        {Biquad::highPass, 0.0, 0.7071, 0.0, 1.0, 0.7071},
        {Biquad::bandPass, 0.0, 3.0, 0.0, 0.0, 1.0},
        {Biquad::notch, 0.0, 3.0, 1.0, 1.0, 0.0},
        {Biquad::lowShelf, 9.0, 0.7, A, 1.0, -1.0},
        {Biquad::lowShelf, -9.0, 0.7, a, 1.0, -1.0},
        {Biquad::highShelfQ, 9.0, 0.5, 1.0, A, -1.0},
        {Biquad::highShelfQ, -9.0, 0.5, 1.0, a, -1.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "type " << c.type << ", " << c.gainDb << " dB");
        const Biquad s = designed (c.type, 2000.0, c.q, c.gainDb, 48000.0);
        // gainAtDc returns the signed ratio, so its absolute value is taken here to compare with a
        // magnitude.
        EXPECT_NEAR (std::fabs (gainAtDc (s)), c.atDc, 1e-9);
        EXPECT_NEAR (gainAtNyquist (s), c.atNyquist, 1e-9);
        if (c.atCentre >= 0.0)
        {
            EXPECT_NEAR (magnitudeAt (s, 2000.0, 48000.0), c.atCentre, 1e-9);
        }
    }
}

// The state is set to other values first, so the 1 and -1 checked below can only come from the
// calculation.
TEST (Biquad, FixedBandPassStoresItsValuesAndSetsTheState)
{
    Biquad s;
    s.s1 = 0.3;
    s.s2 = 0.7;
    s.setup (Biquad::fixedBandPass, 1234.0, 3.0, 1.0, 48000.0);
    s.setGain (0.0);
    EXPECT_EQ (s.b0, 1.0);
    EXPECT_EQ (s.b1, 0.0);
    EXPECT_EQ (s.b2, -1.0);
    // a1 = 2 * 0.2679 and a2 = 0.2679 squared, so the denominator 1 + a1 z^-1 + a2 z^-2 is (1 +
    // 0.2679 z^-1) squared, a double pole at -0.2679; the odd-looking a2 literal is that product
    // in double.
    EXPECT_EQ (s.a1, 0.5358);
    EXPECT_EQ (s.a2, 0.07177041000000002);
    EXPECT_EQ (s.a2, 0.2679 * 0.2679);
    EXPECT_EQ (s.s1, 1.0);
    EXPECT_EQ (s.s2, -1.0);

    // Each calculation sets the state again.
    referenceStep (s, 0.5f);
    referenceStep (s, -0.25f);
    ASSERT_NE (s.s1, 1.0);
    s.calculateCoefficients();
    EXPECT_EQ (s.s1, 1.0);
    EXPECT_EQ (s.s2, -1.0);

    // The gain goes through single precision; frequency, q and sample rate play no part.
    s.setGain (0.1);
    // 0.1f is not exactly 0.1 once widened, so g differs in its last bits from a gain computed
    // from 0.1 in double; exact equality shows the gain goes through the float.
    const double g = std::pow (10.0, static_cast<double> (0.1f) / 20.0);
    EXPECT_EQ (s.b0, g);
    EXPECT_EQ (s.b2, -g);
    const Biquad before = s;
    s.setFrequency (17.0);
    s.setSampleRate (96000.0);
    s.q = 0.01;
    s.calculateCoefficients();
    expectSameCoefficients (s, before);
    EXPECT_EQ (s.fixedB0, 0); // no fixed-point copies outside type 6
}

TEST (Biquad, FixedLowPassStoresItsValuesAndLeavesTheState)
{
    Biquad s;
    s.s1 = 0.3;
    s.s2 = -0.7;
    s.setup (Biquad::fixedLowPass, 1234.0, 3.0, -7.0, 48000.0);
    // The numerator is a fixed set scaled by 0.01, and the -7 dB passed to setup does not appear
    // in it; from these values the gain at 0 Hz is 0.015182 / 0.0021, about 7.23.
    EXPECT_EQ (s.b0, 0.865 * 0.01);
    EXPECT_EQ (s.b1, 0.5993 * 0.01);
    EXPECT_EQ (s.b2, 0.0539 * 0.01);
    EXPECT_EQ (s.a1, -0.4834);
    EXPECT_EQ (s.a2, -0.5145);
    // Unlike the fixed band pass, this type keeps the state it had before setup.
    EXPECT_EQ (s.s1, 0.3);
    EXPECT_EQ (s.s2, -0.7);
    EXPECT_EQ (s.fixedB0, 0);
}

TEST (Biquad, UnknownTypesChangeNothing)
{
    // None of these numbers names a design, the most negative int32 included.
    for (std::int32_t t : {10, 11, 13, -1, 100, std::numeric_limits<std::int32_t>::min()})
    {
        SCOPED_TRACE (::testing::Message() << "type " << t);
        Biquad s;
        s.setup (Biquad::notch, 3000.0, 2.0, 1.0, 48000.0); // coefficients and fixed copies
        s.s1 = 0.125;
        s.s2 = -0.25;
        // The notch leaves non-zero fixed-point copies, so any reset of them by the unknown type
        // would show.
        ASSERT_NE (s.fixedB0, 0);

        s.type = t;
        const Biquad before = s;
        s.calculateCoefficients();
        expectIdentical (s, before);

        // The setters store their values but the calculation still changes nothing.
        s.setGain (-9.0);
        s.setFrequency (100.0);
        s.setSampleRate (96000.0);
        expectSameCoefficients (s, before);
        EXPECT_EQ (s.fixedB0, before.fixedB0);
        EXPECT_EQ (s.fixedA2, before.fixedA2);
        EXPECT_EQ (s.s1, 0.125);
        EXPECT_EQ (s.s2, -0.25);
        EXPECT_EQ (s.gainDb, -9.0);
        EXPECT_EQ (s.frequency, 100.0);
        EXPECT_EQ (s.sampleRate, 96000.0);
    }
}

struct RateCase
{
    double rate;
    bool stored;
};

TEST (Biquad, SetSampleRateStoresOnlyFiniteRatesFromOneHertzAndAlwaysRecalculates)
{
    // The boundary is 1 Hz itself: 1.0 is stored and the double just below it is not, and zero of
    // either sign, negative, infinite, NaN and tiny rates are all refused.
    const RateCase cases[] = {
        {0.0, false},     {-0.0, false},   {-44100.0, false}, {-kInf, false},
        {kInf, false},    {kNaN, false},   {1.0e-40, false},  {std::nextafter (1.0, 0.0), false},
        {1.0, true},      {44100.0, true}, {96000.0, true},   {384000.0, true},
        {768000.0, true}, {1.0e9, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "rate " << c.rate);
        Biquad s;
        s.setup (Biquad::lowShelfQ, 1000.0, 0.7, 6.0, 48000.0);
        s.s1 = 0.5;
        s.s2 = -0.5;
        // Overwriting all five with the sentinel makes the comparison below prove a recalculation
        // took place, even when the rate is refused and the old 48 kHz is used again.
        s.b0 = s.b1 = s.b2 = s.a1 = s.a2 = sentinel;

        s.setSampleRate (c.rate);

        const double expectedRate = c.stored ? c.rate : 48000.0;
        EXPECT_EQ (s.sampleRate, expectedRate);
        expectSameCoefficients (s, designed (Biquad::lowShelfQ, 1000.0, 0.7, 6.0, expectedRate));
        EXPECT_EQ (s.s1, 0.5); // the state is kept
        EXPECT_EQ (s.s2, -0.5);
    }
}

TEST (Biquad, SetGainComparesBeforeRecalculating)
{
    Biquad s;
    s.setup (Biquad::lowShelfQ, 1000.0, 0.7, 6.0, 48000.0);
    s.b0 = sentinel;
    // The unchanged 6 dB skips the calculation, so the planted sentinel survives.
    s.setGain (6.0);
    EXPECT_EQ (s.b0, sentinel); // same value: nothing recalculated

    s.setGain (-3.0);
    EXPECT_EQ (s.gainDb, -3.0);
    expectSameCoefficients (s, designed (Biquad::lowShelfQ, 1000.0, 0.7, -3.0, 48000.0));

    // A NaN is stored and recalculated, and is different from the stored NaN next time too.
    s.b0 = sentinel;
    // NaN compares unequal to everything, itself included, so setGain's comparison always lets a
    // NaN through and every NaN call recalculates, here to NaN coefficients.
    s.setGain (kNaN);
    EXPECT_TRUE (std::isnan (s.gainDb));
    EXPECT_TRUE (std::isnan (s.b0));
    s.b0 = sentinel;
    s.setGain (kNaN);
    EXPECT_TRUE (std::isnan (s.b0));

    // Back from a NaN to a number recalculates as well.
    s.setGain (2.0);
    expectSameCoefficients (s, designed (Biquad::lowShelfQ, 1000.0, 0.7, 2.0, 48000.0));
}

TEST (Biquad, SetFrequencyComparesBeforeRecalculating)
{
    Biquad s;
    s.setup (Biquad::highShelfQ, 4500.0, 0.5, 3.0, 44100.0);
    s.s1 = 0.25;
    s.s2 = 0.5;
    s.a2 = sentinel;
    // Same frequency: no calculation, so the sentinel in a2 stays.
    s.setFrequency (4500.0);
    EXPECT_EQ (s.a2, sentinel);

    s.setFrequency (5000.0);
    EXPECT_EQ (s.frequency, 5000.0);
    expectSameCoefficients (s, designed (Biquad::highShelfQ, 5000.0, 0.5, 3.0, 44100.0));
    EXPECT_EQ (s.s1, 0.25); // the state is kept
    EXPECT_EQ (s.s2, 0.5);

    s.a2 = sentinel;
    // As with the gain, a NaN frequency is stored and recalculated each time, because NaN never
    // compares equal.
    s.setFrequency (kNaN);
    EXPECT_TRUE (std::isnan (s.frequency));
    EXPECT_TRUE (std::isnan (s.a2));
    s.a2 = sentinel;
    s.setFrequency (kNaN);
    EXPECT_TRUE (std::isnan (s.a2));
}

TEST (Biquad, SetupWithAnUnchangedGainStoresButDoesNotRecalculate)
{
    Biquad s;
    s.setup (Biquad::lowShelfQ, 150.0, 0.35, 3.0, 44100.0);
    const Biquad before = s;

    // setup stores every argument but designs only when the gain differs; the rate of 0 is kept as
    // given, while setSampleRate would refuse it.
    s.setup (Biquad::highShelfQ, 4500.0, 0.5, 3.0, 0.0); // same gain; rate 0 stored unchecked
    EXPECT_EQ (s.type, Biquad::highShelfQ);
    EXPECT_EQ (s.frequency, 4500.0);
    EXPECT_EQ (s.q, 0.5);
    EXPECT_EQ (s.sampleRate, 0.0);
    expectSameCoefficients (s, before);

    // The next calculation, from any setter, uses what setup stored.
    s.setup (Biquad::highShelfQ, 4500.0, 0.5, 3.0, 48000.0);
    // The second setup again skipped the calculation; the changed frequency then designs with the
    // type, q, gain and 48 kHz rate that setup stored.
    s.setFrequency (4000.0);
    expectSameCoefficients (s, designed (Biquad::highShelfQ, 4000.0, 0.5, 3.0, 48000.0));

    // A fresh section with a 0 dB setup keeps its pass-through coefficients.
    Biquad fresh;
    fresh.setup (Biquad::lowShelfQ, 150.0, 0.35, 0.0, 44100.0);
    EXPECT_EQ (fresh.b0, 1.0);
    EXPECT_EQ (fresh.b1, 0.0);
    EXPECT_EQ (fresh.a1, 0.0);
}

TEST (Biquad, FixedPointRoundingIsHalfAwayFromZero)
{
    constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
    // 1048576 is 2^20, so this is 0.5 at the default 20 fraction bits, exactly 524288.
    EXPECT_EQ (Biquad::roundToFixedPoint (1048576.0 * 0.5), 524288);
    EXPECT_EQ (Biquad::roundToFixedPoint (2.5), 3);
    EXPECT_EQ (Biquad::roundToFixedPoint (-2.5), -3);
    EXPECT_EQ (Biquad::roundToFixedPoint (0.0), 0);
    EXPECT_EQ (Biquad::roundToFixedPoint (-0.0), 0);
    EXPECT_EQ (Biquad::roundToFixedPoint (0.5), 1);
    EXPECT_EQ (Biquad::roundToFixedPoint (-0.5), -1);
    EXPECT_EQ (Biquad::roundToFixedPoint (2.4999), 2);
    EXPECT_EQ (Biquad::roundToFixedPoint (-2.4999), -2);
    EXPECT_EQ (Biquad::roundToFixedPoint (2147483647.4), 2147483647);
    EXPECT_EQ (Biquad::roundToFixedPoint (-2147483648.4), int32Min);
    // Outside the int32 range: x86's truncating conversion result, no undefined behaviour.
    EXPECT_EQ (Biquad::roundToFixedPoint (2147483647.5), int32Min);
    EXPECT_EQ (Biquad::roundToFixedPoint (1.0e12), int32Min);
    EXPECT_EQ (Biquad::roundToFixedPoint (-1.0e12), int32Min);
    EXPECT_EQ (Biquad::roundToFixedPoint (kNaN), int32Min);
    EXPECT_EQ (Biquad::roundToFixedPoint (kInf), int32Min);
}

TEST (Biquad, NotchWritesFixedPointCopies)
{
    Biquad s;
    s.setup (Biquad::notch, 3000.0, 2.0, 1.0, 48000.0);
    // The scale 2^20 matches the default fractionBits of 20; std::lround also rounds halves away
    // from zero, so it gives the same integers as roundToFixedPoint here.
    const double S = 1048576.0;
    EXPECT_EQ (s.fixedB0, static_cast<std::int32_t> (std::lround (S * s.b0)));
    EXPECT_EQ (s.fixedB1, static_cast<std::int32_t> (std::lround (S * s.b1)));
    EXPECT_EQ (s.fixedB2, static_cast<std::int32_t> (std::lround (S * s.b2)));
    EXPECT_EQ (s.fixedA1, static_cast<std::int32_t> (std::lround (S * s.a1)));
    EXPECT_EQ (s.fixedA2, static_cast<std::int32_t> (std::lround (S * s.a2)));
    // The notch numerator is symmetric and shares its middle term with the denominator, so after
    // scaling b2 still matches b0 and a1 matches b1.
    EXPECT_EQ (s.fixedB2, s.fixedB0);
    EXPECT_EQ (s.fixedA1, s.fixedB1);
    // At 3 kHz and 48 kHz w is about pi/8 with a positive cosine, so b0 is positive and the middle
    // term negative.
    EXPECT_GT (s.fixedB0, 0);
    EXPECT_LT (s.fixedB1, 0);

    // fractionBits sets the scale. At 0 Hz the notch is exactly 1, -2, 1 / -2, 1, so with
    // S = 1/2 the products are +/-0.5 and -1 and with S = 1/4 they are 0.25 and -0.5.
    Biquad d;
    d.fractionBits = -1;
    d.setup (Biquad::notch, 0.0, 2.0, 1.0, 48000.0);
    ASSERT_EQ (d.b0, 1.0);
    ASSERT_EQ (d.b1, -2.0);
    EXPECT_EQ (d.fixedB0, 1);  // 0.5 -> 1
    EXPECT_EQ (d.fixedB1, -1); // -1 -> -1
    EXPECT_EQ (d.fixedA2, 1);
    d.fractionBits = -2;
    // fractionBits is read at each calculation, so the new scale takes effect without another
    // setup.
    d.calculateCoefficients();
    EXPECT_EQ (d.fixedB0, 0);  // 0.25 -> 0
    EXPECT_EQ (d.fixedB1, -1); // -0.5 -> -1
    EXPECT_EQ (d.fixedA1, -1);

    // Other types leave the copies alone.
    const std::int32_t kept = s.fixedB0;
    // The gain changes from 1 to 4 dB, so this setup does design a low pass, yet the copies
    // written by the notch stay.
    s.setup (Biquad::lowPass, 3000.0, 2.0, 4.0, 48000.0);
    EXPECT_EQ (s.fixedB0, kept);
}

TEST (Biquad, DecibelsToGainIsInDoublePrecisionFromTheFloat)
{
    // The float argument is widened and 10^(dB/20) is computed in double: 6 dB gives 10^0.3, about
    // 1.99526, and -20 dB gives exactly pow (10, -1).
    EXPECT_EQ (Biquad::decibelsToGain (0.0f), 1.0);
    EXPECT_EQ (Biquad::decibelsToGain (6.0f), std::pow (10.0, 0.3));
    EXPECT_NEAR (Biquad::decibelsToGain (6.0f), 1.9952623149688795, 1e-15);
    EXPECT_EQ (Biquad::decibelsToGain (-20.0f), std::pow (10.0, -1.0));
    EXPECT_EQ (Biquad::decibelsToGain (0.1f), std::pow (10.0, static_cast<double> (0.1f) / 20.0));
    // Minus infinity decibels gives 10 to the minus infinity, which is exactly 0.
    EXPECT_EQ (Biquad::decibelsToGain (-std::numeric_limits<float>::infinity()), 0.0);
}

TEST (Biquad, MeasuredSineMagnitudeMatchesTheCoefficients)
{
    const double sr = 48000.0;
    const Biquad designs[] = {
        designed (Biquad::lowShelfQ, 1000.0, 0.7, 6.0, sr),
        designed (Biquad::highShelfQ, 4500.0, 0.5, -4.0, sr),
        designed (Biquad::peak, 2000.0, 2.0, 9.0, sr),
        designed (Biquad::lowShelfQ, 150.0, 0.35, -12.0, sr),
    };

    for (const Biquad& d : designs)
        for (double f : {50.0, 150.0, 1000.0, 2000.0, 4500.0, 15000.0})
        {
            SCOPED_TRACE (::testing::Message() << "type " << d.type << " " << d.gainDb << " dB, probe " << f << " Hz");
            // Each probe filters with its own copy of the design, so no state carries over from
            // the previous probe.
            Biquad s = d;
            std::vector<float> y = pendar_test::makeSine (f, sr, 96000);
            for (float& v : y)
                v = referenceStep (s, v);

            // Skip the first second (transient), measure over the next, a whole number of periods.
            const double measured = pendar_test::measureSineAmplitude (y, f, sr, 48000, 48000);
            const double expected = magnitudeAt (d, f, sr);
            EXPECT_NEAR (measured / expected, 1.0, 1e-6) << measured << " vs " << expected;
        }
}
