// The editor window: its children, their settings and layout, and what opening
// and closing the window does.

#include "EditorTestHelpers.h"

#include <cmath>
#include <optional>

using namespace editortest;

namespace
{
// Which JUCE component class a table row must be; hasKind checks it with pointer casts, and textOf
// uses it to pick the accessor for the shown text.
enum class Kind
{
    group,
    knob,
    label,
    toggle
};

// row is the child's index in the editor, which is its z order; name and text are the expected
// component name and shown text; bounds is the expected rectangle in editor coordinates.
struct ChildRow
{
    Row row;
    Kind kind;
    const char* name;
    const char* text;
    juce::Rectangle<int> bounds;
};

// Texts are compared verbatim, trailing newlines included; knobs have no text of their own, so
// their entries are empty and textOf returns an empty string for them.
const ChildRow componentTable[] = {
    {titleGroup, Kind::group, "new group", "Linear Pendar", {0, 1, 697, 192}},
    {trimGroup, Kind::group, "new group", "Trim", {576, 14, 111, 118}},
    {tiltSlider, Kind::knob, "", "", {14, 19, 391, 136}},
    {makerLabel, Kind::label, "dffd", "Orlin Varsel-Audio\n", {572, 167, 120, 24}},
    {tiltDisplay, Kind::label, "tilt_display", "0.00 dB/oct", {843, 101, 96, 24}},
    {bypass, Kind::toggle, "bypass", "bypass", {8, 27, 104, 24}},
    {lowGainLabel, Kind::label, "new label", "low\n", {339, 21, 30, 24}},
    {tiltLowLabel, Kind::label, "new label", "Low\n", {275, 107, 150, 24}},
    {tiltHighLabel, Kind::label, "new label", "High\n", {137, 107, 32, 24}},
    {linPhase, Kind::toggle, "lin_phase", "linear phase", {9, 54, 150, 24}},
    {minusLabel, Kind::label, "new label", "-\n", {153, 133, 17, 24}},
    {trimSlider, Kind::knob, "", "", {574, 27, 111, 94}},
    {sliderLow, Kind::knob, "", "", {354, 20, 70, 80}},
    {sliderHigh, Kind::knob, "", "", {467, 20, 70, 80}},
    {tiltUnitLabel, Kind::label, "new label", "linear tilt [dB /oct.]\n", {158, 159, 133, 24}},
    {highGainLabel, Kind::label, "new label", "high\n", {454, 22, 36, 24}},
    {lowFreqSlider, Kind::knob, "", "", {354, 100, 70, 80}},
    {highFreqSlider, Kind::knob, "", "", {467, 100, 70, 80}},
    {lowFreqLabel, Kind::label, "new label", "low freq\n", {322, 139, 55, 24}},
    {highFreqLabel, Kind::label, "new label", "high freq", {430, 138, 57, 24}},
};

juce::String textOf (juce::Component& component, Kind kind)
{
    switch (kind)
    {
    case Kind::group:
        // A reference cast throws std::bad_cast on the wrong class, so callers check hasKind
        // first, as the z-order test does with ASSERT_TRUE.
        return dynamic_cast<juce::GroupComponent&> (component).getText();
    case Kind::label:
        return dynamic_cast<juce::Label&> (component).getText();
    case Kind::toggle:
        return dynamic_cast<juce::ToggleButton&> (component).getButtonText();
    case Kind::knob:
        break;
    }
    return {};
}

// Pointer casts give null instead of throwing, so a wrong class only fails the check.
bool hasKind (juce::Component& component, Kind kind)
{
    switch (kind)
    {
    case Kind::group:
        return dynamic_cast<juce::GroupComponent*> (&component) != nullptr;
    case Kind::knob:
        return dynamic_cast<juce::Slider*> (&component) != nullptr;
    case Kind::label:
        return dynamic_cast<juce::Label*> (&component) != nullptr;
    case Kind::toggle:
        return dynamic_cast<juce::ToggleButton*> (&component) != nullptr;
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

TEST_F (EditorTest, ChildrenFollowTheComponentTableInZOrder)
{
    hostSets (0, 0.5f); // the tilt display still shows the knob's initial 0
    openEditor();

    // The editor has a fixed size of 700 by 193 that the user cannot change.
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 193);
    EXPECT_FALSE (editor->isResizable());
    // ASSERT rather than EXPECT: with fewer children, getChildComponent would return null for some
    // rows and the dereference below would crash.
    ASSERT_EQ (editor->getNumChildComponents(), static_cast<int> (numRows));

    for (const auto& expected : componentTable)
    {
        SCOPED_TRACE (static_cast<int> (expected.row));
        auto& component = *editor->getChildComponent (static_cast<int> (expected.row));
        ASSERT_TRUE (hasKind (component, expected.kind));
        EXPECT_EQ (component.getName(), expected.name);
        EXPECT_EQ (textOf (component, expected.kind), expected.text);
        EXPECT_EQ (component.getBounds(), expected.bounds);
        EXPECT_TRUE (component.isVisible());
    }
}

// Resizing to a smaller and a larger size moves no child, so the bounds in componentTable hold
// whatever size the window is given.
TEST_F (EditorTest, LayoutDoesNotDependOnTheEditorSize)
{
    openEditor();

    for (const auto& size : {juce::Point<int>{300, 100}, juce::Point<int>{1200, 800}})
    {
        editor->setSize (size.x, size.y);
        for (const auto& expected : componentTable)
            EXPECT_EQ (editor->getChildComponent (static_cast<int> (expected.row))->getBounds(), expected.bounds)
                << "row " << static_cast<int> (expected.row) << " at " << size.x << " x " << size.y;
    }
}

TEST_F (EditorTest, LabelsHaveTheirFontsColoursAndEditability)
{
    struct LabelRow
    {
        Row row;
        float fontHeight;
        // Empty means the label keeps the default look and feel's text colour, which is looked up
        // once after opening.
        std::optional<juce::uint32> textColour;
        bool editable;
    };
    const LabelRow labels[] = {
        {makerLabel, 15.0f, std::nullopt, false},    {tiltDisplay, 15.0f, std::nullopt, true},
        {lowGainLabel, 11.0f, 0xffffffff, false},    {tiltLowLabel, 11.0f, 0xffa6a6a6, false},
        {tiltHighLabel, 11.0f, 0xffa6a6a6, false},   {minusLabel, 15.0f, std::nullopt, false},
        {tiltUnitLabel, 12.0f, std::nullopt, false}, {highGainLabel, 11.0f, std::nullopt, false},
        {lowFreqLabel, 11.0f, 0xffffffff, false},    {highFreqLabel, 11.0f, std::nullopt, false},
    };

    openEditor();
    const auto defaultTextColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::Label::textColourId);

    for (const auto& expected : labels)
    {
        SCOPED_TRACE (static_cast<int> (expected.row));
        auto& label = child<juce::Label> (expected.row);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), expected.fontHeight);
        EXPECT_FALSE (label.getFont().isBold() || label.getFont().isItalic() || label.getFont().isUnderlined());
        EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::centredLeft));
        // Only tiltDisplay is editable, and then on both single and double click.
        EXPECT_EQ (label.isEditableOnSingleClick(), expected.editable);
        EXPECT_EQ (label.isEditableOnDoubleClick(), expected.editable);
        EXPECT_FALSE (label.doesLossOfFocusDiscardChanges());
        EXPECT_EQ (label.findColour (juce::Label::textColourId),
                   expected.textColour ? juce::Colour (*expected.textColour) : defaultTextColour);
        // These are the colours of the text editor a label opens when edited: black text on a
        // fully transparent background.
        EXPECT_EQ (label.findColour (juce::TextEditor::textColourId), juce::Colour (0xff000000));
        EXPECT_EQ (label.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    }
}

