// Saving and restoring state the way a host does, with effGetChunk / effSetChunk.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using testhost::PluginInstance;

// Returns only the audioMasterAutomate callbacks recorded since the last clearEvents, in the order
// they arrived.
std::vector<testhost::HostEvent> automation (PluginInstance& plugin)
{
    std::vector<testhost::HostEvent> reports;
    for (const auto& event : plugin.events())
        if (event.opcode == audioMasterAutomate)
            reports.push_back (event);
    return reports;
}

// A fresh instance must give the same 110 bytes whether asked for its bank (index 0) or its
// program (index 1).
TEST (StateChunkHost, DefaultChunkIsTheExact110BytesForBankAndProgram)
{
    PluginInstance plugin;
    const auto bank = plugin.getChunk (false);
    const auto program = plugin.getChunk (true);

    ASSERT_EQ (bank.size(), 110u);
    EXPECT_EQ (bank, program);
    // Same header as chunkOf writes: four fixed bytes, then the text length little-endian; 110 - 8
    // header bytes - 1 closing zero = 101 = 0x65.
    EXPECT_EQ (std::vector<std::uint8_t> (bank.begin(), bank.begin() + 8),
               (std::vector<std::uint8_t>{0x56, 0x43, 0x32, 0x21, 0x65, 0x00, 0x00, 0x00}));
    EXPECT_EQ (std::vector<std::uint8_t> (bank.end() - 3, bank.end()), (std::vector<std::uint8_t>{0x2F, 0x3E, 0x00}));
}

TEST (StateChunkHost, RestoringAChunkSetsEveryValueAndReportsEachInOrder)
{
    PluginInstance source;
    // Every value differs from its default and several lie outside their knobs' ranges, so each
    // restore is visible.
    const float values[] = {0.3f, 1.0f, 0.7f, -1.5f, 2.0f, -0.7f, 20.1f, 14999.5f};
    for (int i = 0; i < 8; ++i)
        source.setParameter (i, values[i]);
    const auto chunk = source.getChunk();

    PluginInstance target;
    target.clearEvents();
    target.setChunk (chunk);

    const auto reports = automation (target);
    ASSERT_EQ (reports.size(), 8u);

    for (int i = 0; i < 8; ++i)
    {
        // Index 2 was set to 0.7 and comes back as exactly 1.0; index 1 was already set to 1.0, so
        // it is unchanged.
        const float expected = i == 2 ? 1.0f : values[i]; // a switch comes back as 1.0 or 0.0
        EXPECT_EQ (target.getParameter (i), expected) << i;
        EXPECT_EQ (reports[static_cast<size_t> (i)].index, i);
        EXPECT_EQ (reports[static_cast<size_t> (i)].opt, expected);
    }

    // Reading the same chunk again changes nothing but still reports all eight.
    target.clearEvents();
    // Loads the target's own chunk back as a program chunk (index 1).
    target.setChunk (target.getChunk(), true);
    EXPECT_EQ (automation (target).size(), 8u);
    // After the round trip the chunk is byte-identical to the one the source produced.
    EXPECT_EQ (target.getChunk(), source.getChunk());
}

TEST (StateChunkHost, RejectedChunksChangeNothingAndSendNothing)
{
    PluginInstance plugin;
    plugin.setParameter (0, 0.5f);
    const auto before = plugin.getChunk();

    auto wrongMagic = before;
    // Each chunk breaks one part: a header byte, the second character of the text (text starts at
    // byte 8), and a chunk cut to its header alone.
    wrongMagic[1] = 0;
    auto wrongTag = before;
    wrongTag[9] = 'X'; // <Xarams
    const std::vector<std::uint8_t> tooShort (before.begin(), before.begin() + 8);

    plugin.clearEvents();
    for (const auto* chunk : std::vector<const std::vector<std::uint8_t>*>{&wrongMagic, &wrongTag, &tooShort})
        plugin.setChunk (*chunk);

    EXPECT_TRUE (automation (plugin).empty());
    EXPECT_EQ (plugin.getChunk(), before);
}

TEST (StateChunkHost, AChunkWithOnlyTiltSetsOnlyTilt)
{
    PluginInstance plugin;
    // low_freq is moved off its 150 Hz default first, so the test can see that a chunk without it
    // leaves it as it was.
    plugin.setParameter (6, 200.0f);

    const std::string text = R"(<Params tilt="-1"/>)";
    const auto chunk = testhost::chunkOf (text);

    plugin.clearEvents();
    plugin.setChunk (chunk);

    EXPECT_EQ (plugin.getParameter (0), -1.0f);
    EXPECT_EQ (plugin.getParameter (6), 200.0f);
    // Exactly one automation report, for index 0, since only tilt was in the chunk.
    ASSERT_EQ (automation (plugin).size(), 1u);
    EXPECT_EQ (automation (plugin)[0].index, 0);
}
} // namespace
