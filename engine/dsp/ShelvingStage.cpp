// Pendar - the shelving stage and the shelves' set-up.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/ShelvingStage.h"

#include <cmath>

namespace
{
/** The stored value, or the default in place of a NaN or an infinity. */
float finiteOr (const std::atomic<float>& value, float fallback) noexcept
{
    const float v = value.load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : fallback;
}

/** The section's coefficients and state held in locals across the sample loop. */
struct SectionRegisters
{
    double b0, b1, b2, a1, a2, outputGain, s1, s2;

    explicit SectionRegisters (const Biquad& s) noexcept
        : b0 (s.b0), b1 (s.b1), b2 (s.b2), a1 (s.a1), a2 (s.a2), outputGain (s.outputGain), s1 (s.s1), s2 (s.s2)
    {
    }

    // gainDb = g and a recalculation, as a per-sample gain change does. The state goes through the section
    // because a type-7 design writes it; everything is reloaded afterwards.
    void recalculate (Biquad& s, double g) noexcept
    {
        s.s1 = s1;
        s.s2 = s2;
        s.gainDb = g;
        s.calculateCoefficients();
        *this = SectionRegisters (s);
    }

    // Transposed direct form II in double; 1e-18 is added to y itself (output and both states).
    inline float step (float in) noexcept
    {
        const double x = static_cast<double> (in);
        const double y = ((x * outputGain) * b0 + s1) + 1e-18;
        s1 = (x * b1 + s2) - y * a1;
        s2 = x * b2 - y * a2;
        return static_cast<float> (y);
    }

    // A NaN or an infinity (from the input, or from coefficients that were not finite) would stay
    // in the state for ever; such a state is cleared, so the next block starts afresh.
    void store (Biquad& s) const noexcept
    {
        const bool finite = std::isfinite (s1) && std::isfinite (s2);
        s.s1 = finite ? s1 : 0.0;
        s.s2 = finite ? s2 : 0.0;
    }
};

/** One band of one channel over the whole block. */
void runBand (Biquad& s, SmoothedGain& r, float* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    SectionRegisters reg (s);

    if (r.target != r.current) // a ramp (a NaN counts as different)
    {
        const double increment = r.increment;
        const double start = static_cast<double> (r.current);
        float g = r.value;

        for (int i = 0; i < numSamples; ++i)
        {
            g = static_cast<float> (static_cast<double> (i) * increment + start);

            if (s.gainDb != static_cast<double> (g))
                reg.recalculate (s, static_cast<double> (g));

            data[i] = reg.step (data[i]);
        }

        r.value = g;
    }
    else
    {
        // Every sample uses the target, so only the first one can find a different gain
        // (target == current excludes a NaN, so after one store the comparison holds).
        const float g = r.target;

        if (s.gainDb != static_cast<double> (g))
            reg.recalculate (s, static_cast<double> (g));

        for (int i = 0; i < numSamples; ++i)
            data[i] = reg.step (data[i]);

        r.value = g;
    }

    reg.store (s);
}
} // namespace

double shelfDesignCorner (double cornerHz, double sampleRate) noexcept
{
    const double lowest = sampleRate * minimumCornerRatio;
    const double highest = sampleRate * maximumCornerRatio;

    if (cornerHz >= lowest && cornerHz <= highest)
        return cornerHz;

    return cornerHz > highest ? highest : lowest;
}

void processShelves (Biquad (&shelves)[4], SmoothedGain (&shelfGains)[2][2], float* const* channels, int numChannels,
                     int numSamples, const ShelfParameters& params) noexcept
{
    const int m = numChannels < 2 ? (numChannels > 0 ? numChannels : 0) : 2;
    const float n = static_cast<float> (numSamples);

    // 1. Targets and increments (the increment in float, stored widened).
    if (params.bypass.load (std::memory_order_relaxed) >= 0.5f) // false for NaN
    {
        for (int ch = 0; ch < m; ++ch)
            for (auto& band : shelfGains)
            {
                SmoothedGain& r = band[ch];
                r.target = 0.0f;
                r.increment = static_cast<double> ((0.0f - r.current) / n);
            }
    }
    else
    {
        const float targets[2] = {finiteOr (params.low, params.defaults.low),
                                  finiteOr (params.high, params.defaults.high)};

        for (int b = 0; b < 2; ++b)
            for (auto& r : shelfGains[b])
            {
                r.target = targets[b];
                r.increment = static_cast<double> ((r.target - r.current) / n);
            }
    }

    // 2. Each channel: corner frequencies at the start of its block, then band 0, then band 1.
    for (int ch = 0; ch < m; ++ch)
    {
        const auto lowFreq = static_cast<double> (finiteOr (params.lowFreq, params.defaults.lowFreq));
        const auto highFreq = static_cast<double> (finiteOr (params.highFreq, params.defaults.highFreq));
        shelves[ch].setFrequency (shelfDesignCorner (lowFreq, shelves[ch].sampleRate));
        shelves[2 + ch].setFrequency (shelfDesignCorner (highFreq, shelves[2 + ch].sampleRate));

        if (numSamples <= 0)
            continue;

        float* const data = channels[ch];

        for (int b = 0; b < 2; ++b)
            runBand (shelves[2 * b + ch], shelfGains[b][ch], data, numSamples);
    }

    // 3. The targets apply from the next block's first sample.
    for (int ch = 0; ch < m; ++ch)
        for (auto& band : shelfGains)
            band[ch].current = band[ch].target;
}

void configureShelves (Biquad (&shelves)[4], double lowFreqHz, double lowGainDb, double highFreqHz, double highGainDb,
                       double sampleRate) noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        shelves[ch].setup (Biquad::lowShelfQ, lowFreqHz, 0.35, lowGainDb, sampleRate);
        shelves[2 + ch].setup (Biquad::highShelfQ, highFreqHz, 0.5, highGainDb, sampleRate);
    }
}

void applySampleRateChange (Biquad (&shelves)[4], double sampleRate) noexcept
{
    for (auto& section : shelves)
        section.setSampleRate (sampleRate);
}