// Every knob is a rotary with an editable 80-wide box below it; the table holds what differs
// between knobs, such as the frequency knobs' skew of 0.5 and their double-click values of 150 and
// 4500 Hz.
TEST_F (EditorTest, KnobsHaveTheirRangesTextBoxesAndDoubleClickValues)
{
    struct KnobRow
    {
        Row row;
        double minimum, maximum;
        int textBoxHeight;
        double doubleClickValue;
        const char* suffix;
        bool skewed;
    };
    const KnobRow knobs[] = {
        {tiltSlider, -1, 1, 20, 0, "", false},          {trimSlider, -6, 6, 20, 0, " dB", false},
        {sliderLow, -6, 6, 16, 0, " dB", false},        {sliderHigh, -3, 3, 16, 0, " dB", false},
        {lowFreqSlider, 20, 300, 16, 150, " Hz", true}, {highFreqSlider, 3000, 15000, 16, 4500, " Hz", true},
    };

    openEditor();

    for (const auto& expected : knobs)
    {
        SCOPED_TRACE (static_cast<int> (expected.row));
        auto& knob = child<juce::Slider> (expected.row);
        EXPECT_DOUBLE_EQ (knob.getMinimum(), expected.minimum);
        EXPECT_DOUBLE_EQ (knob.getMaximum(), expected.maximum);
        // An interval of 0 lets the knob take any value in its range, with no snapping.
        EXPECT_DOUBLE_EQ (knob.getInterval(), 0.0);
        EXPECT_DOUBLE_EQ (knob.getSkewFactor(), expected.skewed ? 0.5 : 1.0);
        EXPECT_FALSE (knob.isSymmetricSkew());
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 80);
        EXPECT_EQ (knob.getTextBoxHeight(), expected.textBoxHeight);
        EXPECT_TRUE (knob.isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (knob.getDoubleClickReturnValue(), expected.doubleClickValue);
        EXPECT_EQ (knob.getTextValueSuffix(), expected.suffix);
        // Only the tilt knob has a tooltip, and it keeps its trailing newline.
        EXPECT_EQ (knob.getTooltip(), expected.row == tiltSlider ? "Tilt\n" : "");
    }
}

