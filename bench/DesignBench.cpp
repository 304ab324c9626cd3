// What one filter design costs: the whole run (both slopes, linear and minimum
// phase) and its parts. A design runs off the audio thread, except in a host
// whose path contains "wavelab", where a block that asks for one pays this.

#include "dsp/MinimumPhase.h"
#include "dsp/TiltDesign.h"
#include "dsp/TiltEngine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;

// Block sizes whose transform length is 8192 and 32768.
int blockSizeFor (int fftSize) { return fftSize == 8192 ? 512 : 9886; }

void fullDesign (benchmark::State& state)
{
    TiltEngine engine;
    engine.prepareBuffers (blockSizeFor (static_cast<int> (state.range (0))));
    std::atomic<double> designedRate{0.0};

    for (auto _ : state)
        engine.runDesign ([] { return sampleRate; }, designedRate);

    state.SetLabel ("N " + std::to_string (engine.fftSize));
}

void targetMagnitude (benchmark::State& state)
{
    const int fftSize = static_cast<int> (state.range (0));
    std::vector<std::complex<float>> magnitude (static_cast<size_t> (fftSize / 2 + 1));

    for (auto _ : state)
    {
        fillTiltMagnitude (magnitude.data(), fftSize, sampleRate, -1.0f, kTiltPivotHz);
        benchmark::DoNotOptimize (magnitude.data());
    }
}

void kaiserWindow (benchmark::State& state)
{
    const int fftSize = static_cast<int> (state.range (0));
    std::vector<float> impulse (static_cast<size_t> (fftSize), 1.0f);

    for (auto _ : state)
    {
        applyKaiserWindow (impulse.data(), fftSize, 6500);
        benchmark::DoNotOptimize (impulse.data());
    }
}

void minimumPhase (benchmark::State& state)
{
    audiofft::FFTW3FFT cepstrumFft;
    cepstrumFft.init (16384);
    MinimumPhaseScratch scratch;

    // A realistic input: the windowed linear-phase tilt filter.
    TiltEngine engine;
    engine.prepareBuffers (512);
    std::atomic<double> designedRate{0.0};
    engine.runDesign ([] { return sampleRate; }, designedRate);
    std::vector<float> fir (engine.fftInput.get(), engine.fftInput.get() + 6500);
    std::vector<float> output (16384);

    for (auto _ : state)
    {
        makeMinimumPhase (cepstrumFft, scratch, fir.data(), 6500, output);
        benchmark::DoNotOptimize (output.data());
    }
}
} // namespace

BENCHMARK (fullDesign)->Arg (8192)->Arg (32768)->Unit (benchmark::kMillisecond);
BENCHMARK (targetMagnitude)->Arg (8192)->Arg (32768)->Unit (benchmark::kMicrosecond);
BENCHMARK (kaiserWindow)->Arg (8192)->Arg (32768)->Unit (benchmark::kMicrosecond);
BENCHMARK (minimumPhase)->Unit (benchmark::kMicrosecond);
