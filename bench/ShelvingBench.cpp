// Pendar - cost of the shelving stage per second of stereo audio at 44100 Hz.
// SPDX-License-Identifier: GPL-3.0-or-later
//
// One iteration is one stereo block through processShelves. The counter "cpu_per_audio_s" is
// the processing time per second of audio (e.g. 0.0012 = 1.2 ms of CPU per second of sound).
// Each block first copies fresh input into the two channel buffers (the stage works in place,
// and at steady boosts the same buffer would otherwise grow without bound); that copy is
// included and is small next to the filtering.
//   steady: "low" 3 dB, "high" -2 dB, unchanged: no coefficient is recalculated.
//   ramp:   both targets alternate every block, so both gains glide in every block and each
//           of the four sections recalculates its coefficients at nearly every sample.

#include "TestSignals.h"
#include "dsp/ShelvingStage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <random>
#include <vector>

namespace
{
constexpr double benchSampleRate = 44100.0;

using testsignals::noise;

struct ShelfBenchRig
{
    std::atomic<float> bypass{0.0f}, low{3.0f}, high{-2.0f}, lowFreq{150.0f}, highFreq{4500.0f};
    ShelfParameters params{bypass, low, high, lowFreq, highFreq};
    Biquad shelves[4];
    SmoothedGain gains[2][2];
    std::vector<float> inL, inR, left, right;
    float* channels[2]{};
    int n;

    explicit ShelfBenchRig (int blockSize)
        : inL (noise (static_cast<std::size_t> (blockSize), 1)), inR (noise (static_cast<std::size_t> (blockSize), 2)),
          left (inL), right (inR), n (blockSize)
    {
        channels[0] = left.data();
        channels[1] = right.data();
        configureShelves (shelves, 150.0, 3.0, 4500.0, -2.0, benchSampleRate);
        processShelves (shelves, gains, channels, 2, 0, params); // currents take the targets
        runBlock();                                              // first sample at the targets
    }

    void runBlock()
    {
        std::copy (inL.begin(), inL.end(), left.begin());
        std::copy (inR.begin(), inR.end(), right.begin());
        processShelves (shelves, gains, channels, 2, n, params);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
};

void setCostCounter (benchmark::State& state, int blockSize)
{
    // Audio seconds per iteration, as a rate (audio s per CPU s), inverted: CPU s per audio s.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter (static_cast<double> (blockSize) / benchSampleRate,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ShelvesSteady (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    ShelfBenchRig rig (blockSize);

    for (auto _ : state)
        rig.runBlock();

    setCostCounter (state, blockSize);
}

void BM_ShelvesRamping (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    ShelfBenchRig rig (blockSize);
    bool up = false;

    for (auto _ : state)
    {
        up = !up;
        rig.low.store (up ? 6.0f : -3.0f, std::memory_order_relaxed);
        rig.high.store (up ? -4.0f : 5.0f, std::memory_order_relaxed);
        rig.runBlock();
    }

    setCostCounter (state, blockSize);
}

void BM_ShelfCoefficients (benchmark::State& state)
{
    Biquad section;
    section.setup (static_cast<std::int32_t> (state.range (0)), 150.0, 0.35, 3.0, benchSampleRate);
    double gain = 3.0;

    for (auto _ : state)
    {
        gain = gain > 6.0 ? -6.0 : gain + 0.001;
        section.gainDb = gain;
        section.calculateCoefficients();
        benchmark::DoNotOptimize (section.b0);
    }
}
} // namespace

BENCHMARK (BM_ShelvesSteady)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_ShelvesRamping)->Arg (64)->Arg (512)->Arg (4096);
BENCHMARK (BM_ShelfCoefficients)->Arg (Biquad::lowShelfQ)->Arg (Biquad::highShelfQ);
