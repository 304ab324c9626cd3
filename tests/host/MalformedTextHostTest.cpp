// Parameter texts from the host that are not well-formed UTF-8: bytes no
// sequence starts with, sequences UTF-8 forbids, sequences cut short,
// repeated to a few KB and to 100 KB. The framework decodes the host's text
// before the parameter reads its number, and where its decoding takes fewer
// bytes to write a character than it read (or reads a zero), its copy of the
// text overruns: those texts must not reach it. Each text sets its parameter
// to the value of its well-formed start (nothing from the first malformed
// byte on is read), and leaves the other parameters and the host's own text
// as they were.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{
using testhost::PluginInstance;

struct Target
{
    int index;
    bool isSwitch;
    const char* numberText; // the number the text starts with, in the rows that have one
    float number;           // its value
};

// Float parameters read the leading number; switches are on for a non-zero leading integer.
const Target targets[] = {
    {0, false, "0.5", 0.5f},   // tilt
    {4, false, "-2.5", -2.5f}, // low
    {1, true, "1", 1.0f},      // Bypass
    {2, true, "1", 1.0f},      // linear phase
};

/** All parameters' values, by index. */
std::vector<float> values (PluginInstance& plugin)
{
    std::vector<float> result;

    for (int i = 0; i < plugin.effect().numParams; ++i)
        result.push_back (plugin.getParameter (i));

    return result;
}

/** The parameter takes the text and its value; nothing else changes, and the host's text is not written. */
void expectTextSets (PluginInstance& plugin, const Target& target, const std::string& text, float expected)
{
    // A start distinct from the value expected, so that the call is seen to set it.
    plugin.setParameter (target.index, target.isSwitch ? 1.0f - expected : 0.25f);
    auto before = values (plugin);

    std::string hostText = text;
    EXPECT_EQ (plugin.dispatch (effString2Parameter, target.index, 0, hostText.data()), 1);
    EXPECT_EQ (hostText, text) << "the host's text was written";

    before[static_cast<size_t> (target.index)] = expected;
    EXPECT_EQ (values (plugin), before);
}

struct MalformedBytes
{
    std::string name;
    std::string bytes; // repeated, each time followed by a digit, to the length of the text
    std::string end;   // then these, at the very end
};

void PrintTo (const MalformedBytes& row, std::ostream* out) { *out << row.name; }

class MalformedTextHost : public ::testing::TestWithParam<MalformedBytes>
{
};

TEST_P (MalformedTextHost, SetsTheValueOfTheWellFormedStart)
{
    const auto& row = GetParam();
    PluginInstance plugin;

    for (const size_t length : {size_t{4096}, size_t{100 * 1024}})
    {
        for (const auto& target : targets)
        {
            for (const bool withNumber : {true, false})
            {
                std::string text = withNumber ? target.numberText : "";

                // A digit after the bytes, which a reader skipping them would take into the number.
                while (text.size() < length)
                    text += row.bytes + "7";

                text += row.end;

                // The well-formed start is the number, or nothing (which reads as 0).
                SCOPED_TRACE (::testing::Message() << "parameter " << target.index << ", " << length << " bytes"
                                                   << (withNumber ? ", after a number" : ""));
                expectTextSets (plugin, target, text, withNumber ? target.number : 0.0f);
            }
        }
    }
}

// The framework's decoder survives 0xFF, surrogates and U+110000 (it writes them
// in as many bytes as it read); their rows hold the guard to the same cut.
const std::vector<MalformedBytes> malformedTexts{
    {"LoneLeadBytes", "\xE0", ""},
    {"LoneContinuationBytes", "\x80", ""},
    {"ByteFF", "\xFF", ""},
    {"EncodedSurrogates", "\xED\xA0\x80", ""},         // U+D800
    {"AboveU10FFFF", "\xF4\x90\x80\x80", ""},          // U+110000
    {"FiveByteSequences", "\xF8\x88\x80\x80\x80", ""}, // U+200000
    {"OverlongTwoBytes", "\xC0\xAF", ""},              // '/'
    {"OverlongThreeBytes", "\xE0\x80\xAF", ""},
    {"CutSequences", "\xF0\x9F\x98", "\xF0\x9F\x98"}, // U+1F600 without its last byte
};

INSTANTIATE_TEST_SUITE_P (Texts, MalformedTextHost, ::testing::ValuesIn (malformedTexts),
                          [] (const ::testing::TestParamInfo<MalformedBytes>& row) { return row.param.name; });

TEST (WellFormedTextHost, SetsItsValueWhateverItsLength)
{
    PluginInstance plugin;
    std::string euros;

    while (euros.size() < 100 * 1024)
        euros += "\xE2\x82\xAC";

    expectTextSets (plugin, {3, false, "", 0.0f}, "-3.5 dB", -3.5f); // trim
    expectTextSets (plugin, {3, false, "", 0.0f}, "-3.5 " + euros, -3.5f);
    expectTextSets (plugin, targets[2], "1", 1.0f);
    expectTextSets (plugin, targets[3], "1 " + euros, 1.0f);
}
} // namespace
