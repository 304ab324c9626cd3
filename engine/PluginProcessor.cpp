#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "dsp/ShelvingStage.h"
#include "host/HostPath.h"
#include "state/StateChunk.h"

#include <cmath>
#include <new>

PendarAudioProcessor::PendarAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Registration order is the parameter index that hosts, the editor and the
    // state chunk use; the members are declared in another order.
    auto add = [this] (auto* parameter)
    {
        addParameter (parameter);
        return parameter;
    };

    tiltParam = add (new PlainFloatParameter ("tilt", "tilt", 0.0f));
    bypassParam = add (new PlainBoolParameter ("bypass", "Bypass"));
    linPhaseParam = add (new PlainBoolParameter ("lin_phase", "linear phase"));
    trimParam = add (new PlainFloatParameter ("trim", "trim", 0.0f));
    lowParam = add (new PlainFloatParameter ("low", "low", 0.0f));
    highParam = add (new PlainFloatParameter ("high", "high", 0.0f));
    lowFreqParam = add (new PlainFloatParameter ("low_freq", "low_freq", 150.0f));
    highFreqParam = add (new PlainFloatParameter ("high_freq", "high_freq", 4500.0f));

    setLatencySamples (baseLatency);
    linPhaseParam->addListener (this);

    // The declared block size is still 0 here: the first block with samples re-prepares.
    prepareBuffers (getBlockSize());
}

PendarAudioProcessor::~PendarAudioProcessor() { linPhaseParam->removeListener (this); }

void PendarAudioProcessor::prepareToPlay (double, int)
{
    takeSettingsForTheFirstBlock();
    firstBlockAfterSwitchOn = true;

    // The host reads the latency when it switches the plug-in on, before any block;
    // while switched on it follows "lin_phase" as the setting changes.
    {
        const std::lock_guard<std::mutex> hold (latencyLock);
        switchedOn = true;
        reportLinearPhase();
    }

    // The set and its design are made here, on the thread that switches the plug-in
    // on, so that the first block is filtered like every other: a host that renders
    // faster than real time sends its blocks at once.
    const bool remade = prepareForDeclaredBlockSize();
    const double rate = processingRate();

    if (tilt.isPrepared() &&
        (remade || !(rate == designedSampleRate.load()) || !areFiltersReady() || !tilt.hasDesign()))
    {
        designRate.store (rate);
        handleAsyncUpdate();
    }
}

void PendarAudioProcessor::releaseResources()
{
    const std::lock_guard<std::mutex> hold (latencyLock);
    switchedOn = false;
}

void PendarAudioProcessor::takeSettingsForTheFirstBlock()
{
    // The first block starts from the settings as they are, with no glide into them.
    // The host's rate is already stored; the shelves read it from there.
    lastTrimDb = trimParam->getFiniteOrDefault();
    tilt.lastTilt = static_cast<double> (tiltParam->getFiniteOrDefault());
    configureShelves();

    for (auto& band : shelfGains)
        for (auto& record : band)
            record.current = record.target;
}

void PendarAudioProcessor::followLinearPhase (bool fromTheSetting)
{
    // A change of the setting while switched on is reported before the call that made
    // it returns: hosts read the latency right after setting it or loading a state,
    // before any block. The audio thread never waits here: when another thread holds
    // the lock, that thread is reporting the setting as it stands.
    std::unique_lock<std::mutex> hold (latencyLock, std::defer_lock);

    if (fromTheSetting)
    {
        hold.lock();

        if (!switchedOn)
            return;
    }
    else if (!hold.try_lock())
    {
        return;
    }

    reportLinearPhase();
}

void PendarAudioProcessor::reportLinearPhase()
{
    // Under latencyLock. The latency reported is always the one of linPhaseActive.
    const bool lin = linPhaseParam->get();

    if (lin != linPhaseActive)
    {
        setLatencySamples (baseLatency + (lin ? linearPhaseLatency : 0));
        linPhaseActive = lin;
    }
}

bool PendarAudioProcessor::prepareForDeclaredBlockSize()
{
    // Here, off the audio thread, the set follows the declared block size both ways:
    // a longer one is not made by the next block, and a set grown by one long block
    // (an offline render, say) does not make every later block pay for its
    // transforms. A set that could not be made is tried again. Without a declared
    // size the first block with samples makes its set.
    const int declared = getBlockSize();

    if (declared > 0 && (!tilt.isPrepared() || declared != tilt.preparedBlockSize))
        return makeBufferSet (declared);

    return false;
}

