// Cost of 256-sample blocks after one long block (an offline render, say) has
// grown the buffer set to N = 131072, with and without a suspend and a resume at
// 256 in between, at a steady tilt of 0.5 (minimum phase). "s_per_audio_s" is CPU
// seconds per second of stereo audio at 44100 Hz.

#include "ProcessorBench.h"

namespace
{
using processorbench::kSampleRate;
constexpr int kBlockSize = 256;
constexpr int kLongBlock = 65536;

bool runDesigns (PendarAudioProcessor& processor)
{
    return processorbench::pumpUntil ([&processor] { return !processor.isDesignPending(); });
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

    processorbench::timeBlocks (state, processor, kBlockSize);
}

BENCHMARK (BM_BlocksAfterALongBlock)->ArgNames ({"resume"})->Arg (0)->Arg (1);
} // namespace
