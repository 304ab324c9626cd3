/*
 * Both knob kinds format their text box through one helper and differ only in the number of
 * decimals; the look class only changes the slider thumb colour of the framework's V4 look.
 */
#include "PluginEditor.h"

#include "state/NumberText.h"

namespace
{
juce::String fixedDecimalsWithSuffix (double value, int decimals, const juce::String& suffix)
{
    return juce::String (numbertext::toFixedDecimals (value, decimals)) + suffix;
}
} // namespace

PendarAudioProcessorEditor::mySlider::mySlider (const juce::String&) {}

juce::String PendarAudioProcessorEditor::mySlider::getTextFromValue (double value)
{
    // Two decimals: a value of 3.456 with suffix " dB" shows as "3.46 dB".
    return fixedDecimalsWithSuffix (value, 2, getTextValueSuffix());
}

PendarAudioProcessorEditor::my_freqSlider::my_freqSlider (const juce::String&) {}

juce::String PendarAudioProcessorEditor::my_freqSlider::getTextFromValue (double value)
{
    return fixedDecimalsWithSuffix (value, 1, getTextValueSuffix());
}

PendarAudioProcessorEditor::OtherLookAndFeel::OtherLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colour::fromString ("ffff8b00"));
}
