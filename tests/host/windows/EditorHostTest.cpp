// The editor as a host sees it: a 700 x 193 window inside the host's own X11
// window, following host automation, and safe to open and close while audio runs.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
using testhost::PluginInstance;

bool near (std::uint32_t rgb, int red, int green, int blue, int tolerance)
{
    return std::abs (static_cast<int> ((rgb >> 16) & 0xff) - red) <= tolerance &&
           std::abs (static_cast<int> ((rgb >> 8) & 0xff) - green) <= tolerance &&
           std::abs (static_cast<int> (rgb & 0xff) - blue) <= tolerance;
}

// The tilt knob's area and its orange thumb's pixels in it.
int orangePixelsOfTiltKnob (const std::vector<std::uint32_t>& pixels, int width)
{
    int count = 0;
    for (int y = 19; y < 19 + 136; ++y)
        for (int x = 14; x < 14 + 391; ++x)
            count += near (pixels[static_cast<size_t> (y * width + x)], 0xff, 0x8b, 0x00, 2) ? 1 : 0;
    return count;
}

bool isEditEvent (const testhost::HostEvent& event)
{
    return event.opcode == audioMasterAutomate || event.opcode == audioMasterBeginEdit ||
           event.opcode == audioMasterEndEdit;
}

TEST (EditorHost, WindowOpensAt700By193WithPictureAndOrangeTiltThumb)
{
    PluginInstance plugin;
    ASSERT_NE (plugin.effect().flags & effFlagsHasEditor, 0);

    ERect* rect = nullptr;
    plugin.dispatch (effEditGetRect, 0, 0, &rect);
    ASSERT_NE (rect, nullptr);
    EXPECT_EQ (rect->right - rect->left, 700);
    EXPECT_EQ (rect->bottom - rect->top, 193);

    plugin.clearEvents();
    ASSERT_TRUE (plugin.openEditor());

    // Bounded: the window paints once the host has idled the editor a few times.
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        pixels = plugin.screenshot (width, height);
        if (!pixels.empty() && near (pixels.front(), 77, 75, 73, 1) && orangePixelsOfTiltKnob (pixels, width) > 20)
            break;
        plugin.idleFor (std::chrono::milliseconds (20));
    }

    ASSERT_EQ (width, 700);
    ASSERT_EQ (height, 193);
    EXPECT_TRUE (near (pixels.front(), 77, 75, 73, 1)) << std::hex << pixels.front();
    EXPECT_GT (orangePixelsOfTiltKnob (pixels, width), 20);

    // Opening the window writes no parameter and starts no gesture.
    for (const auto& event : plugin.events())
        EXPECT_FALSE (isEditEvent (event)) << "opcode " << event.opcode << " index " << event.index;

    plugin.closeEditor();
}

TEST (EditorHost, WindowFollowsHostAutomationAndSendsNothingBack)
{
    PluginInstance plugin;
    ASSERT_TRUE (plugin.openEditor());
    plugin.idleFor (std::chrono::milliseconds (100));

    int width = 0, height = 0;
    const auto before = plugin.screenshot (width, height);
    plugin.clearEvents();

    // Tilt to its end: the thumb moves, so the knob's pixels change at a later poll.
    plugin.setParameter (0, 1.0f);
    std::vector<std::uint32_t> after;
    for (int attempt = 0; attempt < 400; ++attempt)
    {
        plugin.idleFor (std::chrono::milliseconds (20));
        after = plugin.screenshot (width, height);
        if (after != before)
            break;
    }

    EXPECT_NE (after, before);
    EXPECT_GT (orangePixelsOfTiltKnob (after, width), 20);
    for (const auto& event : plugin.events())
        EXPECT_FALSE (isEditEvent (event)) << "opcode " << event.opcode << " index " << event.index;

    plugin.closeEditor();
}

TEST (EditorHost, OpeningAndClosingWhileAnotherThreadProcesses)
{
    PluginInstance plugin;
    plugin.start (48000.0, 256);

    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            std::vector<float> left (256, 0.1f), right (256, -0.1f);
            while (running.load())
            {
                plugin.process (left, right);
                blocks.fetch_add (1);
            }
        });

    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (plugin.openEditor());
        plugin.setParameter (3, static_cast<float> (i));
        plugin.idleFor (std::chrono::milliseconds (60));
        plugin.closeEditor();
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}
} // namespace
