#pragma once

#include "PluginProcessor.h"
#include "state/PlainBoolParameter.h"
#include "state/PlainFloatParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Pendar's window: a fixed 700 x 193 editor with six knobs, two switches,
    their captions and frames, drawn over an embedded background picture.

    Control i of the editor belongs to parameter i of the processor's parameter
    list. A 50 ms poll copies every parameter into its control without
    notification, so automation and state loads show; the listener callbacks
    write the user's changes back, and the host sees them as automation. The
    editor reaches the engine only through the parameter list.
*/
class PendarAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer,
                                   public juce::Slider::Listener,
                                   public juce::Label::Listener,
                                   public juce::Button::Listener
{
public:
    /** A knob whose text box shows its value with two decimals and its suffix. */
    class mySlider : public juce::Slider
    {
    public:
        /** The name is not used: knobs carry no component name. */
        explicit mySlider (const juce::String& name);

        /** The value with exactly two decimals, rounded half up, then the suffix. */
        juce::String getTextFromValue (double value) override;
    };

    /** A frequency knob whose text box shows its value with one decimal and its suffix. */
    class my_freqSlider : public juce::Slider
    {
    public:
        /** The name is not used: knobs carry no component name. */
        explicit my_freqSlider (const juce::String& name);

        /** The value with exactly one decimal, rounded half up, then the suffix. */
        juce::String getTextFromValue (double value) override;
    };

    /** The framework's V4 look with an orange slider thumb: the tilt knob's look. */
    class OtherLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        OtherLookAndFeel();
    };

    /** Builds the window's children for the given processor and starts the poll. */
    explicit PendarAudioProcessorEditor (PendarAudioProcessor& owner);
    ~PendarAudioProcessorEditor() override;

    /** Draws the flat fill and, over it, the background picture. */
    void paint (juce::Graphics& g) override;

    /** Places the children at their fixed bounds, whatever the editor's size. */
    void resized() override;

    /** The poll: copies every parameter's value into its control, without notification. */
    void timerCallback() override;

    /** Writes a knob's value into its parameter when it differs. */
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    /** Writes a switch's state into its parameter, inside an edit gesture. */
    void buttonClicked (juce::Button* button) override;

    /** Text typed into the tilt display has no effect. */
    void labelTextChanged (juce::Label* label) override;

    /** The float parameter bound to a control, or null when there is none of that kind. */
    PlainFloatParameter* getFloatParameterFor (juce::Component* control) const;

    /** The bool parameter bound to a control, or null when there is none of that kind. */
    PlainBoolParameter* getBoolParameterFor (juce::Component* control) const;

    /** The window's fixed size. */
    static constexpr int windowWidth = 700;
    static constexpr int windowHeight = 193;

    /** The poll's period in milliseconds. */
    static constexpr int pollIntervalMs = 50;

private:
    juce::AudioProcessorParameter* getParameterFor (juce::Component* control) const;

    // Entry i is the control of parameter i; the children own these.
    juce::Array<juce::Component*> controls;
    // Declared before the children so that it outlives the tilt knob that uses it.
    OtherLookAndFeel otherLookAndFeel;
    juce::Image backgroundImage;

    // Member order is creation order and z-order, back to front.
    std::unique_ptr<juce::GroupComponent> title_group;
    std::unique_ptr<juce::GroupComponent> trim_group;
    std::unique_ptr<mySlider> tilt_slider;
    std::unique_ptr<juce::Label> maker_label;
    std::unique_ptr<juce::Label> tilt_display;
    std::unique_ptr<juce::ToggleButton> bypass;
    std::unique_ptr<juce::Label> low_gain_label;
    std::unique_ptr<juce::Label> tilt_low_label;
    std::unique_ptr<juce::Label> tilt_high_label;
    std::unique_ptr<juce::ToggleButton> lin_phase;
    std::unique_ptr<juce::Label> minus_label;
    std::unique_ptr<mySlider> trim_slider;
    std::unique_ptr<mySlider> slider_low;
    std::unique_ptr<mySlider> slider_high;
    std::unique_ptr<juce::Label> tilt_unit_label;
    std::unique_ptr<juce::Label> high_gain_label;
    std::unique_ptr<my_freqSlider> low_freq_slider;
    std::unique_ptr<my_freqSlider> high_freq_slider;
    std::unique_ptr<juce::Label> low_freq_label;
    std::unique_ptr<juce::Label> high_freq_label;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendarAudioProcessorEditor)
};
