#include "PluginEditor.h"

// Keeps the controls and the parameters in step, by position: control i of
// `controls` belongs to parameter i of the processor's parameter list.

juce::AudioProcessorParameter* PendarAudioProcessorEditor::getParameterFor (juce::Component* control) const
{
    const auto& parameters = processor.getParameters();
    const int index = controls.indexOf (control);

    // One unsigned comparison rejects both "not in the list" (-1) and indices past the end.
    if (static_cast<unsigned> (index) < static_cast<unsigned> (parameters.size()))
        return parameters.getUnchecked (index);

    return nullptr;
}

PlainFloatParameter* PendarAudioProcessorEditor::getFloatParameterFor (juce::Component* control) const
{
    return dynamic_cast<PlainFloatParameter*> (getParameterFor (control));
}

PlainBoolParameter* PendarAudioProcessorEditor::getBoolParameterFor (juce::Component* control) const
{
    return dynamic_cast<PlainBoolParameter*> (getParameterFor (control));
}

void PendarAudioProcessorEditor::timerCallback()
{
    // Every control on every tick, also one being dragged: each drag step has
    // already stored the same value, so the knob does not jump.
    for (int i = 0; i < controls.size(); ++i)
    {
        auto* control = controls.getUnchecked (i);

        if (auto* knob = dynamic_cast<juce::Slider*> (control))
        {
            if (auto* parameter = getFloatParameterFor (control))
            {
                // A slider never gets a NaN or an infinity: a NaN never equals the slider's last
                // value, so its update would re-post itself for ever. Such a value shows the default.
                knob->setValue (static_cast<double> (parameter->getFiniteOrDefault()), juce::dontSendNotification);
            }
        }
        else if (auto* button = dynamic_cast<juce::Button*> (control))
        {
            if (auto* parameter = getBoolParameterFor (control))
                button->setToggleState (parameter->get(), juce::dontSendNotification);
        }
    }
}

void PendarAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    auto* parameter = getFloatParameterFor (slider);

    if (parameter == nullptr)
        return;

    const auto value = static_cast<float> (slider->getValue());

    // Equal as floats: nothing to store and nothing to tell the host. A NaN on
    // either side is never equal, so it is overwritten.
    if (parameter->get() == value)
        return;

    *parameter = value;
}

// Knobs write without an edit gesture.
void PendarAudioProcessorEditor::sliderDragStarted (juce::Slider*) {}
void PendarAudioProcessorEditor::sliderDragEnded (juce::Slider*) {}

void PendarAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button != bypass.get() && button != lin_phase.get())
        return;

    auto* parameter = getBoolParameterFor (button);

    if (parameter == nullptr)
        return;

    // The host always gets a begin/end pair, even when the state already matches.
    parameter->beginChangeGesture();
    *parameter = button->getToggleState();
    parameter->endChangeGesture();
}

void PendarAudioProcessorEditor::labelTextChanged (juce::Label*) {}
