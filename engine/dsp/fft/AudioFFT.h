// Pendar - FFT wrapper.
//
// Every Fourier transform of the engine is a real, single-precision transform
// that goes through this small class family. One FFTW3FFT object serves one
// transform length: it owns its four FFTW plans and its five fftwf_malloc'ed
// buffers; each transform copies the caller's data into the wrapper's own
// buffer, executes a plan made for that buffer and copies the result out,
// scaling inverse transforms by 1/N. The caller's arrays never reach FFTW.
//
// Plan creation and destruction are serialised across every wrapper in the
// process by one process-wide mutex (FFTW's planner is not thread-safe, and
// other plug-ins in the same host may plan at the same time); execution takes
// no lock. A single wrapper must be used by one thread at a time.

#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include <fftw3.h>

namespace audiofft
{

/** Abstract interface of a real FFT of one length (split-array form). */
class AudioFFTBase
{
public:
    virtual ~AudioFFTBase() = default;

    /** Makes the object serve transforms of the given length (0 empties it). */
    virtual void init (size_t length) = 0;

    /** Split-array forward transform: N inputs, complexSize re and im values. */
    virtual void fft (const float* input, float* re, float* im) = 0;

    /** Split-array inverse transform, output scaled by 1/N. */
    virtual void ifft (float* output, const float* re, const float* im) = 0;

protected:
    AudioFFTBase() = default;
};

/** The FFTW 3 (single precision) implementation of AudioFFTBase. */
class FFTW3FFT : public AudioFFTBase
{
public:
    /** An empty wrapper: size 0, no plans, no buffers. */
    FFTW3FFT() = default;

    /** Releases every plan and buffer (init with 0). */
    ~FFTW3FFT() override;

    FFTW3FFT (const FFTW3FFT&) = delete;
    FFTW3FFT& operator= (const FFTW3FFT&) = delete;

    /** Makes the wrapper serve length n, or empties it for n = 0.
        With the current length it does nothing: plans, buffers and their
        contents stay as they are. */
    void init (size_t n) override;

    /** Split-array forward transform of N floats into complexSize re/im values. */
    void fft (const float* input, float* re, float* im) override;

    /** Split-array inverse transform of complexSize re/im values into N floats, scaled by 1/N. */
    void ifft (float* output, const float* re, const float* im) override;

    /** Forward transform of N floats into complexSize interleaved complex values. */
    virtual void fftToComplex (const float* input, std::complex<float>* spectrum);

    /** Inverse transform of complexSize complex values into N floats, scaled by 1/N.
        The caller's spectrum is never modified. */
    virtual void ifftFromComplex (float* output, const std::complex<float>* spectrum);

    /** As fftToComplex, into the vector's storage (which must already hold at least
        complexSize elements; it is never resized). */
    virtual void fftToComplexVector (const float* input, std::vector<std::complex<float>>& spectrum);

    /** As ifftFromComplex, reading the vector's first complexSize elements. */
    virtual void ifftFromComplexVector (float* output, const std::vector<std::complex<float>>& spectrum);

    /** The transform length N (0 while empty). */
    virtual int getSize() const { return static_cast<int> (size); }

    //==============================================================================
    // Direct access for engine code that drives the plans on the wrapper's own
    // buffers. All null / 0 while the wrapper is empty.

    /** N/2 + 1 (integer division), the number of bins of a real transform of length N. */
    size_t getComplexSize() const noexcept { return complexSize; }

    /** Time-domain buffer of N floats: input of forwardPlan, output of backwardPlan. */
    float* getData() const noexcept { return data; }

    /** complexSize bins written by forwardPlan. */
    std::complex<float>* getForwardOutput() const noexcept
    {
        return reinterpret_cast<std::complex<float>*> (forwardOutput);
    }

    /** complexSize bins read (and possibly overwritten) by backwardPlan. */
    std::complex<float>* getBackwardInput() const noexcept
    {
        return reinterpret_cast<std::complex<float>*> (backwardInput);
    }

    /** Real-to-complex plan from getData() into getForwardOutput(). */
    fftwf_plan getForwardPlan() const noexcept { return forwardPlan; }

    /** Complex-to-real plan from getBackwardInput() into getData() (not scaled). */
    fftwf_plan getBackwardPlan() const noexcept { return backwardPlan; }

private:
    void tearDown();

    size_t size = 0;
    size_t complexSize = 0;
    fftwf_plan forwardPlan = nullptr;
    fftwf_plan backwardPlan = nullptr;
    fftwf_plan splitForwardPlan = nullptr;
    fftwf_plan splitBackwardPlan = nullptr;
    float* re = nullptr;
    float* im = nullptr;
    float* data = nullptr;
    fftwf_complex* forwardOutput = nullptr;
    fftwf_complex* backwardInput = nullptr;
};

/** dest[i] = src[i] * factor for i = 0 .. count - 1, walking upward; dest may equal src. */
void scaleCopy (float* dest, const float* src, float factor, size_t count);

} // namespace audiofft