void PendarAudioProcessor::prepareBuffers (int newBlockSize)
{
    makeBufferSet (newBlockSize);

    // Only after the release: in a "wavelab" host the design runs right here and takes the lock itself.
    requestFilterComputation();
}

bool PendarAudioProcessor::makeBufferSet (int newBlockSize)
{
    const NamedLock::ScopedHold hold (bufferSemaphore);

    // Without memory for the set, or for a size whose lengths do not fit, the
    // engine keeps no set at all (which cannot fail) and blocks pass silenced
    // until a resume or another block size asks for a set that can be made.
    const bool made = tilt.prepareBuffers (newBlockSize);
    unpreparedBlockSize = made ? std::optional<int>() : std::optional<int> (newBlockSize);
    return made;
}

namespace
{
// The path of the running executable does not change: it is read once per
// process, and a design request on the audio thread only reads the flag made
// from it.
struct HostExecutable
{
    juce::String path;
    bool isWavelab;
};

const HostExecutable& hostExecutable()
{
    static const HostExecutable host = []
    {
        const auto path = juce::String::fromUTF8 (pathBytesAsUtf8 (getExecutablePath()).c_str());
        return HostExecutable{path, path.toLowerCase().contains ("wavelab")};
    }();

    return host;
}

// Read when the library is loaded, so that no audio thread ever pays for it.
[[maybe_unused]] const HostExecutable& hostExecutableAtLoad = hostExecutable();
} // namespace

juce::String PendarAudioProcessor::getHostPath() { return hostExecutable().path; }

void PendarAudioProcessor::requestFilterComputation()
{
    // The rate is read here, on the thread that owns it: the design thread only reads this copy.
    designRate.store (processingRate());

    if (hostExecutable().isWavelab)
        handleAsyncUpdate();
    else
        designThread.request();
}

double PendarAudioProcessor::processingRate() const noexcept
{
    // A rate that is no rate (not finite, below 1 Hz) leaves the one the filters have.
    const double hostRate = getSampleRate();
    return Biquad::isUsableSampleRate (hostRate) ? hostRate : designedSampleRate.load();
}

void PendarAudioProcessor::handleAsyncUpdate()
{
    ++designsStarted;

    // A design goes ahead of blocks that arrive while it waits, in this process and in
    // others: audio threads rendering back to back would otherwise take the locks again
    // and again before it, and keep a new set without its filters for as long.
    {
        const NamedLock::ScopedHold hold (flagSemaphore, NamedLock::Turn::first);
        filtersReady = true;
    }

    const NamedLock::ScopedHold hold (bufferSemaphore, NamedLock::Turn::first);
    tilt.runDesign ([this] { return designRate.load(); }, designedSampleRate);
}

bool PendarAudioProcessor::areFiltersReady()
{
    const NamedLock::ScopedHold hold (flagSemaphore);
    return filtersReady;
}

void PendarAudioProcessor::configureShelves()
{
    // A rate the sections do not take keeps the one they have, as a rate change does.
    const double hostRate = getSampleRate();
    const double rate = Biquad::isUsableSampleRate (hostRate) ? hostRate : shelves[0].sampleRate;

    ::configureShelves (shelves, static_cast<double> (lowFreqParam->getFiniteOrDefault()),
                        static_cast<double> (lowParam->getFiniteOrDefault()),
                        static_cast<double> (highFreqParam->getFiniteOrDefault()),
                        static_cast<double> (highParam->getFiniteOrDefault()), rate);

    // The set-up recalculates only for a new gain, and the first block no longer takes the
    // rate-change path (switching on designs for the rate): made here for rate and corners.
    for (auto& section : shelves)
        section.calculateCoefficients();
}

void PendarAudioProcessor::processShelves (float* const* channels, int numChannels, int numSamples)
{
    const ShelfParameters parameters{bypassParam->getAtomic(),
                                     lowParam->getAtomic(),
                                     highParam->getAtomic(),
                                     lowFreqParam->getAtomic(),
                                     highFreqParam->getAtomic(),
                                     {lowParam->getDefaultValue(), highParam->getDefaultValue(),
                                      lowFreqParam->getDefaultValue(), highFreqParam->getDefaultValue()}};
    ::processShelves (shelves, shelfGains, channels, numChannels, numSamples, parameters);
}

void PendarAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();

    // Hosts that split blocks at automation points send empty ones: they change
    // nothing, so the next block glides as it would have without them.
    if (numSamples == 0)
        return;

    // Settings that arrived after the switch-on act as if they had come before it: the
    // first block does not glide from what the switch-on saw, as nothing was output since.
    if (firstBlockAfterSwitchOn)
    {
        firstBlockAfterSwitchOn = false;
        takeSettingsForTheFirstBlock();
    }

    const int numChannels = getTotalNumOutputChannels();

    for (int ch = getTotalNumInputChannels(); ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    // Only the stereo layout is accepted, so the engine's per-channel state exists for two channels.
    const int engineChannels = juce::jmin (numChannels, buffer.getNumChannels(), maxChannels);
    float* channels[maxChannels] = {};

    for (int ch = 0; ch < engineChannels; ++ch)
        channels[ch] = buffer.getWritePointer (ch);

    // A block longer than the buffers: it goes on as silence while the set is made for it.
    if (!tilt.isPrepared() || tilt.preparedBlockSize < numSamples)
    {
        for (int ch = 0; ch < engineChannels; ++ch)
            buffer.clear (ch, 0, numSamples);

        // A size whose set could not be made is not tried again on every block.
        const int newBlockSize = juce::jmax (getBlockSize(), numSamples);

        if (unpreparedBlockSize != newBlockSize)
            prepareBuffers (newBlockSize);

        if (!tilt.isPrepared() || tilt.preparedBlockSize < numSamples)
            return;
    }

    // A change of "lin_phase" that was not reported as it happened is reported in this block.
    followLinearPhase (false);

    // A new rate: the shelves follow at once, the filters after a design; this block passes as it came.
    const double sampleRate = processingRate();

    if (!(sampleRate == designedSampleRate.load()))
    {
        applySampleRateChange (shelves, sampleRate);
        designedSampleRate.store (sampleRate);
        requestFilterComputation();
        return;
    }

    if (!areFiltersReady())
    {
        requestFilterComputation();
        return;
    }

    // A NaN or an infinity stored in a parameter is used as its default while it lasts.
    double t = static_cast<double> (tiltParam->getFiniteOrDefault());
    float trimDb = trimParam->getFiniteOrDefault();

    if (bypassParam->get())
    {
        t = 0.0;
        trimDb = 0.0f;
    }

    {
        const NamedLock::ScopedHold hold (bufferSemaphore);

        // A set made since the last design (by a longer block) has no filters yet: until
        // its design is in, the tilt stage passes its blocks dry, in step with the latency.
        if (tilt.hasDesign())
            tilt.processTilt (channels, engineChannels, numSamples, t, linPhaseParam->getAtomic());
        else
            tilt.processDry (channels, engineChannels, numSamples, linPhaseParam->getAtomic());
    }

    processShelves (channels, engineChannels, numSamples);

    // 10^(dB/20) in double, then narrowed: the gain the trim stage multiplies by.
    auto trimGain = [] (float decibels) { return static_cast<float> (Biquad::decibelsToGain (decibels)); };

    if (trimDb == lastTrimDb)
    {
        buffer.applyGain (0, numSamples, trimGain (trimDb));
    }
    else
    {
        buffer.applyGainRamp (0, numSamples, trimGain (lastTrimDb), trimGain (trimDb));
        lastTrimDb = trimDb;
    }
}

juce::AudioProcessorEditor* PendarAudioProcessor::createEditor()
{
    // The framework owns the window; each opening builds a new one.
    return new PendarAudioProcessorEditor (*this);
}

void PendarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const statechunk::Values values{tiltParam->getValue(),    bypassParam->getValue(),  linPhaseParam->getValue(),
                                    trimParam->getValue(),    lowParam->getValue(),     highParam->getValue(),
                                    lowFreqParam->getValue(), highFreqParam->getValue()};
    destData = statechunk::write (values);
}

void PendarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto read = statechunk::read (data, sizeInBytes);

    if (!read.has_value())
        return;

    juce::AudioProcessorParameter* const inIndexOrder[] = {tiltParam, bypassParam, linPhaseParam, trimParam,
                                                           lowParam,  highParam,   lowFreqParam,  highFreqParam};

    for (size_t i = 0; i < read->size(); ++i)
        if (const auto& value = (*read)[i])
            inIndexOrder[i]->setValueNotifyingHost (*value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PendarAudioProcessor(); }
