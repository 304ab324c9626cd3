// The window with a NaN stored in a float parameter, or after a chunk that stores an
// infinite tilt: it opens, idles and closes in bounded time and sends nothing back.

#include "VstTestHost.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testhost::PluginInstance;

bool isEditEvent (const testhost::HostEvent& event)
{
    return event.opcode == audioMasterAutomate || event.opcode == audioMasterBeginEdit ||
           event.opcode == audioMasterEndEdit;
}

void expectNothingSentBack (PluginInstance& plugin)
{
    for (const auto& event : plugin.events())
        EXPECT_FALSE (isEditEvent (event)) << "opcode " << event.opcode << " index " << event.index;
}

void openIdleAndClose (PluginInstance& plugin)
{
    plugin.clearEvents();
    ASSERT_TRUE (plugin.openEditor());
    plugin.idleFor (std::chrono::milliseconds (120));
    plugin.closeEditor();
    expectNothingSentBack (plugin);
}

TEST (NonFiniteWindow, OpensIdlesAndClosesWithANaNInEachFloatParameter)
{
    const testhost::Watchdog watchdog (std::chrono::seconds (60), "opening, idling and closing the window");

    for (const int index : {0, 3, 4, 5, 6, 7})
    {
        SCOPED_TRACE (index);
        PluginInstance plugin;
        plugin.setParameter (index, std::numeric_limits<float>::quiet_NaN());
        openIdleAndClose (plugin);

        // Also a NaN that arrives while the window is open.
        ASSERT_TRUE (plugin.openEditor());
        plugin.clearEvents();
        plugin.setParameter (index, 1.0f);
        plugin.idleFor (std::chrono::milliseconds (60));
        plugin.setParameter (index, std::numeric_limits<float>::quiet_NaN());
        plugin.idleFor (std::chrono::milliseconds (120));
        plugin.closeEditor();
        expectNothingSentBack (plugin);
    }
}

TEST (NonFiniteWindow, OpensIdlesAndClosesAfterAChunkWithAnInfiniteTilt)
{
    const testhost::Watchdog watchdog (std::chrono::seconds (30), "opening, idling and closing the window");

    // Beyond a double's range: the chunk reader stores +inf.
    const std::string text = R"(<Params tilt="1e400"/>)";
    const auto chunk = testhost::chunkOf (text);

    PluginInstance plugin;
    plugin.setChunk (chunk);
    const float tilt = plugin.getParameter (0);
    ASSERT_FALSE (std::isfinite (tilt)) << "the chunk stored " << tilt;
    openIdleAndClose (plugin);
}
} // namespace
