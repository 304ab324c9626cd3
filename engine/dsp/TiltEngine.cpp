#include "dsp/TiltEngine.h"

#include "dsp/TiltDesign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

template <typename T> void TiltEngine::AlignedArray<T>::Free::operator() (T* p) const noexcept { fftwf_free (p); }

template <typename T> void TiltEngine::AlignedArray<T>::allocate (size_t count)
{
    // At least one element, so that every made array has storage even for block size 0.
    const auto bytes = std::max<size_t> (count, 1) * sizeof (T);
    data.reset (static_cast<T*> (fftwf_malloc (bytes)));

    if (data == nullptr)
        throw std::bad_alloc();

    std::memset (static_cast<void*> (data.get()), 0, bytes);
}

template struct TiltEngine::AlignedArray<float>;
template struct TiltEngine::AlignedArray<TiltEngine::Complex>;

TiltEngine::TiltEngine() = default;
TiltEngine::~TiltEngine() = default;

int TiltEngine::nextPowerOfTwoAbove (int value)
{
    auto v = static_cast<std::uint32_t> (value);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return static_cast<int> (v + 1);
}

void TiltEngine::freeBuffers()
{
    for (auto* table : {&history, &wetPositive, &wetNegative, &dryDelay})
        for (int ch = 0; ch < 2; ++ch)
            (*table)[static_cast<size_t> (ch)].reset();

    historyLength = 0;
    outputLength = 0;

    for (auto* array : {&fftInput, &positiveTime, &negativeTime})
        array->reset();

    for (auto* array : {&inputSpectrum, &positiveSpectrum, &negativeSpectrum, &linearFalling, &linearRising,
                        &minimumFalling, &minimumRising, &designSpectrum, &designMagnitude})
        array->reset();
}

bool TiltEngine::fitsBlockSize (std::int64_t blockSize, int firLength, int baseLatency) noexcept
{
    // In 64 bits: the sum itself may not fit in an int.
    return blockSize >= 0 && blockSize + firLength + baseLatency - 2 < largestFftSize;
}

bool TiltEngine::prepareBuffers (int blockSize) noexcept
{
    freeBuffers();
    prepared = false;
    designed = false;

    if (canHoldBlockSize (blockSize))
    {
        try
        {
            makeBuffers (blockSize);
            prepared = true;
            return true;
        }
        catch (...)
        {
        }
    }

    // Nothing half made stays behind, and the memory goes back.
    freeBuffers();
    convolutionFft.init (0);
    cepstrumFft.init (0);
    preparedBlockSize = 0;
    fftSize = 0;
    historyWritePos = 0;
    wetFill = 0;
    return false;
}

void TiltEngine::makeBuffers (int blockSize)
{
    preparedBlockSize = blockSize;
    outputLength = std::max (blockSize, baseLatency) + baseLatency;
    historyLength = outputLength + firLength;
    fftSize = nextPowerOfTwoAbove (blockSize + firLength + baseLatency - 2);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto slot = static_cast<size_t> (ch);
        history[slot].allocate (static_cast<size_t> (historyLength));
        wetPositive[slot].allocate (static_cast<size_t> (outputLength));
        wetNegative[slot].allocate (static_cast<size_t> (outputLength));
        dryDelay[slot].allocate (static_cast<size_t> (outputLength + dryDelayLatency));
    }

    historyWritePos = firLength - 1;
    wetFill = baseLatency;

    // The wrappers do not check their own allocations: an empty buffer is a failed one.
    auto initWrapper = [] (audiofft::FFTW3FFT& fft, int size)
    {
        fft.init (static_cast<size_t> (size));

        if (fft.getData() == nullptr || fft.getForwardOutput() == nullptr || fft.getBackwardInput() == nullptr)
            throw std::bad_alloc();
    };

    initWrapper (convolutionFft, fftSize);
    initWrapper (cepstrumFft, nextPowerOfTwoAbove (2 * firLength - 1));

    const auto n = static_cast<size_t> (fftSize);
    const auto bins = n / 2 + 1;

    fftInput.allocate (n);
    positiveTime.allocate (n);
    designSpectrum.allocate (bins);
    linearFalling.allocate (bins);
    linearRising.allocate (bins);
    inputSpectrum.allocate (bins);
    positiveSpectrum.allocate (bins);
    negativeTime.allocate (n);
    negativeSpectrum.allocate (bins);
    minimumFalling.allocate (bins);
    minimumRising.allocate (bins);
    designMagnitude.allocate (bins);
}

