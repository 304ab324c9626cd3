// Cost of the tilt stage, TiltEngine::processTilt, per second of stereo audio at
// 44100 Hz, next to the floor of its scheme: per channel and block one forward
// real FFT of N points, then for each computed path the complex products and one
// inverse FFT, on the wrapper-free FFTW plans of the same size and the same data.
// "s_per_audio_s" is CPU seconds per second of audio (shown as m = ms); the ratio
// processTilt / floor for the same block size and path count is the overhead of
// everything around the transforms.
//
// BM_TiltEngineMemory reports the bytes one engine holds after prepareBuffers (512).

#include "TestSignals.h"
#include "dsp/TiltEngine.h"

#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 44100.0;

/** The complex products of the floor, two bins per SSE step (no fused multiply-add). */
void multiply (const fftwf_complex* a, const fftwf_complex* b, fftwf_complex* product, size_t count)
{
    const auto* af = reinterpret_cast<const float*> (a);
    const auto* bf = reinterpret_cast<const float*> (b);
    auto* pf = reinterpret_cast<float*> (product);
    const __m128 negateReal =
        _mm_castsi128_ps (_mm_set_epi32 (0, static_cast<int> (0x80000000u), 0, static_cast<int> (0x80000000u)));
    size_t k = 0;

    for (; k + 2 <= count; k += 2)
    {
        const __m128 va = _mm_loadu_ps (af + 2 * k);
        const __m128 vb = _mm_loadu_ps (bf + 2 * k);
        const __m128 bRe = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 bIm = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 aSwap = _mm_shuffle_ps (va, va, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 second = _mm_xor_ps (_mm_mul_ps (aSwap, bIm), negateReal);
        _mm_storeu_ps (pf + 2 * k, _mm_add_ps (_mm_mul_ps (va, bRe), second));
    }

    for (; k < count; ++k)
    {
        product[k][0] = a[k][0] * b[k][0] - a[k][1] * b[k][1];
        product[k][1] = a[k][1] * b[k][0] + a[k][0] * b[k][1];
    }
}

using testsignals::noise;

/** Seconds of audio per iteration as a rate counter, inverted: CPU seconds per audio second. */
void reportAudioRate (benchmark::State& state, int blockSize)
{
    const double audioSeconds = static_cast<double> (state.iterations()) * blockSize / kSampleRate;
    state.counters["s_per_audio_s"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: block size, linear phase (0/1), tilt moving every block (0/1).
void BM_ProcessTilt (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    const std::atomic<float> linPhase{state.range (1) != 0 ? 1.0f : 0.0f};
    const bool moving = state.range (2) != 0;

    TiltEngine engine;
    engine.prepareBuffers (blockSize);
    std::atomic<double> designedRate{0.0};
    engine.runDesign ([] { return kSampleRate; }, designedRate);
    engine.lastTilt = 0.5;

    const auto size = static_cast<size_t> (blockSize);
    const auto sourceLeft = noise (size, 1), sourceRight = noise (size, 2);
    std::vector<float> left (size), right (size);
    float* channels[2] = {left.data(), right.data()};
    bool flip = false;

    for (auto _ : state)
    {
        // Fresh input every block, so that nothing drifts towards denormals.
        std::memcpy (left.data(), sourceLeft.data(), size * sizeof (float));
        std::memcpy (right.data(), sourceRight.data(), size * sizeof (float));

        const double t = moving ? (flip ? 0.4 : 0.5) : 0.5;
        flip = !flip;
        engine.processTilt (channels, 2, blockSize, t, linPhase);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    reportAudioRate (state, blockSize);
}

// Arguments: block size, number of inverse transforms per channel (1 steady, 2 moving).
void BM_ConvolutionFloor (benchmark::State& state)
{
    const int blockSize = static_cast<int> (state.range (0));
    const int paths = static_cast<int> (state.range (1));

    TiltEngine engine; // only for N and the designed spectra
    engine.prepareBuffers (blockSize);
    std::atomic<double> designedRate{0.0};
    engine.runDesign ([] { return kSampleRate; }, designedRate);

    const int n = engine.fftSize;
    const auto bins = static_cast<size_t> (n / 2 + 1);

    auto* input = static_cast<float*> (fftwf_malloc (static_cast<size_t> (n) * sizeof (float)));
    auto* output = static_cast<float*> (fftwf_malloc (static_cast<size_t> (n) * sizeof (float)));
    auto* spectrum = static_cast<fftwf_complex*> (fftwf_malloc (bins * sizeof (fftwf_complex)));
    auto* product = static_cast<fftwf_complex*> (fftwf_malloc (bins * sizeof (fftwf_complex)));

    // The benchmark's only thread plans, with the engine's flag.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d (n, input, spectrum, FFTW_ESTIMATE);
    fftwf_plan backward = fftwf_plan_dft_c2r_1d (n, product, output, FFTW_ESTIMATE);

    // The same data as the engine sees: a filled history segment, zeros after it.
    const auto segment = noise (static_cast<size_t> (6499 + blockSize), 3);
    std::fill (input, input + n, 0.0f);
    std::copy (segment.begin(), segment.end(), input);

    const fftwf_complex* filters[2] = {reinterpret_cast<const fftwf_complex*> (engine.minimumFalling.get()),
                                       reinterpret_cast<const fftwf_complex*> (engine.minimumRising.get())};

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            fftwf_execute (forward);

            for (int path = 0; path < paths; ++path)
            {
                multiply (spectrum, filters[path], product, bins);
                fftwf_execute (backward);
                benchmark::DoNotOptimize (output);
            }
        }
        benchmark::ClobberMemory();
    }

    reportAudioRate (state, blockSize);

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (backward);
    fftwf_free (input);
    fftwf_free (output);
    fftwf_free (spectrum);
    fftwf_free (product);
}

void tiltArguments (benchmark::internal::Benchmark* b)
{
    for (int moving : {0, 1})
        for (int linear : {0, 1})
            for (int blockSize = 32; blockSize <= 4096; blockSize *= 2)
                b->Args ({blockSize, linear, moving});
}

void floorArguments (benchmark::internal::Benchmark* b)
{
    for (int paths : {1, 2})
        for (int blockSize = 32; blockSize <= 4096; blockSize *= 2)
            b->Args ({blockSize, paths});
}

BENCHMARK (BM_ProcessTilt)->ArgNames ({"block", "lin", "moving"})->Apply (tiltArguments);
BENCHMARK (BM_ConvolutionFloor)->ArgNames ({"block", "paths"})->Apply (floorArguments);

/** Bytes of every array the engine holds: its buffer set, both FFT wrappers'
    buffers and, after a design, the minimum-phase scratch. FFTW's plans are not counted. */
double engineBytes (const TiltEngine& engine)
{
    const auto n = static_cast<double> (engine.fftSize);
    const double bins = static_cast<double> (engine.fftSize / 2 + 1);
    double bytes = 0.0;

    // history, wetPositive, wetNegative and dryDelay of two channels.
    bytes += 2.0 * sizeof (float) * (engine.historyLength + 2.0 * engine.outputLength + engine.outputLength + 3249.0);
    // fftInput, positiveTime, negativeTime; nine spectra.
    bytes += 3.0 * n * sizeof (float) + 9.0 * bins * sizeof (TiltEngine::Complex);

    // Each wrapper: data (N floats), re and im (bins floats each), forward output and
    // backward input (bins complex each).
    for (const auto* fft : {&engine.convolutionFft, &engine.cepstrumFft})
    {
        const auto size = static_cast<double> (fft->getSize());
        const auto complexSize = static_cast<double> (fft->getComplexSize());
        bytes +=
            size * sizeof (float) + 2.0 * complexSize * sizeof (float) + 2.0 * complexSize * sizeof (fftwf_complex);
    }

    const auto& s = engine.minimumPhaseScratch;
    bytes += static_cast<double> ((s.mpInput.capacity() + s.mpCepstrum.capacity()) * sizeof (float));
    bytes += static_cast<double> ((s.mpSpectrum.capacity() + s.mpLogMagnitude.capacity() +
                                   s.mpFoldedSpectrum.capacity() + s.mpMinPhaseSpectrum.capacity()) *
                                  sizeof (std::complex<float>));
    return bytes;
}

void BM_TiltEngineMemory (benchmark::State& state)
{
    TiltEngine engine;
    engine.prepareBuffers (512);
    const double prepared = engineBytes (engine);

    std::atomic<double> designedRate{0.0};
    engine.runDesign ([] { return kSampleRate; }, designedRate);
    const double designed = engineBytes (engine);

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.fftSize);

    state.counters["bytes_prepared_512"] = prepared;
    state.counters["bytes_after_design"] = designed;
}

BENCHMARK (BM_TiltEngineMemory)->Iterations (1);
} // namespace
