// Cost of the whole processBlock (tilt, shelves, trim) per second of stereo audio
// at 44100 Hz, at a steady tilt of 0.5 in both phase modes. "s_per_audio_s" is CPU
// seconds per second of audio (shown as m = ms).

#include "ProcessorBench.h"

namespace
{
using processorbench::kSampleRate;
using processorbench::pumpUntil;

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

    // Switching on made the set and designed it at 44100 Hz; no other design may still run.
    const bool primed = pumpUntil (
        [&]
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            return processor.areFiltersReady() && processor.getDesignedSampleRate() == kSampleRate &&
                   !processor.isDesignPending() && processor.getNumDesignsStarted() > 0;
        });

    if (!primed)
    {
        state.SkipWithError ("the processor never became ready");
        return;
    }

    processorbench::timeBlocks (state, processor, blockSize);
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
