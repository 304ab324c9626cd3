#pragma once

#include "dsp/Biquad.h"
#include "dsp/SmoothedGain.h"
#include "dsp/TiltEngine.h"
#include "host/DesignThread.h"
#include "host/NamedLock.h"
#include "state/PlainBoolParameter.h"
#include "state/PlainFloatParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <optional>

/** Pendar's processor: the object JUCE's VST 2.4 wrapper drives.

    It owns the eight plain-value parameters and all engine state. Each block is
    tilted by FFT convolution, passed through a low and a high shelf and
    trimmed, with tilt, shelf gains and trim glided over one block.
*/
class PendarAudioProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener,
                             private juce::AudioProcessorParameter::Listener
{
public:
    PendarAudioProcessor();
    ~PendarAudioProcessor() override;

    const juce::String getName() const override { return "Pendar"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The design run: sets filtersReady, then designs all four filter spectra
        while holding the buffer lock. Runs in prepareToPlay, on the instance's
        design thread when a block asks for it, or at once on the requesting
        thread in a host whose path contains "wavelab". */
    void handleAsyncUpdate();

    /** Whether a design asked of the design thread has not ended yet. */
    bool isDesignPending() const noexcept { return designThread.isBusy(); }

    /** Full path of the host's executable, empty when it cannot be read. */
    static juce::String getHostPath();

    /** Engine state, exposed for in-process tests and benchmarks. */
    TiltEngine& getTiltEngine() noexcept { return tilt; }
    double getDesignedSampleRate() const noexcept { return designedSampleRate.load(); }
    bool areFiltersReady();
    int getNumDesignsStarted() const noexcept { return designsStarted.load(); }
    int getPreparedBlockSize() const noexcept { return tilt.preparedBlockSize; }
    const Biquad& getShelf (int index) const noexcept { return shelves[index]; }

    /** The latency while "lin_phase" is on: the linear-phase FIR's centre tap. */
    static constexpr int linearPhaseLatency = 3249;

    /** The engine processes the two channels of the stereo layout. */
    static constexpr int maxChannels = 2;

private:
    // In-process tests reach the private stages through this.
    friend struct PendarProcessorTestAccess;

    void parameterChanged (const juce::String&, float) override { parametersChanged = true; }

    // "lin_phase" changed, from the host, the window or a loaded state.
    void parameterValueChanged (int, float) override { followLinearPhase (true); }
    void parameterGestureChanged (int, bool) override {}

    void followLinearPhase (bool fromTheSetting);
    void reportLinearPhase();
    void takeSettingsForTheFirstBlock();

    void prepareBuffers (int blockSize);
    bool makeBufferSet (int blockSize);
    bool prepareForDeclaredBlockSize();
    void requestFilterComputation();
    double processingRate() const noexcept;
    void configureShelves();
    void processShelves (float* const* channels, int numChannels, int numSamples);

    // [0], [1]: low shelf of channels 0 and 1; [2], [3]: high shelf of channels 0 and 1.
    Biquad shelves[4];

    PlainFloatParameter* tiltParam = nullptr;
    PlainBoolParameter* bypassParam = nullptr;
    PlainBoolParameter* linPhaseParam = nullptr;
    PlainFloatParameter* trimParam = nullptr;
    PlainFloatParameter* highParam = nullptr;
    PlainFloatParameter* lowParam = nullptr;
    PlainFloatParameter* lowFreqParam = nullptr;
    PlainFloatParameter* highFreqParam = nullptr;

    // Ramp records of the shelf gains, [band][channel]; band 0 low, band 1 high.
    SmoothedGain shelfGains[2][2];

    bool parametersChanged = false;
    float lastTrimDb = 0.0f;
    int baseLatency = 0;

    // Set by a switch-on, cleared by the first block after it: settings that arrive
    // in between are taken as if they had come before the switch-on.
    bool firstBlockAfterSwitchOn = false;

    // The reported latency follows "lin_phase": the latency lock orders the threads
    // that may report it (the host's, the window's, the audio thread's).
    std::mutex latencyLock;
    bool linPhaseActive = false; // under latencyLock
    bool switchedOn = false;     // under latencyLock

    // Buffers, spectra, both FFT wrappers and the tilt state; guarded by bufferSemaphore.
    TiltEngine tilt;

    // The block size whose set could not be made by the last preparation, if it failed.
    std::optional<int> unpreparedBlockSize;

    // Set when the first design starts, never cleared; guarded by flagSemaphore.
    bool filtersReady = false;

    // Written by a design on its own thread and by the audio thread.
    std::atomic<double> designedSampleRate{0.0};
    std::atomic<int> designsStarted{0};

    // The rate the next design is made for, stored by whoever asks for it.
    std::atomic<double> designRate{0.0};

    // Shared by every instance of this user, in this process and in others.
    NamedLock bufferSemaphore{"VarselAudioPPendar_semaphore"};
    NamedLock flagSemaphore{"VarselAudioComputeFilters_semaphore"};

    // Last, so that it stops before anything a design uses is destroyed.
    DesignThread designThread{[this] { handleAsyncUpdate(); }};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendarAudioProcessor)
};
