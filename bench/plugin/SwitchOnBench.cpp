// What a switch-on costs the host's thread now that it makes the buffer set for
// the announced block size and designs it before it returns: prepareToPlay at a
// new announced size, alternating between two so that every call makes a set
// and designs it. Real time per call.

#include "ProcessorBench.h"

namespace
{
using processorbench::kSampleRate;

// Argument: the announced block size.
void BM_SwitchOn (benchmark::State& state)
{
    PendarAudioProcessor processor;
    const int sizes[] = {static_cast<int> (state.range (0)), static_cast<int> (state.range (0)) - 1};
    int call = 0;

    for (auto _ : state)
    {
        const int blockSize = sizes[call++ % 2];
        processor.releaseResources();
        processor.setRateAndBufferSizeDetails (kSampleRate, blockSize);
        processor.prepareToPlay (kSampleRate, blockSize);
    }

    state.counters["N"] = processor.getTiltEngine().fftSize;
}

BENCHMARK (BM_SwitchOn)
    ->ArgNames ({"block"})
    ->Arg (512)
    ->Arg (4096)
    ->Arg (16384)
    ->Arg (65536)
    ->Arg (1 << 20)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
