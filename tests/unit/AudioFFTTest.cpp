// Unit tests of the FFT wrapper.

#include "dsp/fft/AudioFFT.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace
{
using audiofft::FFTW3FFT;
using Complex = std::complex<float>;

// A spectrum whose every value, DC and Nyquist imaginary parts included, is random:
// a c2r transform ignores those two imaginary parts and may scribble over its input.
std::vector<Complex> randomSpectrum (size_t bins, uint32_t seed)
{
    // The fixed seed makes each call with the same seed and size return the same values, so a
    // failing case can be reproduced exactly.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Callers pass n / 2 + 1, which gives one entry per bin, e.g. 5 bins for n = 9.
    std::vector<Complex> v (bins);
    for (auto& x : v)
        x = Complex (dist (rng), dist (rng));
    return v;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Written into output buffers before a call. Finding it still in place afterwards proves the call
// wrote nothing there, including past the last bin.
constexpr float sentinel = -12345.0f;
} // namespace

//==============================================================================
TEST (AudioFFT, NewWrapperIsEmpty)
{
    // A default-constructed wrapper is expected to report zero sizes and null buffers and plans.
    FFTW3FFT fft;
    EXPECT_EQ (fft.getSize(), 0);
    EXPECT_EQ (fft.getComplexSize(), 0u);
    EXPECT_EQ (fft.getData(), nullptr);
    EXPECT_EQ (fft.getForwardOutput(), nullptr);
    EXPECT_EQ (fft.getBackwardInput(), nullptr);
    EXPECT_EQ (fft.getForwardPlan(), nullptr);
    EXPECT_EQ (fft.getBackwardPlan(), nullptr);
}

TEST (AudioFFT, InitWithZeroOnEmptyWrapperDoesNothing)
{
    FFTW3FFT fft;
    // init (0) on a wrapper that never allocated anything must leave it exactly as it was and
    // create no plans.
    fft.init (0);
    EXPECT_EQ (fft.getSize(), 0);
    EXPECT_EQ (fft.getComplexSize(), 0u);
    EXPECT_EQ (fft.getData(), nullptr);
    EXPECT_EQ (fft.getForwardPlan(), nullptr);
    EXPECT_EQ (fft.getBackwardPlan(), nullptr);
}

TEST (AudioFFT, InitWithZeroEmptiesWrapper)
{
    FFTW3FFT fft;
    fft.init (512);
    // Asserting here guarantees that the init (0) below releases real buffers, so the checks after
    // it cannot pass trivially.
    ASSERT_NE (fft.getData(), nullptr);
    fft.init (0);
    EXPECT_EQ (fft.getSize(), 0);
    EXPECT_EQ (fft.getComplexSize(), 0u);
    EXPECT_EQ (fft.getData(), nullptr);
    EXPECT_EQ (fft.getForwardOutput(), nullptr);
    EXPECT_EQ (fft.getBackwardInput(), nullptr);
    EXPECT_EQ (fft.getForwardPlan(), nullptr);
    EXPECT_EQ (fft.getBackwardPlan(), nullptr);
}

TEST (AudioFFT, InitWithSameLengthKeepsPlansAndBufferContents)
{
    FFTW3FFT fft;
    fft.init (8192);

    // Buffer pointers and plan handles are captured before the second init. They are later
    // compared by identity, which proves nothing was freed, reallocated or replanned.
    float* const data = fft.getData();
    Complex* const forwardOutput = fft.getForwardOutput();
    Complex* const backwardInput = fft.getBackwardInput();
    const fftwf_plan forwardPlan = fft.getForwardPlan();
    const fftwf_plan backwardPlan = fft.getBackwardPlan();

    ASSERT_NE (data, nullptr);
    ASSERT_NE (forwardOutput, nullptr);
    ASSERT_NE (backwardInput, nullptr);
    ASSERT_NE (forwardPlan, nullptr);
    ASSERT_NE (backwardPlan, nullptr);

    // Values are placed at the edges: 8191 is the last sample and 4096 is bin n/2 for n = 8192. A
    // reallocation or a clearing of either buffer would therefore show up.
    data[5] = 42.0f;
    data[8191] = -3.5f;
    forwardOutput[7] = Complex (1.25f, -2.0f);
    backwardInput[4096] = Complex (0.5f, 9.0f);

    // Re-initialising at the current length must keep the plans and the buffers, and must not
    // clear what they hold.
    fft.init (8192);

    EXPECT_EQ (fft.getSize(), 8192);
    // The complex size is n / 2 + 1, so 8192 gives 4097.
    EXPECT_EQ (fft.getComplexSize(), 4097u);
    EXPECT_EQ (fft.getData(), data);
    EXPECT_EQ (fft.getForwardOutput(), forwardOutput);
    EXPECT_EQ (fft.getBackwardInput(), backwardInput);
    EXPECT_EQ (fft.getForwardPlan(), forwardPlan);
    EXPECT_EQ (fft.getBackwardPlan(), backwardPlan);
    EXPECT_EQ (fft.getData()[5], 42.0f);
    EXPECT_EQ (fft.getData()[8191], -3.5f);
    EXPECT_EQ (fft.getForwardOutput()[7], Complex (1.25f, -2.0f));
    EXPECT_EQ (fft.getBackwardInput()[4096], Complex (0.5f, 9.0f));
}

TEST (AudioFFT, InitWithNewLengthRebuilds)
{
    FFTW3FFT fft;
    fft.init (1024);
    // 1024 / 2 + 1 = 513.
    EXPECT_EQ (fft.getComplexSize(), 513u);

    fft.init (4096);
    EXPECT_EQ (fft.getSize(), 4096);
    EXPECT_EQ (fft.getComplexSize(), 2049u);
    ASSERT_NE (fft.getData(), nullptr);
    ASSERT_NE (fft.getForwardPlan(), nullptr);
    ASSERT_NE (fft.getBackwardPlan(), nullptr);

    // The rebuilt plans serve the new length: a round trip of 4096 samples.
    const auto input = testsignals::noise (4096, 1, 1.0f);
    std::vector<Complex> spectrum (2049);
    std::vector<float> output (4096, sentinel);
    // Getting the input back from ifftFromComplex shows the inverse is normalised by 1/n. Without
    // that scaling every sample would come back 4096 times too large.
    fft.fftToComplex (input.data(), spectrum.data());
    fft.ifftFromComplex (output.data(), spectrum.data());
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (output[i], input[i], 1e-5f) << "sample " << i;

    // And back down again.
    fft.init (16);
    // Shrinking rebuilds the wrapper too: 16 / 2 + 1 = 9.
    EXPECT_EQ (fft.getSize(), 16);
    EXPECT_EQ (fft.getComplexSize(), 9u);
}

TEST (AudioFFT, Sizes)
{
    FFTW3FFT fft;
    fft.init (16384);
    EXPECT_EQ (fft.getSize(), 16384);
    EXPECT_EQ (fft.getComplexSize(), 8193u);

    fft.init (9);
    // For odd n, integer division gives 9 / 2 + 1 = 5 bins. No bin lies exactly at Nyquist.
    EXPECT_EQ (fft.getSize(), 9);
    EXPECT_EQ (fft.getComplexSize(), 5u);
}

TEST (AudioFFT, OddLengthRoundTrip)
{
    FFTW3FFT fft;
    // Uses a length that is not a power of two, so planning and both transforms must handle
    // arbitrary sizes.
    fft.init (9);
    const auto input = testsignals::noise (9, 2, 1.0f);
    std::vector<Complex> spectrum (5);
    std::vector<float> output (9);
    fft.fftToComplex (input.data(), spectrum.data());
    fft.ifftFromComplex (output.data(), spectrum.data());
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR (output[i], input[i], 1e-6f);
}

TEST (AudioFFT, ImpulseGivesFlatSpectrumAndBack)
{
    for (size_t n : {size_t (8), size_t (8192), size_t (16384)})
    {
        SCOPED_TRACE (n);
        FFTW3FFT fft;
        fft.init (n);
        // For n = 8 this gives 5 bins.
        const size_t bins = n / 2 + 1;

        std::vector<float> impulse (n, 0.0f);
        impulse[0] = 1.0f;

        // A unit impulse at sample 0 gives X[k] = 1 + 0i for every k. The spectrum is prefilled
        // with sentinel, so any bin the call does not write fails the check.
        std::vector<Complex> spectrum (bins, Complex (sentinel, sentinel));
        fft.fftToComplex (impulse.data(), spectrum.data());
        for (size_t k = 0; k < bins; ++k)
        {
            ASSERT_NEAR (spectrum[k].real(), 1.0f, 1e-6f) << "bin " << k;
            ASSERT_NEAR (spectrum[k].imag(), 0.0f, 1e-6f) << "bin " << k;
        }

        std::vector<float> output (n, sentinel);
        // Inverting a flat spectrum of ones, scaled by 1/n, gives output[0] = n · (1/n) = 1 and 0
        // everywhere else.
        fft.ifftFromComplex (output.data(), spectrum.data());
        EXPECT_NEAR (output[0], 1.0f, 1e-6f);
        for (size_t i = 1; i < n; ++i)
            ASSERT_NEAR (output[i], 0.0f, 1e-6f) << "sample " << i;
    }
}

TEST (AudioFFT, ConstantGivesDcOnly)
{
    for (size_t n : {size_t (16), size_t (8192), size_t (16384)})
    {
        SCOPED_TRACE (n);
        FFTW3FFT fft;
        fft.init (n);
        const size_t bins = n / 2 + 1;

        // A constant of 1 gives a DC bin equal to the sum, n (16384 at the largest size), and zero
        // in every other bin.
        const std::vector<float> ones (n, 1.0f);
        std::vector<Complex> spectrum (bins);
        fft.fftToComplex (ones.data(), spectrum.data());

        // n is an exact float for every size tested, so EXPECT_FLOAT_EQ's few-ULP tolerance is
        // enough.
        EXPECT_FLOAT_EQ (spectrum[0].real(), static_cast<float> (n));
        EXPECT_NEAR (spectrum[0].imag(), 0.0f, 1e-6f);
        for (size_t k = 1; k < bins; ++k)
        {
            // The tolerance is looser than elsewhere because rounding residue in the other bins
            // grows with the DC value, and that value grows with n.
            ASSERT_NEAR (spectrum[k].real(), 0.0f, 1e-3f) << "bin " << k;
            ASSERT_NEAR (spectrum[k].imag(), 0.0f, 1e-3f) << "bin " << k;
        }

        std::vector<float> back (n);
        // The only energy is DC = n, so after the 1/n scaling each sample returns to n / n = 1.
        fft.ifftFromComplex (back.data(), spectrum.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR (back[i], 1.0f, 1e-6f) << "sample " << i;
    }
}

TEST (AudioFFT, ForwardMatchesDirectDft)
{
    // A small n keeps the O(n²) reference cheap: 64 samples × 33 bins.
    const size_t n = 64;
    FFTW3FFT fft;
    fft.init (n);
    const auto input = testsignals::noise (n, 3, 1.0f);
    std::vector<Complex> spectrum (n / 2 + 1);
    fft.fftToComplex (input.data(), spectrum.data());

    // The reference is computed in double, so its own error is negligible next to the 1e-4
    // tolerance.
    const double twoPi = 6.283185307179586476925286766559;
    // Only bins 0..n/2 are checked. For real input the remaining bins are complex conjugates of
    // these, and fftToComplex does not return them.
    for (size_t k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        for (size_t j = 0; j < n; ++j)
            sum += static_cast<double> (input[j]) *
                   std::polar (1.0, -twoPi * static_cast<double> (j * k) / static_cast<double> (n));
        EXPECT_NEAR (spectrum[k].real(), sum.real(), 1e-4) << "bin " << k;
        EXPECT_NEAR (spectrum[k].imag(), sum.imag(), 1e-4) << "bin " << k;
    }
}

TEST (AudioFFT, IfftFromComplexLeavesCallersSpectrumUnchanged)
{
    for (size_t n : {size_t (9), size_t (8192), size_t (16384)})
    {
        SCOPED_TRACE (n);
        FFTW3FFT fft;
        fft.init (n);
        // For n = 9 there is no Nyquist bin, but the last bin still has a random imaginary part.
        const auto spectrum = randomSpectrum (n / 2 + 1, 4);
        // The transform receives the copy. The untouched original is the reference for a byte-wise
        // compare, so any write into the input spectrum is detected.
        auto copy = spectrum;
        std::vector<float> output (n);

        fft.ifftFromComplex (output.data(), copy.data());
        // Compares 5, 4097 or 8193 complex values, depending on n.
        ASSERT_EQ (std::memcmp (copy.data(), spectrum.data(), copy.size() * sizeof (Complex)), 0);

        // The vector form must leave the caller's vector untouched as well.
        fft.ifftFromComplexVector (output.data(), copy);
        ASSERT_EQ (std::memcmp (copy.data(), spectrum.data(), copy.size() * sizeof (Complex)), 0);
    }
}

TEST (AudioFFT, SplitFormsAgreeWithInterleavedForms)
{
    for (size_t n : {size_t (9), size_t (1024), size_t (16384)})
    {
        SCOPED_TRACE (n);
        FFTW3FFT fft;
        fft.init (n);
        const size_t bins = n / 2 + 1;
        const auto input = testsignals::noise (n, 5, 1.0f);

        std::vector<Complex> spectrum (bins);
        // Prefilled with sentinel so that a bin the split form leaves unwritten fails the check.
        std::vector<float> re (bins, sentinel), im (bins, sentinel);
        fft.fftToComplex (input.data(), spectrum.data());
        fft.fft (input.data(), re.data(), im.data());

        // The tolerance is made relative to the largest bin magnitude because noise spectra grow
        // with n. A fixed absolute tolerance would be too strict at 16384.
        float scale = 0.0f;
        for (auto& z : spectrum)
            scale = std::max (scale, std::abs (z));
        for (size_t k = 0; k < bins; ++k)
        {
            ASSERT_NEAR (re[k], spectrum[k].real(), 1e-6f * scale) << "bin " << k;
            ASSERT_NEAR (im[k], spectrum[k].imag(), 1e-6f * scale) << "bin " << k;
        }

        // Inverse: from the same random spectrum through both forms.
        const auto anySpectrum = randomSpectrum (bins, 6);
        std::vector<float> splitRe (bins), splitIm (bins);
        for (size_t k = 0; k < bins; ++k)
        {
            splitRe[k] = anySpectrum[k].real();
            splitIm[k] = anySpectrum[k].imag();
        }
        // Snapshots taken before ifft, so the checks below can show that ifft only reads the split
        // arrays.
        const auto splitReCopy = splitRe;
        const auto splitImCopy = splitIm;

        std::vector<float> outSplit (n, sentinel), outInterleaved (n, sentinel);
        fft.ifft (outSplit.data(), splitRe.data(), splitIm.data());
        fft.ifftFromComplex (outInterleaved.data(), anySpectrum.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR (outSplit[i], outInterleaved[i], 1e-6f) << "sample " << i;

        // The caller's split arrays are only read.
        EXPECT_EQ (splitRe, splitReCopy);
        EXPECT_EQ (splitIm, splitImCopy);

        // A split round trip returns the input.
        std::vector<float> back (n);
        // re and im come from fft() above, so this checks the split form's own round trip.
        fft.ifft (back.data(), re.data(), im.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR (back[i], input[i], 1e-5f) << "sample " << i;
    }
}

TEST (AudioFFT, VectorFormsMatchPointerFormsAndNeverResize)
{
    const size_t n = 2048;
    const size_t bins = n / 2 + 1;
    FFTW3FFT fft;
    fft.init (n);
    const auto input = testsignals::noise (n, 7, 1.0f);

    std::vector<Complex> viaPointer (bins);
    fft.fftToComplex (input.data(), viaPointer.data());

    // A longer vector keeps its length and its entries above complexSize.
    std::vector<Complex> viaVector (n, Complex (sentinel, sentinel));
    fft.fftToComplexVector (input.data(), viaVector);
    ASSERT_EQ (viaVector.size(), n);
    for (size_t k = 0; k < bins; ++k)
        ASSERT_EQ (viaVector[k], viaPointer[k]) << "bin " << k;
    for (size_t k = bins; k < n; ++k)
        ASSERT_EQ (viaVector[k], Complex (sentinel, sentinel)) << "bin " << k;

    std::vector<float> outPointer (n), outVector (n);
    fft.ifftFromComplex (outPointer.data(), viaPointer.data());
    // viaVector carries sentinel entries beyond bin 1024. Bitwise equality with the pointer form
    // means those extra entries do not affect the inverse.
    fft.ifftFromComplexVector (outVector.data(), viaVector);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE (sameBits (outPointer[i], outVector[i])) << "sample " << i;
}

TEST (AudioFFT, RoundTripRandom)
{
    // n = 2 is the smallest case, with just a DC bin and a Nyquist bin; 32768 is the largest size
    // tested here.
    for (size_t n : {size_t (2), size_t (256), size_t (8192), size_t (16384), size_t (32768)})
    {
        SCOPED_TRACE (n);
        FFTW3FFT fft;
        fft.init (n);
        const auto input = testsignals::noise (n, 8, 1.0f);
        std::vector<Complex> spectrum (n / 2 + 1);
        std::vector<float> output (n);
        fft.fftToComplex (input.data(), spectrum.data());
        fft.ifftFromComplex (output.data(), spectrum.data());
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR (output[i], input[i], 1e-5f) << "sample " << i;
    }
}

TEST (AudioFFT, DirectPlanUseMatchesWrapperOperations)
{
    // What the engine does when it drives the plans on the wrapper's own buffers.
    const size_t n = 8192;
    const size_t bins = n / 2 + 1;
    FFTW3FFT fft;
    fft.init (n);
    const auto input = testsignals::noise (n, 9, 1.0f);

    std::vector<Complex> viaWrapper (bins);
    fft.fftToComplex (input.data(), viaWrapper.data());

    // The samples are copied into the wrapper's own buffer and the forward plan is run directly.
    // Its output lands in getForwardOutput, and exact equality requires fftToComplex to perform
    // the same computation.
    std::copy (input.begin(), input.end(), fft.getData());
    fftwf_execute (fft.getForwardPlan());
    for (size_t k = 0; k < bins; ++k)
        ASSERT_EQ (fft.getForwardOutput()[k], viaWrapper[k]) << "bin " << k;

    std::vector<float> viaWrapperBack (n);
    fft.ifftFromComplex (viaWrapperBack.data(), viaWrapper.data());

    std::copy (viaWrapper.begin(), viaWrapper.end(), fft.getBackwardInput());
    // The backward plan leaves its unscaled result in getData. Scaling by multiplying with 1/n,
    // through scaleCopy, must reproduce the wrapper's output bit for bit.
    fftwf_execute (fft.getBackwardPlan());
    std::vector<float> direct (n);
    audiofft::scaleCopy (direct.data(), fft.getData(), 1.0f / static_cast<float> (n), n);
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE (sameBits (direct[i], viaWrapperBack[i])) << "sample " << i;
}

TEST (AudioFFT, TransformsOnEmptyWrapperWriteNothing)
{
    FFTW3FFT fft;
    const size_t n = 64;
    const auto input = testsignals::noise (n, 10, 1.0f);
    const std::vector<float> inRe (n, 1.0f), inIm (n, 2.0f);
    const std::vector<Complex> inSpectrum (n, Complex (1.0f, 2.0f));

    // All buffers are sized 64 and filled with sentinel. A wrapper without a size must not write
    // to any of them.
    std::vector<float> out (n, sentinel), re (n, sentinel), im (n, sentinel);
    std::vector<Complex> spectrum (n, Complex (sentinel, sentinel));
    std::vector<Complex> spectrumVector (n, Complex (sentinel, sentinel));

    fft.fft (input.data(), re.data(), im.data());
    fft.ifft (out.data(), inRe.data(), inIm.data());
    fft.fftToComplex (input.data(), spectrum.data());
    fft.ifftFromComplex (out.data(), inSpectrum.data());
    fft.fftToComplexVector (input.data(), spectrumVector);
    fft.ifftFromComplexVector (out.data(), inSpectrum);

    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (out[i], sentinel);
        ASSERT_EQ (re[i], sentinel);
        ASSERT_EQ (im[i], sentinel);
        ASSERT_EQ (spectrum[i], Complex (sentinel, sentinel));
        ASSERT_EQ (spectrumVector[i], Complex (sentinel, sentinel));
    }
    // The vector form must not resize the caller's vector, even when the wrapper has no size.
    EXPECT_EQ (spectrumVector.size(), n);

    // The same after a wrapper has been emptied again.
    fft.init (32);
    fft.init (0);
    fft.fftToComplex (input.data(), spectrum.data());
    fft.ifftFromComplex (out.data(), inSpectrum.data());
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (out[i], sentinel);
        ASSERT_EQ (spectrum[i], Complex (sentinel, sentinel));
    }
}

TEST (AudioFFT, ScaleCopy)
{
    std::vector<float> src{1.0f, -2.0f, 0.5f, 3.0f};
    std::vector<float> dest (4, sentinel);

    // With a count of 0, every destination entry keeps its sentinel.
    audiofft::scaleCopy (dest.data(), src.data(), 2.0f, 0);
    for (float x : dest)
        EXPECT_EQ (x, sentinel);

    // A count of 0 touches nothing, even through null pointers.
    audiofft::scaleCopy (nullptr, nullptr, 2.0f, 0);

    // 0.25 is a power of two, so the products are exact: 0.25, -0.5 and 0.125. dest[3] lies beyond
    // the count and stays unchanged.
    audiofft::scaleCopy (dest.data(), src.data(), 0.25f, 3);
    EXPECT_EQ (dest[0], 0.25f);
    EXPECT_EQ (dest[1], -0.5f);
    EXPECT_EQ (dest[2], 0.125f);
    EXPECT_EQ (dest[3], sentinel);

    // The destination may be the source itself. -4 is a power of two, so 1, -2, 0.5 and 3 become
    // exactly -4, 8, -2 and -12.
    audiofft::scaleCopy (src.data(), src.data(), -4.0f, src.size());
    EXPECT_EQ (src, (std::vector<float>{-4.0f, 8.0f, -2.0f, -12.0f}));

    // In place on a long array (the vectorised path).
    std::vector<float> longSrc = testsignals::noise (1001, 11, 1.0f);
    const auto original = longSrc;
    // 1/16384 is a power of two, so each product is an exact scaling and ASSERT_EQ is a fair test.
    audiofft::scaleCopy (longSrc.data(), longSrc.data(), 1.0f / 16384.0f, longSrc.size());
    for (size_t i = 0; i < longSrc.size(); ++i)
        ASSERT_EQ (longSrc[i], original[i] * (1.0f / 16384.0f));
}

//==============================================================================
// Several threads create, (re)initialise, use and destroy wrappers at once, as
// several plug-in instances in one host do. Planning and plan destruction must
// be serialised by the wrapper; execution runs concurrently. Also meant for a
// ThreadSanitizer build.
TEST (AudioFFT, ConcurrentLifecyclesInManyThreads)
{
    // 8 threads × 12 iterations × 2 wrappers gives the 192 round trips checked at the end.
    constexpr int numThreads = 8;
    constexpr int iterations = 12;
    // Mixes powers of two with 1000 and 9, so different threads plan different lengths at the same
    // time.
    const size_t sizes[] = {64, 1000, 4096, 8192, 16384, 512, 9, 32768};
    constexpr size_t numSizes = sizeof (sizes) / sizeof (sizes[0]);

    // Start gate: every thread blocks until go is set, so their lifecycles overlap as much as
    // possible.
    std::mutex startMutex;
    std::condition_variable startCondition;
    bool go = false;
    std::atomic<int> failures{0};
    std::atomic<int> roundTrips{0};

    auto worker = [&] (int threadIndex)
    {
        {
            std::unique_lock<std::mutex> lock (startMutex);
            // The predicate form also handles spurious wakeups and threads that arrive after go is
            // already true.
            startCondition.wait (lock, [&] { return go; });
        }

        for (int it = 0; it < iterations; ++it)
        {
            // Offsets vary by thread and iteration, e.g. thread 2, iteration 3: n1 = sizes[5] =
            // 512, n2 = sizes[(2 + 9 + 1) % 8 = 4] = 8192.
            const size_t n1 = sizes[static_cast<size_t> (threadIndex + it) % numSizes];
            const size_t n2 = sizes[static_cast<size_t> (threadIndex + 3 * it + 1) % numSizes];

            FFTW3FFT a; // destroyed at the end of the iteration, while others plan
            a.init (n1);

            // b is created on the heap so it can be destroyed in the middle of the iteration,
            // separately from a's destruction at scope end.
            auto b = std::make_unique<FFTW3FFT>();
            b->init (n2);

            for (FFTW3FFT* fft : {&a, b.get()})
            {
                // The length is read from the wrapper rather than from n1 or n2, so the loop
                // checks whatever init actually set.
                const auto n = static_cast<size_t> (fft->getSize());
                // Each thread and iteration gets its own seed, e.g. thread 3, iteration 5 uses
                // 3005.
                const auto input = testsignals::noise (n, static_cast<uint32_t> (threadIndex * 1000 + it), 1.0f);
                std::vector<Complex> spectrum (n / 2 + 1);
                std::vector<float> output (n);
                fft->fftToComplexVector (input.data(), spectrum);
                fft->ifftFromComplexVector (output.data(), spectrum);
                for (size_t i = 0; i < n; ++i)
                    if (std::abs (output[i] - input[i]) > 1e-5f)
                    {
                        ++failures;
                        break;
                    }
                ++roundTrips;
            }

            // This runs while other threads are planning and destroying wrappers, which exercises
            // rebuilds, empties and destruction concurrently.
            a.init (n2); // rebuild at another length (or keep, if equal)
            b->init (0); // empty explicitly
            b.reset();   // destroy the emptied one
            a.init (0);
            a.init (n1); // and once more before the destructor tears it down
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (worker, t);

    {
        const std::lock_guard<std::mutex> lock (startMutex);
        // go is written under the mutex so waiting threads are guaranteed to see it. notify_all
        // follows after the lock is released.
        go = true;
    }
    startCondition.notify_all();

    for (auto& t : threads)
        t.join();

    EXPECT_EQ (failures.load(), 0);
    // Every worker must reach this count, so a thread that stopped early shows up here even if no
    // round trip failed.
    EXPECT_EQ (roundTrips.load(), numThreads * iterations * 2);
}
