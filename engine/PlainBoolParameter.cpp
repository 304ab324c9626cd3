#include "PlainBoolParameter.h"

PlainBoolParameter::PlainBoolParameter (const juce::String& parameterID, const juce::String& parameterName)
    : AudioProcessorParameterWithID (juce::ParameterID{parameterID}, parameterName)
{
}

PlainBoolParameter& PlainBoolParameter::operator= (bool newState)
{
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
    // The leading decimal integer decides: "1" is on, "On" and "0" are off. It is
    // read as JUCE's getIntValue reads it (wrapping at 32 bits), but without the
    // overflow its negation has on "-2147483648".
    auto character = text.getCharPointer().findEndOfWhitespace();

    if (*character == '-')
        ++character;

    juce::uint32 magnitude = 0;

    for (; *character >= '0' && *character <= '9'; ++character)
        magnitude = magnitude * 10u + static_cast<juce::uint32> (*character - '0');

    return magnitude != 0 ? 1.0f : 0.0f;
}