TEST_F (EditorTest, OpeningSendsNothingAndKnobsStartAtTheirInitialValues)
{
    // Parameters 0 to 5 get 0.5 and the two frequency parameters get 150 and 4500, so the host
    // holds values that differ from where the knobs start.
    for (int i = 0; i < 8; ++i)
        hostSets (i, i == 6 ? 150.0f : (i == 7 ? 4500.0f : 0.5f));

    openEditor();

    // Before the first poll the knobs stand where construction left them.
    const std::pair<Row, const char*> initialTexts[] = {
        {tiltSlider, "0.00"},    {trimSlider, "0.00 dB"},    {sliderLow, "0.00 dB"},
        {sliderHigh, "0.00 dB"}, {lowFreqSlider, "20.0 Hz"}, {highFreqSlider, "3000.0 Hz"},
    };
    // The frequency knobs show their range minimums, 20 and 3000, rather than the host's 150 and
    // 4500, so no host value has been read into them yet.
    for (const auto& [row, text] : initialTexts)
        EXPECT_EQ (boxText (child<juce::Slider> (row)), text) << static_cast<int> (row);

    EXPECT_TRUE (editor->isTimerRunning());
    // The editor polls on a 50 ms timer, and neither opening nor closing reports any parameter
    // change to the host.
    EXPECT_EQ (editor->getTimerInterval(), 50);
    EXPECT_TRUE (host.events.empty());

    editor.reset();
    EXPECT_TRUE (host.events.empty());
}

TEST_F (EditorTest, EditorsComeAndGoWhileOthersStayOpen)
{
    openEditor();
    auto second = std::make_unique<PendarAudioProcessorEditor> (processor);
    // Both editors are built on the same processor object.
    auto& secondTilt = childAt<juce::Slider> (*second, tiltSlider);

    // Each editor gives its tilt knob a look of its own.
    EXPECT_NE (&child<juce::Slider> (tiltSlider).getLookAndFeel(), &secondTilt.getLookAndFeel());

    // Closing one editor leaves the other whole and polling.
    editor.reset();
    hostSets (0, -0.25f);
    // Calling the timer callback directly runs one poll at once, so the host's -0.25 reaches the
    // surviving editor's tilt box without waiting for the timer.
    second->timerCallback();
    EXPECT_EQ (boxText (secondTilt), "-0.25");

    second.reset();
    // A fresh editor built after both are gone again has every child and sends nothing to the
    // host.
    openEditor();
    EXPECT_EQ (editor->getNumChildComponents(), static_cast<int> (numRows));
    EXPECT_TRUE (host.events.empty());
}
} // namespace
