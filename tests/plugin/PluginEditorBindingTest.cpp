// The binding of the editor's controls to the parameters by index: the poll
// that shows parameter values, and the writes of the user's changes.

#include "EditorTestHelpers.h"

#include <limits>

using namespace editortest;

namespace
{
using Events = std::vector<std::string>;

// Builds a double click at the component's centre: the 2 near the end is the click count, the
// event and its mouse-down share one time and position, and the final false says the mouse was not
// dragged.
juce::MouseEvent doubleClickOn (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = component.getLocalBounds().getCentre().toFloat();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            centre,
            {},
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY,
            &component,
            &component,
            now,
            centre,
            now,
            2,
            false};
}

// What a click on a switch does: toggle, then tell the listeners.
void click (juce::Button& button) { button.setToggleState (!button.getToggleState(), juce::sendNotification); }

TEST_F (EditorTest, PollShowsEachParameterInTheControlOfItsIndex)
{
    struct PollCase
    {
        int index;
        float parameter;
        const char* text; // knob text, or "on"/"off" for a switch
    };
    // Switches read on from 0.5 up and off below it or for NaN. Knob texts round to two decimals
    // (0.125 shows "0.13 dB") and corners to one. A corner below the knob's range shows the
    // range's end.
    const PollCase cases[] = {
        {0, 0.35f, "0.35"},
        {0, -1.0f, "-1.00"},
        {1, 1.0f, "on"},
        {1, 0.5f, "on"},
        {1, 0.4999f, "off"},
        {1, std::numeric_limits<float>::quiet_NaN(), "off"},
        {2, 1.0f, "on"},
        {3, -1.5f, "-1.50 dB"},
        {4, 2.0f, "2.00 dB"},
        {5, 0.125f, "0.13 dB"},
        {6, 150.0f, "150.0 Hz"},
        {6, 0.5f, "20.0 Hz"}, // outside the range: the knob shows its end, the parameter keeps 0.5
        {7, 14999.96f, "15000.0 Hz"},
    };

    openEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "index " << c.index << " value " << c.parameter);
        // Start every case from the other switch state, so the poll must change it.
        if (auto* button = dynamic_cast<juce::Button*> (editor->getChildComponent (controlRows[c.index])))
            button->setToggleState (juce::String (c.text) == "off", juce::dontSendNotification);

        // hostSets stores the value without going through the editor, and timerCallback runs the
        // poll at once, so the case needs no running timer.
        hostSets (c.index, c.parameter);
        editor->timerCallback();

        auto* control = editor->getChildComponent (controlRows[c.index]);
        if (auto* knob = dynamic_cast<juce::Slider*> (control))
            EXPECT_EQ (boxText (*knob), c.text);
        else
            EXPECT_EQ (juce::String (dynamic_cast<juce::Button&> (*control).getToggleState() ? "on" : "off"), c.text);

        // The events are never cleared in this loop, so an empty list proves that no poll in any
        // case wrote back to the host.
        EXPECT_TRUE (host.events.empty());
    }

    // The poll moved only the knob, without notification, so the out-of-range value survives in
    // the parameter.
    EXPECT_FLOAT_EQ (parameterValue (6), 0.5f);
}

TEST_F (EditorTest, KnobChangesAreWrittenAsAutomationWithoutGesture)
{
    struct KnobCase
    {
        int index;
        double value;
    };
    const KnobCase cases[] = {{0, 0.5}, {3, -2.0}, {4, 3.5}, {5, -1.25}, {6, 100.0}, {7, 8000.0}};

    openEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        host.events.clear();
        // The synchronous notification makes the editor's slider callback finish before setValue
        // returns, so the events can be checked right away.
        child<juce::Slider> (controlRows[c.index]).setValue (c.value, juce::sendNotificationSync);

        EXPECT_FLOAT_EQ (parameterValue (c.index), static_cast<float> (c.value));
        // Exactly one automation event: a knob change carries no begin or end gesture.
        EXPECT_EQ (host.events, (Events{automate (c.index, static_cast<float> (c.value))}));
    }
}

TEST_F (EditorTest, KnobValueThatRoundsToTheStoredFloatSendsNothing)
{
    hostSets (0, 0.3f);
    openEditor();

    // 0.3 as a double differs from the float 0.3f but converts to it.
    child<juce::Slider> (tiltSlider).setValue (0.3, juce::sendNotificationSync);

    // The double converts to the stored float, so the editor sees no change and the parameter
    // keeps its value.
    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (parameterValue (0), 0.3f);
}

TEST_F (EditorTest, NaNParameterIsOverwrittenByAKnobChange)
{
    hostSets (3, std::numeric_limits<float>::quiet_NaN());
    openEditor();
    // The poll gives the knob a finite value before the user's change, as the editor would show
    // it.
    editor->timerCallback();

    child<juce::Slider> (trimSlider).setValue (1.0, juce::sendNotificationSync);

    // A stored NaN does not block the write: the knob's 1.0 reaches both the parameter and the
    // host.
    EXPECT_FLOAT_EQ (parameterValue (3), 1.0f);
    EXPECT_EQ (host.events, (Events{automate (3, 1.0f)}));
}

