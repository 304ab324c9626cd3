#pragma once

#include "MinimumPhase.h"
#include "fft/AudioFFT.h"

#include <array>
#include <atomic>
#include <complex>
#include <functional>
#include <memory>

/** The tilt stage: its buffer set, the filter design that fills its four
    spectra, and the overlap-save convolution with the wet/dry mix.

    Plain DSP with no locking of its own: the processor holds its buffer lock
    around every call (a preparation, a design run, a block's tilt stage).
*/
class TiltEngine
{
public:
    using Complex = std::complex<float>;

    TiltEngine();
    ~TiltEngine();

    /** Makes the whole buffer set afresh for blocks of up to blockSize samples:
        histories, wet arrays and dry delay lines silent, every spectrum zero,
        both FFT wrappers sized. */
    void prepareBuffers (int blockSize);

    /** Releases the buffer set (lengths 0, every array gone). */
    void freeBuffers();

    /** Designs the four filter spectra for the sample rate that currentSampleRate()
        reports: falling slope first, then rising. The minimum-phase pass stores the
        rate it used in designedSampleRate; at a rate of 0 or less nothing is designed
        and the spectra keep (or, right after a preparation, stay at) zero. */
    void runDesign (const std::function<double()>& currentSampleRate, std::atomic<double>& designedSampleRate);

    /** Tilts numSamples samples of each channel in place, the tilt moving linearly
        from the previous block's value to t. linPhase is read where each step needs it. */
    void processTilt (float* const* channels, int numChannels, int numSamples, double t,
                      const std::atomic<float>& linPhase);

    /** The smallest power of two greater than value (value > 0), by the usual bit rule. */
    static int nextPowerOfTwoAbove (int value);

    static constexpr int channelSlots = 192;
    static constexpr int dryDelayLatency = 3249;
    static constexpr int cepstrumSize = 16384;

    /** The tilt of the previous block; prepareToPlay sets it from the parameter. */
    double lastTilt = 0.0;

    // Lengths and positions of the buffer set.
    int preparedBlockSize = 0;
    int baseLatency = 0;
    int fftSize = 0;
    int firLength = 6500;
    int historyLength = 0;
    int outputLength = 0;
    int historyWritePos = 0;
    int wetFill = 0;

    /** fftwf_malloc'ed storage: aligned for FFTW's vector code. */
    template <typename T> struct AlignedArray
    {
        struct Free
        {
            void operator() (T* p) const noexcept;
        };
        std::unique_ptr<T[], Free> data;

        void allocate (size_t count);
        T* get() const noexcept { return data.get(); }
        T& operator[] (size_t i) const noexcept { return data[i]; }
        void reset() noexcept { data.reset(); }
    };

    using ChannelTable = std::array<AlignedArray<float>, channelSlots>;

    ChannelTable history, wetPositive, wetNegative, dryDelay;

    AlignedArray<float> fftInput, positiveTime, negativeTime;
    AlignedArray<Complex> inputSpectrum, positiveSpectrum, negativeSpectrum, linearFalling, linearRising;
    AlignedArray<Complex> minimumFalling, minimumRising, designSpectrum, designMagnitude;

    audiofft::FFTW3FFT convolutionFft, cepstrumFft;
    MinimumPhaseScratch minimumPhaseScratch;

private:
    void forwardTransform (const float* input, Complex* spectrum);
    void inverseTransform (Complex* spectrum, float* output);
};