void TiltEngine::runDesign (const std::function<double()>& currentSampleRate, std::atomic<double>& designedSampleRate)
{
    if (!prepared)
        return;

    // One rate for the whole design: the host may switch rates while it runs, and
    // a design must be at the rate it records (a block at any other rate asks again).
    const double sampleRate = currentSampleRate();
    const auto n = static_cast<size_t> (fftSize);
    const auto bins = n / 2 + 1;

    struct Pass
    {
        float slope;
        Complex* linear;
        Complex* minimum;
    };

    const Pass passes[] = {{-1.0f, linearFalling.get(), minimumFalling.get()},
                           {1.0f, linearRising.get(), minimumRising.get()}};

    for (const auto& pass : passes)
    {
        if (&pass != passes && betweenDesignPasses)
            betweenDesignPasses();

        fillTiltMagnitude (designMagnitude.get(), fftSize, sampleRate, pass.slope, kTiltPivotHz);
        convolutionFft.ifftFromComplex (positiveTime.get(), designMagnitude.get());
        rotateImpulse (fftInput.get(), positiveTime.get(), fftSize, (firLength - 1) / 2);
        applyKaiserWindow (fftInput.get(), fftSize, firLength);
        convolutionFft.fftToComplex (fftInput.get(), designSpectrum.get());
        std::copy (designSpectrum.get(), designSpectrum.get() + bins, pass.linear);

        std::vector<float> minimumImpulse (static_cast<size_t> (cepstrumFft.getSize()), 0.0f);

        if (sampleRate > 0.0)
        {
            makeMinimumPhase (cepstrumFft, minimumPhaseScratch, fftInput.get(), firLength, minimumImpulse);
            designedSampleRate.store (sampleRate);
        }

        minimumImpulse.resize (n, 0.0f);
        convolutionFft.fftToComplex (minimumImpulse.data(), designSpectrum.get());
        std::copy (designSpectrum.get(), designSpectrum.get() + bins, pass.minimum);
    }

    designed = sampleRate > 0.0;
}

// The wrapper's plans run directly on our own fftwf_malloc'ed arrays (FFTW's
// new-array execute): the same plan and alignment give bit-identical results
// to the wrapper's copy-in, execute, copy-out, without the two copies.
void TiltEngine::forwardTransform (const float* input, Complex* spectrum)
{
    fftwf_execute_dft_r2c (convolutionFft.getForwardPlan(), const_cast<float*> (input),
                           reinterpret_cast<fftwf_complex*> (spectrum));
}

void TiltEngine::inverseTransform (Complex* spectrum, float* output)
{
    // The complex-to-real plan may overwrite its input; every spectrum passed here is scratch.
    // Unscaled: the caller scales the samples it keeps by 1/N, as scaleCopy would, and the
    // overlap that overlap-save discards is never scaled at all.
    fftwf_execute_dft_c2r (convolutionFft.getBackwardPlan(), reinterpret_cast<fftwf_complex*> (spectrum), output);
}

