#include "PluginProcessor.h"

#include "HostPath.h"
#include "PluginEditor.h"
#include "ShelvingStage.h"
#include "StateChunk.h"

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

    // The declared block size is still 0 here: the first block with samples re-prepares.
    prepareBuffers (getBlockSize());
}

PendarAudioProcessor::~PendarAudioProcessor() = default;

void PendarAudioProcessor::prepareToPlay (double, int)
{
    // The host's rate and block size are already stored; the shelves read the rate from there.
    lastTrimDb = trimParam->getFiniteOrDefault();
    tilt.lastTilt = static_cast<double> (tiltParam->getFiniteOrDefault());
    configureShelves();

    for (auto& band : shelfGains)
        for (auto& record : band)
            record.current = record.target;
}

void PendarAudioProcessor::prepareBuffers (int newBlockSize)
{
    bufferSemaphore.enter();

    // Without memory for the new set, keep a small one rather than leave the
    // lock held or the buffers half made; longer blocks then pass silenced.
    try
    {
        tilt.prepareBuffers (newBlockSize);
    }
    catch (const std::bad_alloc&)
    {
        tilt.prepareBuffers (0);
    }

    bufferSemaphore.exit();

    // Only after the release: in a "wavelab" host the design runs right here and takes the lock itself.
    requestFilterComputation();
}

juce::String PendarAudioProcessor::getHostPath() { return juce::String::fromUTF8 (getExecutablePath().c_str()); }

void PendarAudioProcessor::requestFilterComputation()
{
    if (getHostPath().toLowerCase().contains ("wavelab"))
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void PendarAudioProcessor::handleAsyncUpdate()
{
    ++designsStarted;

    flagSemaphore.enter();
    filtersReady = true;
    flagSemaphore.exit();

    bufferSemaphore.enter();
    tilt.runDesign ([this] { return getSampleRate(); }, designedSampleRate);
    bufferSemaphore.exit();
}

bool PendarAudioProcessor::areFiltersReady()
{
    flagSemaphore.enter();
    const bool ready = filtersReady;
    flagSemaphore.exit();
    return ready;
}

void PendarAudioProcessor::configureShelves()
{
    // A rate outside 0 < rate < 384000 keeps the one the shelves have, as a rate change does.
    const double hostRate = getSampleRate();
    const double rate = hostRate > 0.0 && hostRate < 384000.0 ? hostRate : shelves[0].sampleRate;

    ::configureShelves (shelves, static_cast<double> (lowFreqParam->getFiniteOrDefault()),
                        static_cast<double> (lowParam->getFiniteOrDefault()),
                        static_cast<double> (highFreqParam->getFiniteOrDefault()),
                        static_cast<double> (highParam->getFiniteOrDefault()), rate);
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
    const int numChannels = getTotalNumOutputChannels();

    for (int ch = getTotalNumInputChannels(); ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    // Only the stereo layout is accepted, so the engine's per-channel state exists for two channels.
    const int engineChannels = juce::jmin (numChannels, buffer.getNumChannels(), maxChannels);
    float* channels[maxChannels] = {};

    for (int ch = 0; ch < engineChannels; ++ch)
        channels[ch] = buffer.getWritePointer (ch);

    // A block longer than the buffers: it goes on as silence while the set is made for it.
    if (tilt.preparedBlockSize < numSamples)
    {
        for (int ch = 0; ch < engineChannels; ++ch)
            buffer.clear (ch, 0, numSamples);

        prepareBuffers (juce::jmax (getBlockSize(), numSamples));

        if (tilt.preparedBlockSize < numSamples)
            return;
    }

    // The latency the host sees follows "lin_phase" from the block it changes in.
    const bool lin = linPhaseParam->get();

    if (lin != linPhaseActive)
    {
        setLatencySamples (baseLatency + (lin ? linearPhaseLatency : 0));
        linPhaseActive = lin;
    }

    // A new rate: the shelves follow at once, the filters after a design; this block passes as it came.
    const double sampleRate = getSampleRate();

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

    bufferSemaphore.enter();

    // A NaN or an infinity stored in a parameter is used as its default while it lasts.
    double t = static_cast<double> (tiltParam->getFiniteOrDefault());
    float trimDb = trimParam->getFiniteOrDefault();

    if (bypassParam->get())
    {
        t = 0.0;
        trimDb = 0.0f;
    }

    tilt.processTilt (channels, engineChannels, numSamples, t, linPhaseParam->getAtomic());
    bufferSemaphore.exit();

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
