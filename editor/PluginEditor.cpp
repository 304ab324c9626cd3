#include "PluginEditor.h"

#include "PngCheck.h"

#include "Images.h"
#include "state/NumberText.h"

namespace
{
constexpr juce::uint32 fillColour = 0xff323e44;

// Creates a child, hands it to its member and shows it in front of the ones before it.
template <typename ComponentType, typename... Args>
ComponentType& addChild (juce::Component& parent, std::unique_ptr<ComponentType>& member, Args&&... args)
{
    member = std::make_unique<ComponentType> (std::forward<Args> (args)...);
    parent.addAndMakeVisible (member.get());
    return *member;
}

void configureLabel (juce::Label& label, float fontHeight, bool editable)
{
    label.setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setEditable (editable, editable, false);
}

// The in-place editor's colours, set last so that they follow a label's own text colour.
void setLabelEditorColours (juce::Label& label)
{
    label.setColour (juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
}

void addLabel (juce::Component& parent, std::unique_ptr<juce::Label>& member, const char* name, const char* text,
               float fontHeight)
{
    auto& label = addChild (parent, member, name, juce::translate (text));
    configureLabel (label, fontHeight, false);
    setLabelEditorColours (label);
}

void addLabel (juce::Component& parent, std::unique_ptr<juce::Label>& member, const char* name, const char* text,
               float fontHeight, juce::uint32 textColour)
{
    auto& label = addChild (parent, member, name, juce::translate (text));
    configureLabel (label, fontHeight, false);
    label.setColour (juce::Label::textColourId, juce::Colour (textColour));
    setLabelEditorColours (label);
}

void configureKnob (juce::Slider& knob, double minimum, double maximum, int textBoxHeight,
                    juce::Slider::Listener* listener)
{
    knob.setRange (minimum, maximum, 0.0);
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, textBoxHeight);
    knob.addListener (listener);
}
} // namespace

PendarAudioProcessorEditor::PendarAudioProcessorEditor (PendarAudioProcessor& owner) : AudioProcessorEditor (owner)
{
    // Keyed by the data's address in the image cache, so open editors share one decoded picture.
    // A damaged picture leaves the image invalid, and paint shows the flat fill. A picture
    // still in the cache passed the checks when it was decoded; only a new decode needs them.
    const auto cacheKey = static_cast<juce::int64> (reinterpret_cast<juce::pointer_sized_int> (Images::background_png));
    backgroundImage = juce::ImageCache::getFromHashCode (cacheKey);

    if (backgroundImage.isNull() &&
        isWellFormedPng (Images::background_png, static_cast<size_t> (Images::background_pngSize)) &&
        decodesWithoutPngError (Images::background_png, static_cast<size_t> (Images::background_pngSize)))
        backgroundImage = juce::ImageCache::getFromMemory (Images::background_png, Images::background_pngSize);

    addChild (*this, title_group, "new group", juce::translate ("Linear Pendar"));
    addChild (*this, trim_group, "new group", juce::translate ("Trim"));

    {
        auto& knob = addChild (*this, tilt_slider, "tilt_slider");
        knob.setTooltip (juce::translate ("Tilt\n"));
        configureKnob (knob, -1.0, 1.0, 20, this);
    }

    addLabel (*this, maker_label, "dffd", "Orlin Varsel-Audio\n", 15.0f);

    {
        auto& label = addChild (*this, tilt_display, "tilt_display", juce::translate ("label text"));
        configureLabel (label, 15.0f, true);
        setLabelEditorColours (label);
        label.addListener (this);
    }

    addChild (*this, bypass, "bypass").addListener (this);
    addLabel (*this, low_gain_label, "new label", "low\n", 11.0f, 0xffffffff);
    addLabel (*this, tilt_low_label, "new label", "Low\n", 11.0f, 0xffa6a6a6);
    addLabel (*this, tilt_high_label, "new label", "High\n", 11.0f, 0xffa6a6a6);

    {
        auto& button = addChild (*this, lin_phase, "lin_phase");
        button.setButtonText (juce::translate ("linear phase"));
        button.addListener (this);
    }

    addLabel (*this, minus_label, "new label", "-\n", 15.0f);
    configureKnob (addChild (*this, trim_slider, "trim_slider"), -6.0, 6.0, 20, this);
    configureKnob (addChild (*this, slider_low, "slider_low"), -6.0, 6.0, 16, this);
    configureKnob (addChild (*this, slider_high, "slider_high"), -3.0, 3.0, 16, this);
    addLabel (*this, tilt_unit_label, "new label", "linear tilt [dB /oct.]\n", 12.0f);
    addLabel (*this, high_gain_label, "new label", "high\n", 11.0f);

    {
        auto& knob = addChild (*this, low_freq_slider, "low_freq_slider");
        configureKnob (knob, 20.0, 300.0, 16, this);
        knob.setSkewFactor (0.5, false);
    }
    {
        auto& knob = addChild (*this, high_freq_slider, "high_freq_slider");
        configureKnob (knob, 3000.0, 15000.0, 16, this);
        knob.setSkewFactor (0.5, false);
    }

    addLabel (*this, low_freq_label, "new label", "low freq\n", 11.0f, 0xffffffff);
    addLabel (*this, high_freq_label, "new label", "high freq", 11.0f);

    // No look of our own yet, so this is the framework's default look: every knob
    // without a look of its own draws a grey thumb, in every editor of the process.
    getLookAndFeel().setColour (juce::Slider::thumbColourId, juce::Colour::fromString ("FF7B7B7B"));
    tilt_slider->setLookAndFeel (&otherLookAndFeel);

    controls.add (tilt_slider.get());

    // The display lies outside the window, so this first text is the only one it ever gets.
    tilt_display->setText (juce::String (numbertext::toFixedDecimals (
                               static_cast<double> (static_cast<float> (tilt_slider->getValue())), 2)) +
                               " dB/oct",
                           juce::dontSendNotification);

    controls.add (bypass.get());
    controls.add (lin_phase.get());

    setSize (windowWidth, windowHeight);

    tilt_slider->setDoubleClickReturnValue (true, 0.0);
    trim_slider->setDoubleClickReturnValue (true, 0.0);
    trim_slider->setTextValueSuffix (" dB");
    slider_low->setDoubleClickReturnValue (true, 0.0);
    slider_high->setDoubleClickReturnValue (true, 0.0);
    slider_low->setTextValueSuffix (" dB");
    slider_high->setTextValueSuffix (" dB");
    low_freq_slider->setDoubleClickReturnValue (true, 150.0);
    high_freq_slider->setDoubleClickReturnValue (true, 4500.0);
    low_freq_slider->setTextValueSuffix (" Hz");
    high_freq_slider->setTextValueSuffix (" Hz");

    controls.add (trim_slider.get());
    controls.add (slider_low.get());
    controls.add (slider_high.get());
    controls.add (low_freq_slider.get());
    controls.add (high_freq_slider.get());

    startTimer (pollIntervalMs);
}

