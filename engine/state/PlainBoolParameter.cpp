/*
 * Implements the switch's host-facing side: engine-side assignment notifies the host only when the
 * engine's reading changes, and text goes out as one digit and comes back by its leading integer.
 */
#include "state/PlainBoolParameter.h"

#include "state/LeadingNumber.h"

PlainBoolParameter::PlainBoolParameter (const juce::String& parameterID, const juce::String& parameterName)
    : AudioProcessorParameterWithID (juce::ParameterID{parameterID}, parameterName)
{
}

PlainBoolParameter& PlainBoolParameter::operator= (bool newState)
{
    // Compares through get(), the engine's at-least-0.5 reading, so assigning true over a stored
    // 0.7 sends nothing and keeps 0.7.
    if (get() != newState)
        setValueNotifyingHost (newState ? 1.0f : 0.0f);

    return *this;
}

juce::String PlainBoolParameter::getText (float storedValue, int maximumLength) const
{
    return juce::String (storedValue > 0.5f ? "1" : "0").substring (0, maximumLength);
}

float PlainBoolParameter::getValueForText (const juce::String& text) const
{
    // The leading decimal integer decides: "1" is on, "On" and "0" are off.
    return leadingnumber::integerIsNonZero (text) ? 1.0f : 0.0f;
}
