// Pendar - shared helpers for the filter-section and shelving-stage tests.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pendar_test
{
constexpr double pi = 3.14159265358979323846;

/** The per-sample step of the design, written out independently of the stage, for references. */
inline float referenceStep (Biquad& s, float in)
{
    const double x = static_cast<double> (in);
    const double y = ((x * s.outputGain) * s.b0 + s.s1) + 1e-18;
    s.s1 = (x * s.b1 + s.s2) - y * s.a1;
    s.s2 = x * s.b2 - y * s.a2;
    return static_cast<float> (y);
}

/** |H(e^jw)| at frequencyHz from the section's own coefficients (b0 with outputGain). */
inline double magnitudeAt (const Biquad& s, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * pi * frequencyHz / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = s.outputGain * s.b0 + s.b1 * z1 + s.b2 * z2;
    const std::complex<double> den = 1.0 + s.a1 * z1 + s.a2 * z2;
    return std::abs (num / den);
}

/** A float sine of amplitude 1. */
inline std::vector<float> makeSine (double frequencyHz, double sampleRate, std::size_t length)
{
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (std::sin (2.0 * pi * frequencyHz * static_cast<double> (i) / sampleRate));
    return x;
}

/** Amplitude of the component at frequencyHz in y[start .. start + count), by projection on
    sine and cosine; exact for a steady sine when count spans whole periods. */
inline double measureSineAmplitude (const std::vector<float>& y, double frequencyHz, double sampleRate,
                                    std::size_t start, std::size_t count)
{
    double sinSum = 0.0, cosSum = 0.0;
    for (std::size_t i = start; i < start + count; ++i)
    {
        const double phase = 2.0 * pi * frequencyHz * static_cast<double> (i) / sampleRate;
        sinSum += static_cast<double> (y[i]) * std::sin (phase);
        cosSum += static_cast<double> (y[i]) * std::cos (phase);
    }
    const double scale = 2.0 / static_cast<double> (count);
    return std::hypot (sinSum * scale, cosSum * scale);
}

/** A log-spaced grid of test frequencies from 10 Hz to just below Nyquist. */
inline std::vector<double> frequencyGrid (double sampleRate, int points = 64)
{
    std::vector<double> f;
    const double lo = std::log (10.0), hi = std::log (0.499 * sampleRate);
    for (int i = 0; i < points; ++i)
        f.push_back (std::exp (lo + (hi - lo) * i / (points - 1)));
    return f;
}

/** Value equality in which a NaN equals a NaN. */
inline bool same (double a, double b) { return (std::isnan (a) && std::isnan (b)) || a == b; }

/** A freshly constructed section designed with the given values. */
inline Biquad designed (std::int32_t type, double frequency, double q, double gainDb, double sampleRate)
{
    Biquad s;
    s.type = type;
    s.frequency = frequency;
    s.q = q;
    s.gainDb = gainDb;
    s.sampleRate = sampleRate;
    s.calculateCoefficients();
    return s;
}

/** Every member alike, for "nothing changed" checks. */
inline void expectIdentical (const Biquad& x, const Biquad& y)
{
    EXPECT_EQ (x.fractionBits, y.fractionBits);
    EXPECT_EQ (x.type, y.type);
    EXPECT_TRUE (same (x.b0, y.b0));
    EXPECT_TRUE (same (x.b1, y.b1));
    EXPECT_TRUE (same (x.b2, y.b2));
    EXPECT_TRUE (same (x.outputGain, y.outputGain));
    EXPECT_TRUE (same (x.a1, y.a1));
    EXPECT_TRUE (same (x.a2, y.a2));
    EXPECT_EQ (x.fixedB0, y.fixedB0);
    EXPECT_EQ (x.fixedB1, y.fixedB1);
    EXPECT_EQ (x.fixedB2, y.fixedB2);
    EXPECT_EQ (x.fixedA1, y.fixedA1);
    EXPECT_EQ (x.fixedA2, y.fixedA2);
    EXPECT_TRUE (same (x.frequency, y.frequency));
    EXPECT_TRUE (same (x.sampleRate, y.sampleRate));
    EXPECT_TRUE (same (x.q, y.q));
    EXPECT_TRUE (same (x.gainDb, y.gainDb));
    EXPECT_TRUE (same (x.s1, y.s1));
    EXPECT_TRUE (same (x.s2, y.s2));
}

} // namespace pendar_test
