// Cost of the whole processBlock (tilt, shelves, trim) per second of stereo audio
// at 44100 Hz, at a steady tilt of 0.5 in both phase modes. "s_per_audio_s" is CPU
// seconds per second of audio (shown as m = ms).

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own single-message pump (juce_MessageManager.cpp): this JUCE build has no
// modal loops, so no runDispatchLoopUntil.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double kSampleRate = 44100.0;

/** Delivers posted messages (designs among them, run to their end on this thread)
    until done() holds; false if it never does within the bound. */
bool pumpUntil (const std::function<bool()>& done)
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

// Arguments: block size, linear phase (0/1).
void BM_ProcessBlock (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));

    PendarAudioProcessor processor;
    auto& parameters = processor.getParameters();
    parameters[0]->setValue (0.5f);                               // tilt
    parameters[2]->setValue (state.range (1) != 0 ? 1.0f : 0.0f); // lin_phase

    processor.setRateAndBufferSizeDetails (kSampleRate, blockSize);
    processor.prepareToPlay (kSampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // The first blocks re-prepare and change the rate; then a design at 44100 Hz must have run.
    const bool primed = pumpUntil (
        [&]
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            return processor.areFiltersReady() && processor.getDesignedSampleRate() == kSampleRate &&
                   !processor.isUpdatePending() && processor.getNumDesignsStarted() > 0;
        });

    if (!primed)
    {
        state.SkipWithError ("the processor never became ready");
        return;
    }

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> source (static_cast<size_t> (2 * blockSize));
    for (auto& x : source)
        x = dist (rng);

    const auto bytes = static_cast<size_t> (blockSize) * sizeof (float);

    for (auto _ : state)
    {
        // Fresh input every block, so that nothing drifts towards denormals.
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

void blockArguments (benchmark::internal::Benchmark* b)
{
    for (int linear : {0, 1})
        for (int blockSize = 32; blockSize <= 4096; blockSize *= 2)
            b->Args ({blockSize, linear});
}

BENCHMARK (BM_ProcessBlock)->ArgNames ({"block", "lin"})->Apply (blockArguments);
} // namespace

int main (int argc, char** argv)
{
    // The processor posts its designs to JUCE's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI juce;

    ::benchmark::Initialize (&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
