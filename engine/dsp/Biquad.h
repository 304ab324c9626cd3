// Pendar - second-order filter section with its own coefficient designer.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <limits>

/**
    One second-order recursive section and its designer.

    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2); s1 and s2 are the two state words of
    the transposed direct form II realisation, advanced by the shelving stage's per-sample step. A plain class: the
   stage reads and writes the data members directly.

    Recalculating the coefficients never touches s1/s2, except in the type-7 design, which sets them.
*/
class Biquad
{
public:
    /** Design numbers stored in `type`. 10 and 11 (and anything below 0 or above 12) design nothing. */
    enum Type : std::int32_t
    {
        lowShelfQ = 0,
        highShelf = 1,
        peak = 2,
        lowPass = 3,
        highPass = 4,
        bandPass = 5,
        notch = 6,
        fixedBandPass = 7,
        fixedLowPass = 8,
        lowShelf = 9,
        highShelfQ = 12
    };

    /** Pass-through coefficients, type lowPass, nothing calculated. */
    Biquad() = default;
    ~Biquad() = default;

    /** Recomputes the coefficients from type, frequency, sampleRate, q and gainDb. */
    void calculateCoefficients() noexcept;

    /** Stores sample rate, type, q and frequency unchecked; recalculates only if the gain differs
        (a NaN on either side counts as different). */
    void setup (std::int32_t newType, double newFrequency, double newQ, double newGainDb,
                double newSampleRate) noexcept;

    /** Stores the gain and recalculates if it differs from gainDb (NaN counts as different). */
    void setGain (double newGainDb) noexcept;

    /** Stores the frequency and recalculates if it differs from frequency (NaN counts as different). */
    void setFrequency (double newFrequency) noexcept;

    /** Stores the rate only if isUsableSampleRate, then recalculates in every case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Whether a section takes this rate: a finite rate of at least 1 Hz (false for NaN). */
    static bool isUsableSampleRate (double rate) noexcept
    {
        return rate >= 1.0 && rate <= std::numeric_limits<double>::max();
    }

    /** 10^(dB/20) in double precision from the float widened to double. */
    static double decibelsToGain (float dB) noexcept;

    /** The fixed-point rounding of the type-6 copies: p + 0.5 when p > 0, otherwise p - 0.5,
        truncated toward zero to 32 bits. A result outside the int32 range (or a NaN) gives
        INT32_MIN, the value x86's truncating conversion produces, instead of undefined behaviour. */
    static std::int32_t roundToFixedPoint (double product) noexcept;

    // Members in the order of the design, with their start values.
    std::int32_t fractionBits = 20;
    std::int32_t type = lowPass;
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double outputGain = 1.0; // factor on the input of the b0 term; no operation changes it
    double a1 = 0.0;
    double a2 = 0.0;
    std::int32_t fixedB0 = 0;
    std::int32_t fixedB1 = 0;
    std::int32_t fixedB2 = 0;
    std::int32_t fixedA1 = 0;
    std::int32_t fixedA2 = 0;
    double frequency = 22050.0;
    double sampleRate = 44100.0;
    double q = 0.5;
    double gainDb = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
};