TEST_F (EditorTest, DoubleClickReturnsAKnobAndItsParameterToTheDefault)
{
    struct ResetCase
    {
        int index;
        float parameter;
        float returned;
    };
    const ResetCase cases[] = {{0, 0.7f, 0.0f}, {3, 4.0f, 0.0f},     {4, -3.0f, 0.0f},
                               {5, 2.5f, 0.0f}, {6, 250.0f, 150.0f}, {7, 9000.0f, 4500.0f}};

    openEditor();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        hostSets (c.index, c.parameter);
        // Poll, then clear, so only the double click's own events are left to compare.
        editor->timerCallback();
        host.events.clear();

        auto& knob = child<juce::Slider> (controlRows[c.index]);
        knob.mouseDoubleClick (doubleClickOn (knob));

        // The defaults are 0 for tilt and the gains, and 150 Hz and 4500 Hz for the two corners.
        EXPECT_FLOAT_EQ (parameterValue (c.index), c.returned);
        EXPECT_EQ (host.events, (Events{automate (c.index, c.returned)}));
    }
}

TEST_F (EditorTest, TextTypedIntoAKnobBoxIsParsedWithOrWithoutItsUnit)
{
    openEditor();
    auto& knob = child<juce::Slider> (trimSlider);
    // The knob's first child is taken as its text box; text set on it with a notification reaches
    // the slider and then the parameter.
    auto* box = dynamic_cast<juce::Label*> (knob.getChildComponent (0));
    ASSERT_NE (box, nullptr);

    // Both a value with its unit and a bare number parse to the same plain value.
    for (const auto& [typed, expected] : {std::pair{"2.5 dB", 2.5f}, std::pair{"-1", -1.0f}})
    {
        box->setText (typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameterValue (3), expected) << typed;
    }
}

TEST_F (EditorTest, SwitchClickSendsItsValueInsideAGesture)
{
    for (const auto& [row, index] : {std::pair{bypass, 1}, std::pair{linPhase, 2}})
    {
        SCOPED_TRACE (index);
        // Each pass replaces the editor, so each switch starts from a fresh window with its
        // parameter at off.
        openEditor();
        host.events.clear();

        click (child<juce::Button> (row));
        EXPECT_EQ (host.events, (Events{beginEdit (index), automate (index, 1.0f), endEdit (index)}));
        EXPECT_FLOAT_EQ (parameterValue (index), 1.0f);

        host.events.clear();
        click (child<juce::Button> (row));
        EXPECT_EQ (host.events, (Events{beginEdit (index), automate (index, 0.0f), endEdit (index)}));
        EXPECT_FLOAT_EQ (parameterValue (index), 0.0f);
    }
}

TEST_F (EditorTest, SwitchClickThatMatchesTheParameterSendsAnEmptyGesture)
{
    openEditor();
    // Without a poll the switch still shows off, so the click turns it on and matches the stored
    // 1.
    hostSets (1, 1.0f); // automation turned bypass on since the last poll

    click (child<juce::Button> (bypass));

    // The value does not change, so the gesture opens and closes with no automation between.
    EXPECT_EQ (host.events, (Events{beginEdit (1), endEdit (1)}));
    EXPECT_FLOAT_EQ (parameterValue (1), 1.0f);
}

TEST_F (EditorTest, ControlsOutsideTheListHaveNoParameter)
{
    openEditor();
    juce::Slider stranger;

    // Lookup is by the editor's own children: a control from outside has no parameter of either
    // kind.
    EXPECT_EQ (editor->getFloatParameterFor (&stranger), nullptr);
    EXPECT_EQ (editor->getBoolParameterFor (&stranger), nullptr);
    // The right index but the other kind.
    EXPECT_EQ (editor->getBoolParameterFor (&child<juce::Slider> (tiltSlider)), nullptr);
    EXPECT_EQ (editor->getFloatParameterFor (&child<juce::Button> (bypass)), nullptr);

    juce::ToggleButton strangerSwitch;
    // Callbacks from unknown controls are ignored and reach no host.
    editor->sliderValueChanged (&stranger);
    editor->buttonClicked (&strangerSwitch);
    EXPECT_TRUE (host.events.empty());
}

TEST_F (EditorTest, TextTypedIntoTheTiltDisplayChangesNothing)
{
    openEditor();
    auto& display = child<juce::Label> (tiltDisplay);

    // The display only shows the tilt; typed text leaves parameter 0 at its default of 0.
    display.setText ("0.8", juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (parameterValue (0), 0.0f);
    EXPECT_TRUE (host.events.empty());
}
} // namespace