namespace
{
/** product[k] = a[k] * b[k] for k < count, each as (a.re b.re - a.im b.im, a.im b.re + a.re b.im),
    every product rounded to float before the sum (no fused multiply-add). */
void multiplySpectra (const TiltEngine::Complex* a, const TiltEngine::Complex* b, TiltEngine::Complex* product,
                      size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    // Two bins per step. x - y is x + (-y) in IEEE arithmetic, so flipping the sign of the
    // real lanes' second product and adding gives the scalar loop's bits exactly.
    const __m128 negateReal =
        _mm_castsi128_ps (_mm_set_epi32 (0, static_cast<int> (0x80000000u), 0, static_cast<int> (0x80000000u)));
    const auto* af = reinterpret_cast<const float*> (a);
    const auto* bf = reinterpret_cast<const float*> (b);
    auto* pf = reinterpret_cast<float*> (product);

    for (; k + 2 <= count; k += 2)
    {
        const __m128 va = _mm_loadu_ps (af + 2 * k);                            // ar0 ai0 ar1 ai1
        const __m128 vb = _mm_loadu_ps (bf + 2 * k);                            // br0 bi0 br1 bi1
        const __m128 bRe = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (2, 2, 0, 0));   // br0 br0 br1 br1
        const __m128 bIm = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (3, 3, 1, 1));   // bi0 bi0 bi1 bi1
        const __m128 aSwap = _mm_shuffle_ps (va, va, _MM_SHUFFLE (2, 3, 0, 1)); // ai0 ar0 ai1 ar1
        const __m128 first = _mm_mul_ps (va, bRe);                              // ar br, ai br
        const __m128 second = _mm_xor_ps (_mm_mul_ps (aSwap, bIm), negateReal); // -ai bi, ar bi
        _mm_storeu_ps (pf + 2 * k, _mm_add_ps (first, second));
    }
#endif

    for (; k < count; ++k)
    {
        const float re = a[k].real() * b[k].real() - a[k].imag() * b[k].imag();
        const float im = a[k].imag() * b[k].real() + a[k].real() * b[k].imag();
        product[k] = {re, im};
    }
}

/** Sets every NaN or infinite sample of data[0 .. count) to 0. */
void clearNonFinite (float* data, int count) noexcept
{
    // An exponent of all ones marks a NaN or an infinity; one pass without branches finds any.
    std::uint32_t exponents = 0;

    for (int i = 0; i < count; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        exponents |= ((bits & 0x7f800000u) == 0x7f800000u) ? 1u : 0u;
    }

    if (exponents == 0)
        return;

    for (int i = 0; i < count; ++i)
        if (!std::isfinite (data[i]))
            data[i] = 0.0f;
}
} // namespace

