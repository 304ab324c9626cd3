/*
 * Implements the plain float parameter's host-facing side: engine-side assignment notifies the
 * host on any change of the stored float, display text comes from the locale-independent
 * two-decimal formatter, and host text is read by its leading number.
 */
#include "state/PlainFloatParameter.h"

#include "state/LeadingNumber.h"
#include "state/NumberText.h"

PlainFloatParameter::PlainFloatParameter (const juce::String& parameterID, const juce::String& parameterName,
                                          float defaultPlainValue)
    : AudioProcessorParameterWithID (juce::ParameterID{parameterID}, parameterName), defaultValue (defaultPlainValue),
      value (defaultPlainValue)
{
}

PlainFloatParameter& PlainFloatParameter::operator= (float newValue)
{
    // Exact float comparison: a NaN never equals itself, so assigning a NaN notifies the host
    // every time.
    if (get() != newValue)
        setValueNotifyingHost (newValue);

    return *this;
}

juce::String PlainFloatParameter::getText (float plainValue, int maximumLength) const
{
    // Widening to double keeps the float's exact value, so the half-up rounding acts on the number
    // as stored.
    const auto text = numbertext::toFixedDecimals (static_cast<double> (plainValue), 2);
    return juce::String (text).substring (0, maximumLength);
}

float PlainFloatParameter::getValueForText (const juce::String& text) const
{
    // The number at the start of the text ("-3.5 dB" -> -3.5), 0 when there is none.
    return static_cast<float> (leadingnumber::read (text));
}
