// The eight parameters as a host reads, writes, shows and parses them.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using testhost::PluginInstance;

int automationReports (PluginInstance& plugin)
{
    int count = 0;
    for (const auto& event : plugin.events())
        count += event.opcode == audioMasterAutomate ? 1 : 0;
    return count;
}

TEST (ParameterHost, FreshInstanceNamesValuesAndTexts)
{
    PluginInstance plugin;

    const char* names[] = {"tilt", "Bypass", "linear phase", "trim", "low", "high", "low_freq", "high_freq"};
    const float values[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 150.0f, 4500.0f};
    const char* texts[] = {"0.00", "0", "0", "0.00", "0.00", "0.00", "150.00", "4500.00"};

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (plugin.parameterName (i), names[i]);
        EXPECT_EQ (plugin.parameterLabel (i), "");
        EXPECT_EQ (plugin.getParameter (i), values[i]);
        EXPECT_EQ (plugin.parameterText (i), texts[i]);
        EXPECT_EQ (plugin.dispatch (effCanBeAutomated, i), 1);
    }
}

TEST (ParameterHost, PlainValuesAreStoredUnclampedAndNothingIsSentBack)
{
    PluginInstance plugin;
    plugin.clearEvents();

    struct Case
    {
        int index;
        float value;
        const char* text;
    };

    const Case cases[] = {
        {6, 0.5f, "0.50"},     // low_freq far below its knob's range
        {3, -20.0f, "-20.00"}, // trim beyond the knob's -6 dB
        {7, 15000.0f, "15000.00"},
        {1, 0.5f, "0"}, // bypass at exactly 0.5: on for the engine, shown as 0
        {2, 0.7f, "1"},
        {4, -3.25f, "-3.25"}, // index 4 is "low" although "high" is declared first
    };

    for (const auto& c : cases)
    {
        plugin.setParameter (c.index, c.value);
        EXPECT_EQ (plugin.getParameter (c.index), c.value) << c.index;
        EXPECT_EQ (plugin.parameterText (c.index), c.text) << c.index;
    }

    EXPECT_EQ (automationReports (plugin), 0);

    // The chunk names index 4 "low".
    const auto chunk = plugin.getChunk();
    const std::string text (chunk.begin() + 8, chunk.end() - 1);
    EXPECT_NE (text.find ("low=\"-3.25\""), std::string::npos) << text;
}

TEST (ParameterHost, TextsAreParsedIntoPlainValues)
{
    PluginInstance plugin;

    struct Case
    {
        int index;
        const char* text;
        float value;
    };

    const Case cases[] = {
        {4, "-3.5 dB", -3.5f},
        {0, "  0.25", 0.25f},
        {6, "2e2 Hz", 200.0f},
        {3, "abc", 0.0f},
        {1, "On", 0.0f},
        {1, "1", 1.0f},
        {2, "7 on", 1.0f},
        {2, "0", 0.0f},
        // Runaway exponents and the one integer whose negation overflows in JUCE's reader.
        {3, "1e-30000001192", 0.0f},
        {0, "2E+30000001192", std::numeric_limits<float>::infinity()},
        {1, "-2147483648", 1.0f},
    };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (plugin.setParameterFromText (c.index, c.text));
        EXPECT_EQ (plugin.getParameter (c.index), c.value) << c.text;
    }
}

TEST (ParameterHost, BypassAtOneHalfCountsAsOnForTheEngine)
{
    PluginInstance plugin;
    plugin.start (44100.0, 64);
    plugin.runUntilProcessing (64);

    plugin.setParameter (3, 6.0f); // trim +6 dB
    plugin.setParameter (1, 0.5f); // bypass, exactly at the threshold

    std::vector<float> left (64, 0.5f), right (64, -0.25f);
    plugin.process (left, right); // glides to neutral over this block
    left.assign (64, 0.5f);
    right.assign (64, -0.25f);
    plugin.process (left, right);

    for (size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_EQ (left[i], 0.5f);
        EXPECT_EQ (right[i], -0.25f);
    }
}
} // namespace
