// Cost of 256-sample blocks after one long block (an offline render, say) has
// grown the buffer set to N = 131072, with and without a suspend and a resume at
// 256 in between, at a steady tilt of 0.5 (minimum phase). "s_per_audio_s" is CPU
// seconds per second of stereo audio at 44100 Hz.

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
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kSampleRate = 44100.0;
constexpr int kBlockSize = 256;
constexpr int kLongBlock = 65536;

bool runDesigns (PendarAudioProcessor& processor)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (processor.isUpdatePending())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

// Argument: resume (0/1) after the long block.
void BM_BlocksAfterALongBlock (benchmark::State& state)
{
    PendarAudioProcessor processor;
    processor.getParameters()[0]->setValue (0.5f); // tilt

    processor.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor.prepareToPlay (kSampleRate, kBlockSize);

    juce::AudioBuffer<float> buffer (2, kBlockSize), longBuffer (2, kLongBlock);
    juce::MidiBuffer midi;
    buffer.clear();
    longBuffer.clear();

    bool ready = runDesigns (processor);
    processor.processBlock (buffer, midi);
    ready = ready && runDesigns (processor);
    processor.processBlock (longBuffer, midi);
    ready = ready && runDesigns (processor);

    if (state.range (0) != 0)
    {
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
        processor.prepareToPlay (kSampleRate, kBlockSize);
        ready = ready && runDesigns (processor);
    }

    buffer.clear();
    processor.processBlock (buffer, midi);
    ready = ready && runDesigns (processor);

    if (!ready)
    {
        state.SkipWithError ("the processor never became ready");
        return;
    }

    state.counters["N"] = processor.getTiltEngine().fftSize;

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> source (static_cast<size_t> (2 * kBlockSize));
    for (auto& x : source)
        x = dist (rng);

    const auto bytes = static_cast<size_t> (kBlockSize) * sizeof (float);

    for (auto _ : state)
    {
        std::memcpy (buffer.getWritePointer (0), source.data(), bytes);
        std::memcpy (buffer.getWritePointer (1), source.data() + kBlockSize, bytes);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double audioSeconds = static_cast<double> (state.iterations()) * kBlockSize / kSampleRate;
    state.counters["s_per_audio_s"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK (BM_BlocksAfterALongBlock)->ArgNames ({"resume"})->Arg (0)->Arg (1);
} // namespace