PendarAudioProcessorEditor::~PendarAudioProcessorEditor()
{
    // Destruction runs on the message thread that delivers the ticks, so none can
    // arrive mid-teardown; stopping first keeps it that way for any caller.
    stopTimer();

    // Front to back in member order; the tilt knob goes before the look it uses.
    title_group.reset();
    trim_group.reset();
    tilt_slider.reset();
    maker_label.reset();
    tilt_display.reset();
    bypass.reset();
    low_gain_label.reset();
    tilt_low_label.reset();
    tilt_high_label.reset();
    lin_phase.reset();
    minus_label.reset();
    trim_slider.reset();
    slider_low.reset();
    slider_high.reset();
    tilt_unit_label.reset();
    high_gain_label.reset();
    low_freq_slider.reset();
    high_freq_slider.reset();
    low_freq_label.reset();
    high_freq_label.reset();
}

void PendarAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (fillColour));

    // Unscaled at the origin: the picture's extra right columns and bottom rows never show.
    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, 0, 0, windowWidth, windowHeight, 0, 0, windowWidth, windowHeight, false);
}

void PendarAudioProcessorEditor::resized()
{
    // Fixed bounds: the window is not resizable, and the layout ignores its size.
    title_group->setBounds (0, 1, 697, 192);
    trim_group->setBounds (576, 14, 111, 118);
    tilt_slider->setBounds (14, 19, 391, 136);
    maker_label->setBounds (572, 167, 120, 24);
    tilt_display->setBounds (843, 101, 96, 24);
    bypass->setBounds (8, 27, 104, 24);
    low_gain_label->setBounds (339, 21, 30, 24);
    tilt_low_label->setBounds (275, 107, 150, 24);
    tilt_high_label->setBounds (137, 107, 32, 24);
    lin_phase->setBounds (9, 54, 150, 24);
    minus_label->setBounds (153, 133, 17, 24);
    trim_slider->setBounds (574, 27, 111, 94);
    slider_low->setBounds (354, 20, 70, 80);
    slider_high->setBounds (467, 20, 70, 80);
    tilt_unit_label->setBounds (158, 159, 133, 24);
    high_gain_label->setBounds (454, 22, 36, 24);
    low_freq_slider->setBounds (354, 100, 70, 80);
    high_freq_slider->setBounds (467, 100, 70, 80);
    low_freq_label->setBounds (322, 139, 55, 24);
    high_freq_label->setBounds (430, 138, 57, 24);
}
