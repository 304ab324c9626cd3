#pragma once

#include "dsp/MinimumPhase.h"
#include "dsp/fft/AudioFFT.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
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
        both FFT wrappers sized. Returns false, and leaves no set at all
        (isPrepared() false, nothing kept of the old one), when the set cannot be
        made: a block size whose lengths do not fit (see canHoldBlockSize) or
        memory that cannot be had. Throws nothing. */
    bool prepareBuffers (int blockSize) noexcept;

    /** Whether a set is made; runDesign and processTilt need one. */
    bool isPrepared() const noexcept { return prepared; }

    /** Whether the set's spectra hold a design: false from each preparation until a
        design at a positive rate has run on that set. */
    bool hasDesign() const noexcept { return designed.load(); }

    /** Whether a set for this block size fits the engine's 32-bit lengths: the
        size is not negative and its transform size is at most 2^30. */
    bool canHoldBlockSize (int blockSize) const noexcept { return fitsBlockSize (blockSize, firLength, baseLatency); }

    /** The same for any engine with this FIR length and base latency (the entry
        guard asks it of the standard engine, before blocks reach one). */
    static bool fitsBlockSize (std::int64_t blockSize, int firLength, int baseLatency) noexcept;

    /** Releases the buffer set (lengths 0, every array gone). */
    void freeBuffers();

    /** Designs the four filter spectra for the sample rate that currentSampleRate()
        reports, asked once at the start so that both passes (falling slope first, then
        rising) use the same rate. The minimum-phase pass stores that rate in
        designedSampleRate; at a rate of 0 or less nothing is designed and the spectra
        keep (or, right after a preparation, stay at) zero. Without a set it does nothing. */
    void runDesign (const std::function<double()>& currentSampleRate, std::atomic<double>& designedSampleRate);

    /** Called, when set, by runDesign between its two passes (tests change the
        host's state in mid-design through it). */
    std::function<void()> betweenDesignPasses;

    /** Tilts numSamples samples of each channel in place, the tilt moving linearly
        from the previous block's value to t. linPhase is read where each step needs it. */
    void processTilt (float* const* channels, int numChannels, int numSamples, double t,
                      const std::atomic<float>& linPhase);

    /** The block as a steady tilt of 0 makes it (the dry signal, delayed by the dry
        latency in linear phase), with histories and delay lines kept in step, and
        without changing the tilt the next block glides from. For a set whose spectra
        hold no design yet: its blocks keep the reported latency and are not silent. */
    void processDry (float* const* channels, int numChannels, int numSamples, const std::atomic<float>& linPhase);

    /** The smallest power of two greater than value (value > 0), by the usual bit rule. */
    static int nextPowerOfTwoAbove (int value);

    static constexpr int channelSlots = 192;
    static constexpr int dryDelayLatency = 3249;
    static constexpr int cepstrumSize = 16384;
    static constexpr int largestFftSize = 1 << 30;

    /** The tilt of the previous block; prepareToPlay sets it from the parameter. */
    double lastTilt = 0.0;

    // Lengths and positions of the buffer set.
    int preparedBlockSize = 0;
    int baseLatency = 0;
    int fftSize = 0;
    static constexpr int standardFirLength = 6500;
    int firLength = standardFirLength;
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
    bool prepared = false;
    std::atomic<bool> designed{false}; // read without the lock where a stale answer only asks again

    void makeBuffers (int blockSize);
    void forwardTransform (const float* input, Complex* spectrum);
    void inverseTransform (Complex* spectrum, float* output);
};
