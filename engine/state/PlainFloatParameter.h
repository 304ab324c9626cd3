#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

/** A float parameter that stores and exchanges plain values (150.0 Hz, -3 dB),
    never clamped or normalised.

    Hosts, the editor, the state chunk and the engine all see the same number;
    JUCE's own float parameter would clamp it to 0..1. The display text has
    exactly two decimals ("150.00").
*/
class PlainFloatParameter : public juce::AudioProcessorParameterWithID
{
public:
    PlainFloatParameter (const juce::String& parameterID, const juce::String& parameterName, float defaultPlainValue);

    /** The stored plain value. */
    float get() const noexcept { return value.load (std::memory_order_relaxed); }

    /** What the engine and the editor use: the stored value while it is finite, the default in
        place of a NaN or an infinity. The stored value itself stays as it was given. */
    float getFiniteOrDefault() const noexcept
    {
        const float stored = get();
        return std::isfinite (stored) ? stored : defaultValue;
    }

    /** The atomic the engine reads from the audio thread. */
    const std::atomic<float>& getAtomic() const noexcept { return value; }

    /** Stores the value and tells the host, as a knob turn does. */
    PlainFloatParameter& operator= (float newValue);

    float getValue() const override { return get(); }
    void setValue (float newValue) override { value.store (newValue, std::memory_order_relaxed); }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getText (float plainValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    const float defaultValue;
    std::atomic<float> value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlainFloatParameter)
};
