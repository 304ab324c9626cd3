// Pendar - minimum-phase conversion.
//
// Turns a windowed linear-phase FIR into the minimum-phase FIR of the same
// magnitude spectrum by the real-cepstrum method on M points, where M is the
// size of the wrapper passed in (16384 in the engine). Single precision
// throughout. The caller (the processor) stores designedSampleRate afterwards.

#pragma once

#include <complex>
#include <vector>

#include "dsp/fft/AudioFFT.h"

/** The six persistent scratch vectors of makeMinimumPhase. Each is refilled with
    M zeros at the start of its step in every call; their storage is kept, so
    after the first call the conversion allocates nothing. */
struct MinimumPhaseScratch
{
    std::vector<float> mpInput;                          // input FIR, zero-padded to M
    std::vector<std::complex<float>> mpSpectrum;         // X, bins 0..M/2
    std::vector<std::complex<float>> mpLogMagnitude;     // (ln |X|, 0), bins 0..M/2
    std::vector<float> mpCepstrum;                       // real cepstrum, folded
    std::vector<std::complex<float>> mpFoldedSpectrum;   // F, bins 0..M/2
    std::vector<std::complex<float>> mpMinPhaseSpectrum; // Y, bins 0..M/2
};

/** Writes into dst[0..M) the minimum-phase FIR whose magnitude spectrum is that of
    src[0..firLength) zero-padded to M = cepstrumFft.getSize() samples.

    cepstrumFft must have been initialised (to 16384 in the engine); dst must hold
    at least M elements and exactly M are written. firLength must not exceed M.
    A bin of zero magnitude makes the output non-finite (nothing is tested). */
void makeMinimumPhase (audiofft::FFTW3FFT& cepstrumFft, MinimumPhaseScratch& scratch, const float* src, int firLength,
                       std::vector<float>& dst);
