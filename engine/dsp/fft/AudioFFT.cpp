// Pendar - FFT wrapper.

#include "dsp/fft/AudioFFT.h"

#include <cstring>
#include <mutex>

namespace audiofft
{

// std::complex<float> is specified as an array of two floats, real part first:
// the layout of fftwf_complex, so spectra are copied between the two bytewise.
static_assert (sizeof (std::complex<float>) == sizeof (fftwf_complex), "complex layout");

namespace
{
// The one lock that serialises every FFTW planner call and every
// fftwf_destroy_plan of every wrapper in the process.
std::mutex& planMutex()
{
    static std::mutex mutex;
    return mutex;
}

// FFTW's planner keeps global state (wisdom, twiddle tables). Our mutex
// covers our own wrappers; this makes FFTW guard it against other code in
// the same process (other plug-ins) that plans with the same library.
void makePlannerThreadSafeOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

float* allocateFloats (size_t count) { return static_cast<float*> (fftwf_malloc (count * sizeof (float))); }

fftwf_complex* allocateComplex (size_t count)
{
    return static_cast<fftwf_complex*> (fftwf_malloc (count * sizeof (fftwf_complex)));
}
} // namespace

//==============================================================================
void scaleCopy (float* dest, const float* src, float factor, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dest[i] = src[i] * factor;
}

//==============================================================================
FFTW3FFT::~FFTW3FFT() { init (0); }

void FFTW3FFT::tearDown()
{
    {
        const std::lock_guard<std::mutex> lock (planMutex());
        fftwf_destroy_plan (forwardPlan);
        fftwf_destroy_plan (backwardPlan);
        fftwf_destroy_plan (splitForwardPlan);
        fftwf_destroy_plan (splitBackwardPlan);
    }

    forwardPlan = nullptr;
    backwardPlan = nullptr;
    splitForwardPlan = nullptr;
    splitBackwardPlan = nullptr;

    size = 0;
    complexSize = 0;

    fftwf_free (data);
    data = nullptr;
    fftwf_free (backwardInput);
    backwardInput = nullptr;
    fftwf_free (forwardOutput);
    forwardOutput = nullptr;
    fftwf_free (re);
    re = nullptr;
    fftwf_free (im);
    im = nullptr;
}

void FFTW3FFT::init (size_t n)
{
    // 1. Same length: keep plans, buffers and their contents.
    if (n == size)
        return;

    // 2. Tear down whatever serves the old length.
    if (size != 0)
        tearDown();

    // 3. Empty the wrapper.
    if (n == 0)
        return;

    makePlannerThreadSafeOnce();

    // 4.
    size = n;
    complexSize = n / 2 + 1;

    // 5.
    data = allocateFloats (size);
    re = allocateFloats (complexSize);
    im = allocateFloats (complexSize);

    const int length = static_cast<int> (n); // FFTW takes the length as a 32-bit int

    {
        const std::lock_guard<std::mutex> lock (planMutex());

        // 6. Split-array plans.
        fftwf_iodim dim;
        dim.n = length;
        dim.is = 1;
        dim.os = 1;

        splitForwardPlan = fftwf_plan_guru_split_dft_r2c (1, &dim, 0, nullptr, data, re, im, FFTW_ESTIMATE);
        splitBackwardPlan = fftwf_plan_guru_split_dft_c2r (1, &dim, 0, nullptr, re, im, data, FFTW_ESTIMATE);
    }

    // 7.
    forwardOutput = allocateComplex (complexSize);
    backwardInput = allocateComplex (complexSize);

    {
        const std::lock_guard<std::mutex> lock (planMutex());

        // 8. Interleaved plans.
        forwardPlan = fftwf_plan_dft_r2c_1d (length, data, forwardOutput, FFTW_ESTIMATE);
        backwardPlan = fftwf_plan_dft_c2r_1d (length, backwardInput, data, FFTW_ESTIMATE);
    }
}

//==============================================================================
void FFTW3FFT::fft (const float* input, float* outRe, float* outIm)
{
    if (size == 0)
        return;

    std::memcpy (data, input, size * sizeof (float));
    fftwf_execute_split_dft_r2c (splitForwardPlan, data, re, im);
    std::memcpy (outRe, re, complexSize * sizeof (float));
    std::memcpy (outIm, im, complexSize * sizeof (float));
}

void FFTW3FFT::ifft (float* output, const float* inRe, const float* inIm)
{
    if (size == 0)
        return;

    std::memcpy (re, inRe, complexSize * sizeof (float));
    std::memcpy (im, inIm, complexSize * sizeof (float));
    fftwf_execute_split_dft_c2r (splitBackwardPlan, re, im, data);
    scaleCopy (output, data, 1.0f / static_cast<float> (size), size);
}

void FFTW3FFT::fftToComplex (const float* input, std::complex<float>* spectrum)
{
    if (size == 0)
        return;

    std::memcpy (data, input, size * sizeof (float));
    fftwf_execute (forwardPlan);
    std::memcpy (static_cast<void*> (spectrum), forwardOutput, complexSize * sizeof (fftwf_complex));
}

void FFTW3FFT::ifftFromComplex (float* output, const std::complex<float>* spectrum)
{
    if (size == 0)
        return;

    // The c2r plan may overwrite backwardInput; the caller's spectrum is only read.
    std::memcpy (backwardInput, spectrum, complexSize * sizeof (fftwf_complex));
    fftwf_execute (backwardPlan);
    scaleCopy (output, data, 1.0f / static_cast<float> (size), size);
}

void FFTW3FFT::fftToComplexVector (const float* input, std::vector<std::complex<float>>& spectrum)
{
    fftToComplex (input, spectrum.data());
}

void FFTW3FFT::ifftFromComplexVector (float* output, const std::vector<std::complex<float>>& spectrum)
{
    ifftFromComplex (output, spectrum.data());
}

} // namespace audiofft
