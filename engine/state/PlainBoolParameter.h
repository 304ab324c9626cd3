#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** A switch whose value is stored as the float the host sent, unclamped.

    The engine counts it as on from 0.5 up (a NaN is off); the display text is
    "1" above 0.5 and "0" otherwise, and the host sees two discrete steps.
*/
class PlainBoolParameter : public juce::AudioProcessorParameterWithID
{
public:
    PlainBoolParameter (const juce::String& parameterID, const juce::String& parameterName);

    /** True when the stored value is at least 0.5. */
    bool get() const noexcept { return isOn (value.load (std::memory_order_relaxed)); }

    /** The atomic the engine reads from the audio thread. */
    const std::atomic<float>& getAtomic() const noexcept { return value; }

    /** Stores 1.0 or 0.0 and tells the host, when the state changes. */
    PlainBoolParameter& operator= (bool newState);

    /** The engine's reading of a stored switch value. */
    static bool isOn (float storedValue) noexcept { return storedValue >= 0.5f; }

    float getValue() const override { return value.load (std::memory_order_relaxed); }
    void setValue (float newValue) override { value.store (newValue, std::memory_order_relaxed); }
    float getDefaultValue() const override { return 0.0f; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    juce::String getText (float storedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

private:
    std::atomic<float> value{0.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlainBoolParameter)
};
