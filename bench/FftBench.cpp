// Cost of the FFT wrapper's copies: one forward and one inverse
// transform through the wrapper (fftToComplex, then ifftFromComplex, which also
// scales by 1/N) next to the bare fftwf_execute of an r2c + c2r plan pair of the
// same length on its own fftwf_malloc'ed arrays. The ratio of the two is the
// price of the copies in and out (and of the scaling).

#include "dsp/fft/AudioFFT.h"

#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (size_t n)
{
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

void BM_WrapperForwardInverse (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    audiofft::FFTW3FFT fft;
    fft.init (n);

    const auto input = noise (n);
    std::vector<std::complex<float>> spectrum (n / 2 + 1);
    std::vector<float> output (n);

    for (auto _ : state)
    {
        fft.fftToComplex (input.data(), spectrum.data());
        fft.ifftFromComplex (output.data(), spectrum.data());
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (n));
}

void BM_RawFftwExecute (benchmark::State& state)
{
    const auto n = static_cast<size_t> (state.range (0));
    const size_t bins = n / 2 + 1;

    auto* in = static_cast<float*> (fftwf_malloc (n * sizeof (float)));
    auto* out = static_cast<float*> (fftwf_malloc (n * sizeof (float)));
    auto* spectrum = static_cast<fftwf_complex*> (fftwf_malloc (bins * sizeof (fftwf_complex)));

    // Planned here on the benchmark's only thread, with the wrapper's flag.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d (static_cast<int> (n), in, spectrum, FFTW_ESTIMATE);
    fftwf_plan backward = fftwf_plan_dft_c2r_1d (static_cast<int> (n), spectrum, out, FFTW_ESTIMATE);

    const auto input = noise (n);
    for (size_t i = 0; i < n; ++i)
        in[i] = input[i];

    for (auto _ : state)
    {
        fftwf_execute (forward);
        fftwf_execute (backward);
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (n));

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (backward);
    fftwf_free (spectrum);
    fftwf_free (out);
    fftwf_free (in);
}
} // namespace

BENCHMARK (BM_WrapperForwardInverse)->Arg (8192)->Arg (16384);
BENCHMARK (BM_RawFftwExecute)->Arg (8192)->Arg (16384);
