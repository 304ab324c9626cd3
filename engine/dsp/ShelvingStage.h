// Pendar - the shelving stage and the shelves' set-up.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/Biquad.h"
#include "dsp/SmoothedGain.h"

#include <atomic>

/**
    The stored values the shelving stage reads itself, each whole and without a lock, at the step
    that needs it (no per-block snapshot). The processor binds them to its parameters' atomics.

    A gain or corner that is NaN or infinite is used as the parameter's default while it lasts
    (the defaults below unless the processor passes its parameters' own).
*/
struct ShelfDefaults
{
    float low = 0.0f, high = 0.0f, lowFreq = 150.0f, highFreq = 4500.0f;
};

struct ShelfParameters
{
    ShelfParameters (const std::atomic<float>& bypassValue, const std::atomic<float>& lowValue,
                     const std::atomic<float>& highValue, const std::atomic<float>& lowFreqValue,
                     const std::atomic<float>& highFreqValue, ShelfDefaults defaultValues = {}) noexcept
        : bypass (bypassValue), low (lowValue), high (highValue), lowFreq (lowFreqValue), highFreq (highFreqValue),
          defaults (defaultValues)
    {
    }

    const std::atomic<float>& bypass;   // on when the value is >= 0.5 (NaN is off)
    const std::atomic<float>& low;      // low-shelf gain, dB
    const std::atomic<float>& high;     // high-shelf gain, dB
    const std::atomic<float>& lowFreq;  // low-shelf corner, Hz
    const std::atomic<float>& highFreq; // high-shelf corner, Hz
    ShelfDefaults defaults;
};

/** Bounds of the corner a shelf is designed with, as fractions of the sample rate. */
inline constexpr double minimumCornerRatio = 2.0e-5; // 0.882 Hz at 44100 Hz
inline constexpr double maximumCornerRatio = 0.499;  // 22005.9 Hz at 44100 Hz

/**
    The corner a shelf is designed with at the given rate: the stored corner while it lies in
    [sampleRate * minimumCornerRatio, sampleRate * maximumCornerRatio], else the nearer bound
    (NaN takes the lower one). Both bounds lie strictly inside (0, sampleRate / 2), so the
    section's poles stay inside the unit circle, and the lower one keeps them far enough from
    z = 1 that the section's 1e-18 term settles (at about 6e-11 after a low shelf) instead of
    being integrated.
*/
double shelfDesignCorner (double cornerHz, double sampleRate) noexcept;

/**
    Runs the low then the high shelf over channels 0 .. min(2, numChannels) - 1 in place.

    shelves[2 * band + channel] is the section of that band and channel; shelfGains[band][channel]
    its ramp. The gains move linearly across the block from each record's current to its target
    (0 dB under soft bypass) with the coefficients recalculated whenever the sample's gain differs
    from the section's; a new corner frequency applies from the start of the block (designed at
    shelfDesignCorner), the filter state carries on. A section whose state is no longer finite at
    the end of a block starts the next one from zero. Allocates nothing, takes no lock.
*/
void processShelves (Biquad (&shelves)[4], SmoothedGain (&shelfGains)[2][2], float* const* channels, int numChannels,
                     int numSamples, const ShelfParameters& params) noexcept;

/**
    The shelves' part of prepareToPlay: for channel 0 then channel 1,
    Biquad::setup of the low shelf (type lowShelfQ, q 0.35) and of the high shelf (type highShelfQ,
    q 0.5), with the sample rate stored unchecked.
*/
void configureShelves (Biquad (&shelves)[4], double lowFreqHz, double lowGainDb, double highFreqHz, double highGainDb,
                       double sampleRate) noexcept;

/**
    On a new sample rate: Biquad::setSampleRate on shelves [0], [1], [2], [3]
    in this order (the rate is taken only if Biquad::isUsableSampleRate; every section recalculates).
*/
void applySampleRateChange (Biquad (&shelves)[4], double sampleRate) noexcept;
