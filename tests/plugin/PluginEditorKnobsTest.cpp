// The knobs' value texts and thumb colours.

#include "EditorTestHelpers.h"

#include <cstdlib>

using namespace editortest;

namespace
{
// Gain knobs show two decimals and frequency knobs one, each followed by the suffix set just
// before. For example, 0.125 with " dB" gives "0.13 dB", and 14999.96 with " Hz" rounds up to
// "15000.0 Hz". A tiny negative such as -0.004 keeps its sign as "-0.00", while -0.0 prints as
// "0.00".
TEST (EditorKnobs, ValueTextsHaveFixedDecimalsAndTheSuffix)
{
    struct TextCase
    {
        bool frequency;
        const char* suffix;
        double value;
        const char* text;
    };
    const TextCase cases[] = {
        {false, "", 0.35, "0.35"},          {false, "", -0.004, "-0.00"},
        {false, "", -1.0, "-1.00"},         {false, "", 0.0, "0.00"},
        {false, "", -0.0, "0.00"},          {false, " dB", -1.5, "-1.50 dB"},
        {false, " dB", 0.125, "0.13 dB"},   {false, " dB", 1.005, "1.00 dB"}, // held as slightly less than 1.005
        {false, " dB", 0.05, "0.05 dB"},    {true, " Hz", 150.0, "150.0 Hz"},
        {true, " Hz", 4500.0, "4500.0 Hz"}, {true, " Hz", 14999.96, "15000.0 Hz"},
    };

    PendarAudioProcessorEditor::mySlider gain ("slider_low");
    PendarAudioProcessorEditor::my_freqSlider frequency ("low_freq_slider");
    gain.setNumDecimalPlacesToDisplay (5); // the knobs' own rule wins over the slider's setting

    for (const auto& c : cases)
    {
        // The cast gives both branches of the conditional the type juce::Slider&, so one reference
        // can name either knob class.
        juce::Slider& knob = c.frequency ? static_cast<juce::Slider&> (frequency) : gain;
        knob.setTextValueSuffix (c.suffix);
        EXPECT_EQ (knob.getTextFromValue (c.value), c.text) << c.value;
    }

    // The strings handed to the constructors do not become component names: both names stay empty.
    EXPECT_TRUE (gain.getName().isEmpty());
    EXPECT_TRUE (frequency.getName().isEmpty());
}

// Only the thumb colour is compared to a fixed value; the four other ids must match a plain
// LookAndFeel_V4, so any other colour change in OtherLookAndFeel fails here.
TEST (EditorKnobs, OtherLookAndFeelDiffersFromV4OnlyInItsOrangeThumb)
{
    PendarAudioProcessorEditor::OtherLookAndFeel other;
    juce::LookAndFeel_V4 plain;

    EXPECT_EQ (other.findColour (juce::Slider::thumbColourId), juce::Colour (0xffff8b00));
    for (const auto id : {juce::Slider::trackColourId, juce::Slider::rotarySliderFillColourId,
                          juce::Slider::rotarySliderOutlineColourId, juce::Slider::textBoxTextColourId})
        EXPECT_EQ (other.findColour (id), plain.findColour (id));
}

// Counts the pixels of a colour, give or take a little antialiasing, in an area.
int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Red, green and blue may each differ by at most 2, and alpha is ignored, so lightly
            // blended edge pixels still count.
            if (std::abs (p.getRed() - colour.getRed()) <= 2 && std::abs (p.getGreen() - colour.getGreen()) <= 2 &&
                std::abs (p.getBlue() - colour.getBlue()) <= 2)
                ++count;
        }
    return count;
}

TEST_F (EditorTest, TiltThumbIsOrangeAndTheOtherThumbsGreyInEveryEditor)
{
    const juce::Colour orange (0xffff8b00), grey (0xff7b7b7b);
    const Row otherKnobs[] = {trimSlider, sliderLow, sliderHigh, lowFreqSlider, highFreqSlider};

    // Opening twice checks that the colours come back when a new editor is built after the first
    // is destroyed.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening);
        openEditor();
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto tiltArea = child<juce::Slider> (tiltSlider).getBounds();

        EXPECT_EQ (child<juce::Slider> (tiltSlider).findColour (juce::Slider::thumbColourId), orange);
        EXPECT_GT (countNear (snapshot, tiltArea, orange), 20);
        // Equal counts over the whole window and over the tilt knob's bounds mean that no orange
        // pixel lies outside that knob.
        EXPECT_EQ (countNear (snapshot, snapshot.getBounds(), orange), countNear (snapshot, tiltArea, orange));

        for (const auto row : otherKnobs)
        {
            auto& knob = child<juce::Slider> (row);
            EXPECT_EQ (knob.findColour (juce::Slider::thumbColourId), grey) << static_cast<int> (row);
            EXPECT_GT (countNear (snapshot, knob.getBounds(), grey), 20) << static_cast<int> (row);
        }
        // Destroying the editor before the next pass keeps one editor alive at a time, so the
        // check after the loop sees only what editors leave behind.
        editor.reset();
    }

    // The default look keeps the grey after every editor has gone.
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::Slider::thumbColourId), grey);
}
} // namespace
