// Project chunks built to break an XML reader, loaded the way a host loads a
// project: effSetChunk on the host's own thread.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace
{
using testhost::chunkOf;
using testhost::PluginInstance;

std::string nestedElements (size_t depth, size_t closed)
{
    std::string text = R"(<Params tilt="-1">)";
    for (size_t i = 0; i < depth; ++i)
        text += "<a>";
    for (size_t i = 0; i < closed; ++i)
        text += "</a>";
    return text + "</Params>";
}

std::string nestedElements (size_t depth) { return nestedElements (depth, depth); }

size_t automationReports (PluginInstance& plugin)
{
    size_t reports = 0;
    for (const auto& event : plugin.events())
        reports += event.opcode == audioMasterAutomate ? 1 : 0;
    return reports;
}

/** Runs effSetChunk on a thread with the given stack size, as a host's project loader may. */
void setChunkOnThread (PluginInstance& plugin, const std::vector<std::uint8_t>& chunk, size_t stackSize)
{
    struct Call
    {
        PluginInstance& plugin;
        const std::vector<std::uint8_t>& chunk;
    } call{plugin, chunk};

    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    ASSERT_EQ (pthread_attr_setstacksize (&attributes, stackSize), 0);

    pthread_t thread;
    const auto run = [] (void* argument) -> void*
    {
        auto& c = *static_cast<Call*> (argument);
        c.plugin.setChunk (c.chunk);
        return nullptr;
    };
    ASSERT_EQ (pthread_create (&thread, &attributes, run, &call), 0);
    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
}

TEST (HostileChunkHost, DeclarationsAndOversizedTextsChangeNothingAndSendNothing)
{
    std::string manyAttributes = "<Params";
    for (int i = 0; i < 200000; ++i)
        manyAttributes += " a" + std::to_string (i) + "=\"0\"";
    manyAttributes += R"( tilt="-1"/>)";
    ASSERT_GT (manyAttributes.size(), 2000000u);

    const auto entityLoop = chunkOf (R"(<!DOCTYPE Params [<!ENTITY a "x&a;">]><Params tilt="&a;"/>)");
    ASSERT_EQ (entityLoop.size(), 67u);

    // 9000 levels, one left open: within the 64 KiB the reader takes, so the scan walks
    // all of it to refuse it. JUCE's recursive reader overflows a 1 MiB stack on it.
    constexpr size_t depth = 9000;
    const auto deepNesting = chunkOf (nestedElements (depth, depth - 1));
    ASSERT_EQ (deepNesting.size(), 63032u);
    ASSERT_LE (deepNesting.size() - 9, 65536u);

    // Character references to no character: JUCE writes &#x400000; as the bytes
    // F0 80 80 80, which overran the copy of the value in String::fromUTF8.
    std::string invalidReferences = R"(<Params tilt=")";
    for (int i = 0; i < 300; ++i)
        invalidReferences += "&#x400000;";
    const auto manyInvalidReferences = chunkOf (invalidReferences + R"("/>)");
    ASSERT_EQ (manyInvalidReferences.size(), 3026u);

    PluginInstance plugin;
    plugin.setParameter (0, 0.5f);
    const auto before = plugin.getChunk();

    for (const auto* chunk : {&entityLoop, &deepNesting, &manyInvalidReferences})
    {
        plugin.clearEvents();
        setChunkOnThread (plugin, *chunk, 512 * 1024);
        EXPECT_EQ (automationReports (plugin), 0u);
        EXPECT_EQ (plugin.getChunk(), before);
    }

    // 2 MB of attributes: far beyond what the format can hold, refused without reading it.
    plugin.clearEvents();
    plugin.setChunk (chunkOf (manyAttributes));
    EXPECT_EQ (automationReports (plugin), 0u);
    EXPECT_EQ (plugin.getChunk(), before);

    // The same nesting with every level closed loads: the open one was refused for its nesting.
    plugin.setChunk (chunkOf (nestedElements (depth)));
    EXPECT_EQ (plugin.getParameter (0), -1.0f);
    plugin.setChunk (before);
    ASSERT_EQ (plugin.getParameter (0), 0.5f);

    // The instance still loads an ordinary chunk.
    plugin.setChunk (chunkOf (R"(<Params tilt="-1"/>)"));
    EXPECT_EQ (plugin.getParameter (0), -1.0f);
}

TEST (HostileChunkHost, DeepNestingLoadsOnASmallStackAndItsChildrenAreIgnored)
{
    const auto chunk = chunkOf (nestedElements (2000));
    ASSERT_EQ (chunk.size() / 1000, 14u);

    PluginInstance plugin;
    plugin.setParameter (6, 200.0f);
    plugin.clearEvents();
    setChunkOnThread (plugin, chunk, 512 * 1024);

    EXPECT_EQ (plugin.getParameter (0), -1.0f);
    EXPECT_EQ (plugin.getParameter (6), 200.0f);
    EXPECT_EQ (automationReports (plugin), 1u);
}
} // namespace
