// Pendar - minimum-phase conversion.

#include "dsp/MinimumPhase.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>

void makeMinimumPhase (audiofft::FFTW3FFT& cepstrumFft, MinimumPhaseScratch& scratch, const float* src, int firLength,
                       std::vector<float>& dst)
{
    const int sizeAsInt = cepstrumFft.getSize();

    if (sizeAsInt <= 0)
        return; // an empty wrapper serves no transform; there is nothing to write

    const auto M = static_cast<size_t> (sizeAsInt);
    const size_t half = M / 2;
    const float zero = 0.0f;
    const std::complex<float> complexZero (0.0f, 0.0f);

    assert (dst.size() >= M);
    assert (firLength >= 0 && static_cast<size_t> (firLength) <= M);

    // Only src[0 .. firLength) is read; never past the M samples of the buffer.
    const auto taps = std::min (static_cast<size_t> (std::max (firLength, 0)), M);

    // 1. The input FIR, zero-padded to M samples.
    scratch.mpInput.assign (M, zero);
    std::copy (src, src + taps, scratch.mpInput.begin());

    // 2. X = forward transform of the padded input.
    scratch.mpSpectrum.assign (M, complexZero);
    cepstrumFft.fftToComplexVector (scratch.mpInput.data(), scratch.mpSpectrum);

    // 3. (ln |X[k]|, 0) for k = 0 .. M/2, all in single precision.
    scratch.mpLogMagnitude.assign (M, complexZero);
    for (size_t k = 0; k <= half; ++k)
        scratch.mpLogMagnitude[k] = std::complex<float> (std::log (std::abs (scratch.mpSpectrum[k])), 0.0f);

    // 4. The real cepstrum: inverse transform of the log magnitude, scaled by 1/M.
    scratch.mpCepstrum.assign (M, zero);
    cepstrumFft.ifftFromComplexVector (scratch.mpCepstrum.data(), scratch.mpLogMagnitude);

    // 5. Fold in place: zero 1 .. M/2 - 1, halve 0 and M/2, keep M/2 + 1 .. M - 1
    //    (the circular time reversal of half the causal cepstrum).
    auto& c = scratch.mpCepstrum;
    for (size_t n = 1; n < half; ++n)
        c[n] = 0.0f;
    c[0] = c[0] * 0.5f;
    c[half] = c[half] * 0.5f;

    // 6. F = forward transform of the folded cepstrum.
    scratch.mpFoldedSpectrum.assign (M, complexZero);
    cepstrumFft.fftToComplexVector (scratch.mpCepstrum.data(), scratch.mpFoldedSpectrum);

    // 7. Y[k] = |X[k]| e^(i phi[k]) with phi[k] = -2 Im F[k] (the fold conjugates).
    scratch.mpMinPhaseSpectrum.assign (M, complexZero);
    for (size_t k = 0; k <= half; ++k)
    {
        const float m = std::abs (scratch.mpSpectrum[k]);
        const float imF = scratch.mpFoldedSpectrum[k].imag();
        const float theta = imF + imF;
        scratch.mpMinPhaseSpectrum[k] = std::complex<float> (m * std::cos (theta), -(m * std::sin (theta)));
    }

    // 8. The minimum-phase FIR: inverse transform of Y, scaled by 1/M.
    cepstrumFft.ifftFromComplexVector (dst.data(), scratch.mpMinPhaseSpectrum);
}
