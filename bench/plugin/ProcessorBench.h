#pragma once

// Pieces shared by the whole-processor benchmarks: waiting for the designs the
// processor runs on its design thread, and timing steady blocks of noise.

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own single-message pump (juce_MessageManager.cpp): this JUCE build has no
// modal loops, so no runDispatchLoopUntil.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace processorbench
{
constexpr double kSampleRate = 44100.0;

/** Delivers posted messages while it waits until done() holds; false if it never
    does within the bound. */
inline bool pumpUntil (const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Times processBlock on blocks of blockSize samples of noise (the same noise, copied in
    afresh every block so that nothing drifts towards denormals), and reports
    "s_per_audio_s": CPU seconds per second of stereo audio at kSampleRate. */
inline void timeBlocks (benchmark::State& state, PendarAudioProcessor& processor, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> source (static_cast<size_t> (2 * blockSize));
    for (auto& x : source)
        x = dist (rng);

    const auto bytes = static_cast<size_t> (blockSize) * sizeof (float);

    for (auto _ : state)
    {
        std::memcpy (buffer.getWritePointer (0), source.data(), bytes);
        std::memcpy (buffer.getWritePointer (1), source.data() + blockSize, bytes);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double audioSeconds = static_cast<double> (state.iterations()) * blockSize / kSampleRate;
    state.counters["s_per_audio_s"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace processorbench
