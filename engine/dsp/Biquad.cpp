// Pendar - second-order filter section with its own coefficient designer.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/Biquad.h"

#include <cmath>
#include <limits>

namespace
{
// 2*pi and pi written to fifteen significant digits, as the design specifies (not M_PI).
constexpr double twoPi15 = 6.28318530717958;
constexpr double pi15 = 3.14159265358979;

// The five raw coefficients and a0 of one design, before normalisation.
struct Raw
{
    double a0, b0, b1, b2, a1, a2;
};

// Cut rows are the boost rows with numerator and denominator exchanged.
inline Raw exchanged (const Raw& r) noexcept { return {r.b0, r.a0, r.a1, r.a2, r.b1, r.b2}; }
} // namespace

void Biquad::calculateCoefficients() noexcept
{
    // Types 10, 11 and anything outside 0..12 change nothing at all.
    if (type < lowShelfQ || type > highShelfQ || type == 10 || type == 11)
        return;

    if (type == fixedBandPass)
    {
        // The gain goes through single precision first.
        const double g = static_cast<double> (static_cast<float> (gainDb));
        const double gl = std::pow (10.0, g / 20.0);
        b0 = gl;
        b1 = 0.0;
        b2 = -gl;
        a1 = 0.5358;
        a2 = 0.2679 * 0.2679; // 0.07177041000000002
        s1 = 1.0;
        s2 = -1.0;
        return;
    }

    if (type == fixedLowPass)
    {
        const double gl = std::pow (10.0, -2.0);
        b0 = 0.865 * gl;
        b1 = 0.5993 * gl;
        b2 = 0.0539 * gl;
        a1 = -0.4834;
        a2 = -0.5145;
        return;
    }

    // Shared terms. Each is a pure function of the members, so only the ones a design uses are
    // evaluated (same values, fewer transcendental calls on the per-sample ramp path).
    const bool boost = gainDb >= 0.0; // a NaN selects the cut rows
    const double w = frequency * twoPi15 / sampleRate;

    Raw r{};

    switch (type)
    {
    case lowShelfQ:
    {
        const double A = std::pow (10.0, std::fabs (gainDb) / 20.0);
        const double sqrtA = std::sqrt (A);
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2,     1.0 + sqrtA * K / q + A * K2,
             2.0 * (A * K2 - 1.0), 1.0 - sqrtA * K / q + A * K2,
             2.0 * (K2 - 1.0),     1.0 - K / q + K2};
        if (!boost)
            r = exchanged (r);
        break;
    }

    case highShelf:
    {
        const double A = std::pow (10.0, std::fabs (gainDb) / 20.0);
        const double sqrt2A = std::sqrt (A + A);
        const double sqrt2 = std::sqrt (2.0);
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + sqrt2 * K + K2, A + sqrt2A * K + K2, 2.0 * (K2 - A),
             A - sqrt2A * K + K2,  2.0 * (K2 - 1.0),    1.0 - sqrt2 * K + K2};
        if (!boost)
            r = exchanged (r);
        break;
    }

    case peak:
    {
        const double A = std::pow (10.0, std::fabs (gainDb) / 20.0);
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2,     1.0 + A * K / q + K2, 2.0 * (K2 - 1.0),
             1.0 - A * K / q + K2, 2.0 * (K2 - 1.0),     1.0 - K / q + K2};
        if (!boost)
            r = exchanged (r);
        break;
    }

    case lowPass:
    {
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2, K2, 2.0 * K2, K2, 2.0 * (K2 - 1.0), 1.0 - K / q + K2};
        break;
    }

    case highPass:
    {
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2, 1.0, -2.0, 1.0, 2.0 * (K2 - 1.0), 1.0 - K / q + K2};
        break;
    }

    case bandPass:
    {
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2, K / q, 0.0, -(K / q), 2.0 * (K2 - 1.0), 1.0 - K / q + K2};
        break;
    }

    case notch:
    {
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + K / q + K2, 1.0 + K2, 2.0 * (K2 - 1.0), 1.0 + K2, 2.0 * (K2 - 1.0), 1.0 - K / q + K2};
        break;
    }

    case lowShelf:
    {
        const double A = std::pow (10.0, std::fabs (gainDb) / 20.0);
        const double sqrt2A = std::sqrt (A + A);
        const double sqrt2 = std::sqrt (2.0);
        const double K = std::tan (w / 2.0);
        const double K2 = K * K;
        r = {1.0 + sqrt2 * K + K2,      1.0 + sqrt2A * K + A * K2, 2.0 * (A * K2 - 1.0),
             1.0 - sqrt2A * K + A * K2, 2.0 * (K2 - 1.0),          1.0 - sqrt2 * K + K2};
        if (!boost)
            r = exchanged (r);
        break;
    }

    case highShelfQ:
    {
        // The low shelf at the mirrored frequency pi - w with z -> -z (b1 and a1 negated).
        const double A = std::pow (10.0, std::fabs (gainDb) / 20.0);
        const double sqrtA = std::sqrt (A);
        const double Kp = std::tan ((pi15 - w) / 2.0);
        const double Kp2 = Kp * Kp;
        r = {1.0 + Kp / q + Kp2,     1.0 + sqrtA * Kp / q + A * Kp2,
             -2.0 * (A * Kp2 - 1.0), 1.0 - sqrtA * Kp / q + A * Kp2,
             -2.0 * (Kp2 - 1.0),     1.0 - Kp / q + Kp2};
        if (!boost)
            r = exchanged (r);
        break;
    }

    default:
        return; // unreachable: 7, 8, 10, 11 and out-of-range values are handled above
    }

    const double norm = 1.0 / r.a0;
    b0 = r.b0 * norm;
    b1 = r.b1 * norm;
    b2 = r.b2 * norm;
    a1 = r.a1 * norm;
    a2 = r.a2 * norm;

    if (type == notch)
    {
        const double scale = std::ldexp (1.0, fractionBits); // 2^fractionBits, exact
        fixedB0 = roundToFixedPoint (scale * b0);
        fixedB1 = roundToFixedPoint (scale * b1);
        fixedB2 = roundToFixedPoint (scale * b2);
        fixedA1 = roundToFixedPoint (scale * a1);
        fixedA2 = roundToFixedPoint (scale * a2);
    }
}

void Biquad::setup (std::int32_t newType, double newFrequency, double newQ, double newGainDb,
                    double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    type = newType;
    q = newQ;
    frequency = newFrequency;

    if (newGainDb != gainDb) // true when either side is NaN
    {
        gainDb = newGainDb;
        calculateCoefficients();
    }
}

void Biquad::setGain (double newGainDb) noexcept
{
    if (newGainDb != gainDb)
    {
        gainDb = newGainDb;
        calculateCoefficients();
    }
}

void Biquad::setFrequency (double newFrequency) noexcept
{
    if (newFrequency != frequency)
    {
        frequency = newFrequency;
        calculateCoefficients();
    }
}

void Biquad::setSampleRate (double newSampleRate) noexcept
{
    if (isUsableSampleRate (newSampleRate))
        sampleRate = newSampleRate;

    calculateCoefficients();
}

double Biquad::decibelsToGain (float dB) noexcept { return std::pow (10.0, static_cast<double> (dB) / 20.0); }

std::int32_t Biquad::roundToFixedPoint (double product) noexcept
{
    const double rounded = product > 0.0 ? product + 0.5 : product - 0.5;

    // Truncation is defined only for results that fit; x86's cvttsd2si gives INT32_MIN otherwise.
    if (!(rounded > -2147483649.0 && rounded < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();

    return static_cast<std::int32_t> (rounded);
}
