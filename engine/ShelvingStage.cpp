// Pendar - the shelving stage and the shelves' set-up.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShelvingStage.h"

namespace
{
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

    void store (Biquad& s) const noexcept
    {
        s.s1 = s1;
        s.s2 = s2;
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
        const float targets[2] = {params.low.load (std::memory_order_relaxed),
                                  params.high.load (std::memory_order_relaxed)};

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
        shelves[ch].setFrequency (static_cast<double> (params.lowFreq.load (std::memory_order_relaxed)));
        shelves[2 + ch].setFrequency (static_cast<double> (params.highFreq.load (std::memory_order_relaxed)));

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
