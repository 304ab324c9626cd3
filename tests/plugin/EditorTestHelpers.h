#pragma once

// Shared pieces of the editor tests: the window's children by position, a
// recorder of what the host would receive, and an open editor on a processor.

#include "Images.h"
#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace editortest
{
/** The children in member order, which is also their z-order. */
enum Row
{
    titleGroup,
    trimGroup,
    tiltSlider,
    makerLabel,
    tiltDisplay,
    bypass,
    lowGainLabel,
    tiltLowLabel,
    tiltHighLabel,
    linPhase,
    minusLabel,
    trimSlider,
    sliderLow,
    sliderHigh,
    tiltUnitLabel,
    highGainLabel,
    lowFreqSlider,
    highFreqSlider,
    lowFreqLabel,
    highFreqLabel,
    numRows
};

/** The knobs and switches by parameter index. */
constexpr Row controlRows[] = {tiltSlider, bypass,     linPhase,      trimSlider,
                               sliderLow,  sliderHigh, lowFreqSlider, highFreqSlider};

inline std::string automate (int index, float value)
{
    return "automate " + std::to_string (index) + " " + juce::String (value).toStdString();
}

inline std::string beginEdit (int index) { return "begin " + std::to_string (index); }
inline std::string endEdit (int index) { return "end " + std::to_string (index); }

/** Records what JUCE's wrapper would pass on to the host, in order. */
class HostRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back (automate (index, value));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back (beginEdit (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back (endEdit (index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::string> events;
};

template <typename Type> Type& childAt (juce::Component& editor, Row row)
{
    auto* child = dynamic_cast<Type*> (editor.getChildComponent (static_cast<int> (row)));
    if (child == nullptr)
        throw std::runtime_error ("child " + std::to_string (static_cast<int> (row)) + " has another class");
    return *child;
}

/** The text a knob's text box shows. */
inline juce::String boxText (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label->getText();
    return "(no text box)";
}

/** A processor, a host recorder on it, and its editor. */
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override { processor.addListener (&host); }

    void TearDown() override
    {
        editor.reset();
        processor.removeListener (&host);
    }

    void openEditor() { editor = std::make_unique<PendarAudioProcessorEditor> (processor); }

    /** Opens the editor on these bytes as its picture, then gives the resource back. */
    void openEditorWithPicture (const char* picture)
    {
        const char* const resource = Images::background_png;
        Images::background_png = picture;
        openEditor();
        Images::background_png = resource;
    }

    /** The whole window with all its children, painted with the flat fill instead of a picture. */
    void expectWorkingWindowWithFlatFill()
    {
        EXPECT_EQ (editor->getWidth(), 700);
        EXPECT_EQ (editor->getHeight(), 193);
        EXPECT_EQ (editor->getNumChildComponents(), 20);

        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (snapshot.getPixelAt (0, 0).getARGB(), 0xff323e44u);
        EXPECT_EQ (snapshot.getPixelAt (350, 0).getARGB(), 0xff323e44u);
    }

    /** Stores a plain value the way the host's parameter call does. */
    void hostSets (int index, float value) { processor.getParameters()[index]->setValue (value); }

    float parameterValue (int index) const { return processor.getParameters()[index]->getValue(); }

    template <typename Type> Type& child (Row row) { return childAt<Type> (*editor, row); }

    PendarAudioProcessor processor;
    HostRecorder host;
    std::unique_ptr<PendarAudioProcessorEditor> editor;
};
} // namespace editortest
