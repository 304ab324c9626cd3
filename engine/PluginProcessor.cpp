#include "PluginProcessor.h"

#include "ShelvingStage.h"
#include "StateChunk.h"

#include <cmath>

namespace
{
float decibelsToGainFloat (float decibels)
{
    return static_cast<float> (std::pow (10.0, static_cast<double> (decibels) / 20.0));
}
} // namespace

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
}

PendarAudioProcessor::~PendarAudioProcessor() = default;

void PendarAudioProcessor::prepareToPlay (double, int)
{
    // The host's rate and block size are already stored; the shelves read the rate from there.
    lastTrimDb = trimParam->get();
    lastTilt = static_cast<double> (tiltParam->get());
    configureShelves();

    for (auto& band : shelfGains)
        for (auto& record : band)
            record.current = record.target;
}

void PendarAudioProcessor::configureShelves()
{
    ::configureShelves (shelves, static_cast<double> (lowFreqParam->get()), static_cast<double> (lowParam->get()),
                        static_cast<double> (highFreqParam->get()), static_cast<double> (highParam->get()),
                        getSampleRate());
}

void PendarAudioProcessor::processShelves (float* const* channels, int numChannels, int numSamples)
{
    const ShelfParameters parameters { bypassParam->getAtomic(), lowParam->getAtomic(), highParam->getAtomic(),
                                       lowFreqParam->getAtomic(), highFreqParam->getAtomic() };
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

    // The latency the host sees follows "lin_phase" from the block it changes in.
    const bool lin = linPhaseParam->get();

    if (lin != linPhaseActive)
    {
        setLatencySamples (baseLatency + (lin ? linearPhaseLatency : 0));
        linPhaseActive = lin;
    }

    float trimDb = trimParam->get();

    if (bypassParam->get())
        trimDb = 0.0f;

    processShelves (channels, engineChannels, numSamples);

    if (trimDb == lastTrimDb)
    {
        buffer.applyGain (0, numSamples, decibelsToGainFloat (trimDb));
    }
    else
    {
        buffer.applyGainRamp (0, numSamples, decibelsToGainFloat (lastTrimDb), decibelsToGainFloat (trimDb));
        lastTrimDb = trimDb;
    }
}

void PendarAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const statechunk::Values values { tiltParam->getValue(),  bypassParam->getValue(), linPhaseParam->getValue(),
                                      trimParam->getValue(),  lowParam->getValue(),    highParam->getValue(),
                                      lowFreqParam->getValue(), highFreqParam->getValue() };
    destData = statechunk::write (values);
}

void PendarAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto read = statechunk::read (data, sizeInBytes);

    if (! read.has_value())
        return;

    juce::AudioProcessorParameter* const inIndexOrder[] = { tiltParam, bypassParam, linPhaseParam, trimParam,
                                                            lowParam,  highParam,   lowFreqParam,  highFreqParam };

    for (size_t i = 0; i < read->size(); ++i)
        if (const auto& value = (*read)[i])
            inIndexOrder[i]->setValueNotifyingHost (*value);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PendarAudioProcessor();
}
