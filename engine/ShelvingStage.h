// Pendar - the shelving stage and the shelves' set-up.
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Biquad.h"
#include "SmoothedGain.h"

#include <atomic>

/**
    The stored values the shelving stage reads itself, each whole and without a lock, at the step
    that needs it (no per-block snapshot). The processor binds them to its parameters' atomics.
*/
struct ShelfParameters
{
    const std::atomic<float>& bypass;   // on when the value is >= 0.5 (NaN is off)
    const std::atomic<float>& low;      // low-shelf gain, dB
    const std::atomic<float>& high;     // high-shelf gain, dB
    const std::atomic<float>& lowFreq;  // low-shelf corner, Hz
    const std::atomic<float>& highFreq; // high-shelf corner, Hz
};

/**
    Runs the low then the high shelf over channels 0 .. min(2, numChannels) - 1 in place.

    shelves[2 * band + channel] is the section of that band and channel; shelfGains[band][channel]
    its ramp. The gains move linearly across the block from each record's current to its target
    (0 dB under soft bypass) with the coefficients recalculated whenever the sample's gain differs
    from the section's; a new corner frequency applies from the start of the block, the filter state
    carries on. Allocates nothing, takes no lock.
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
    in this order (the rate is taken only if 0 < rate < 384000; every section recalculates).
*/
void applySampleRateChange (Biquad (&shelves)[4], double sampleRate) noexcept;