void TiltEngine::processTilt (float* const* channels, int numChannels, int numSamples, double t,
                              const std::atomic<float>& linPhase)
{
    const int C = std::min (numChannels, 2);
    const int n = numSamples;
    const int N = fftSize;
    const int L = firLength;
    auto isLin = [&linPhase] { return linPhase.load (std::memory_order_relaxed) >= 0.5f; };

    for (int ch = 0; ch < C; ++ch)
        std::copy (channels[ch], channels[ch] + n, history[static_cast<size_t> (ch)].get() + historyWritePos);

    const bool changed = !(t == lastTilt);
    const bool fallingPath = changed || t > 0.0;
    const bool risingPath = changed || t < 0.0;

    historyWritePos += n;
    const double increment = (t - lastTilt) / static_cast<double> (n);
    const int D = baseLatency + (isLin() ? dryDelayLatency : 0);

    for (int ch = 0; ch < C; ++ch)
        std::copy (channels[ch], channels[ch] + n, dryDelay[static_cast<size_t> (ch)].get() + D);

    const auto bins = static_cast<size_t> (N / 2 + 1);

    while (wetFill < n)
    {
        const int segment = historyWritePos < N ? historyWritePos : N;
        const int produced = segment - L + 1;

        if (produced <= 0)
            break;

        for (int ch = 0; ch < C; ++ch)
        {
            auto* channelHistory = history[static_cast<size_t> (ch)].get();

            std::copy (channelHistory, channelHistory + segment, fftInput.get());
            std::fill (fftInput.get() + segment, fftInput.get() + N, 0.0f);
            std::memmove (channelHistory, channelHistory + historyWritePos - L + 1,
                          static_cast<size_t> (L - 1) * sizeof (float));

            forwardTransform (fftInput.get(), inputSpectrum.get());

            const bool lin = isLin();
            const Complex* falling = lin ? linearFalling.get() : minimumFalling.get();
            const Complex* rising = lin ? linearRising.get() : minimumRising.get();

            auto convolve = [&] (const Complex* filter, Complex* product, float* time, float* wet)
            {
                multiplySpectra (inputSpectrum.get(), filter, product, bins);
                inverseTransform (product, time);

                // Only the samples overlap-save keeps are scaled, each exactly as scaleCopy does.
                const float scale = 1.0f / static_cast<float> (N);
                audiofft::scaleCopy (wet + wetFill, time + L - 1, scale, static_cast<size_t> (segment - L + 1));
            };

            if (fallingPath)
                convolve (falling, positiveSpectrum.get(), positiveTime.get(),
                          wetPositive[static_cast<size_t> (ch)].get());

            if (risingPath)
                convolve (rising, negativeSpectrum.get(), negativeTime.get(),
                          wetNegative[static_cast<size_t> (ch)].get());
        }

        historyWritePos -= produced;
        wetFill += produced;
    }

    for (int ch = 0; ch < C; ++ch)
    {
        const auto slot = static_cast<size_t> (ch);
        float* samples = channels[ch];
        const float* delayed = dryDelay[slot].get();
        const float* positive = wetPositive[slot].get();
        const float* negative = wetNegative[slot].get();

        if (t == lastTilt)
        {
            // Steady tilt: one weight pair and one wet source for the whole block, the same
            // arithmetic per sample as the ramp below.
            const double weight = std::abs (t);
            const auto dryWeight = static_cast<float> (1.0 - weight);
            const float* wetSource = t >= 0.0 ? positive : negative;

            // At a steady 0 no path runs and the falling array still holds what the block that
            // brought the tilt to 0 left there; it is read with weight 0, and NaN x 0 is NaN.
            if (wetSource == positive && !fallingPath)
                clearNonFinite (wetPositive[slot].get(), n);

            for (int i = 0; i < n; ++i)
            {
                const float dry = isLin() ? delayed[i] : samples[i];
                samples[i] = static_cast<float> (static_cast<double> (wetSource[i]) * weight +
                                                 static_cast<double> (dryWeight * dry));
            }

            continue;
        }

        for (int i = 0; i < n; ++i)
        {
            const double ti = static_cast<double> (i) * increment + lastTilt;
            const float dry = isLin() ? delayed[i] : samples[i];
            const float wet = ti >= 0.0 ? positive[i] : negative[i];
            const double weight = std::abs (ti);
            const float dryWeight = static_cast<float> (1.0 - weight);
            samples[i] =
                static_cast<float> (static_cast<double> (wet) * weight + static_cast<double> (dryWeight * dry));
        }
    }

    lastTilt = t;

    for (int ch = 0; ch < C; ++ch)
    {
        auto* line = dryDelay[static_cast<size_t> (ch)].get();
        std::memmove (line, line + n, static_cast<size_t> (D) * sizeof (float));
    }

    wetFill = std::max (wetFill, n) - n;

    if (wetFill != 0)
    {
        for (int ch = 0; ch < C; ++ch)
        {
            const auto slot = static_cast<size_t> (ch);
            const auto count = static_cast<size_t> (wetFill) * sizeof (float);

            if (fallingPath)
                std::memmove (wetPositive[slot].get(), wetPositive[slot].get() + n, count);
            if (risingPath)
                std::memmove (wetNegative[slot].get(), wetNegative[slot].get() + n, count);
        }
    }
}

void TiltEngine::processDry (float* const* channels, int numChannels, int numSamples,
                             const std::atomic<float>& linPhase)
{
    // At a steady 0 no convolution path runs and the weights are exactly 1 and 0.
    const double glideFrom = lastTilt;
    lastTilt = 0.0;
    processTilt (channels, numChannels, numSamples, 0.0, linPhase);
    lastTilt = glideFrom;
}
