// Latency and bypass as the host sees them on the wire.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using testhost::HostEvent;
using testhost::PluginInstance;

// Matches the host callback that the plug-in sends when its latency changes; waitForEvent takes it
// as a filter.
bool isIoChanged (const HostEvent& event) { return event.opcode == audioMasterIOChanged; }

TEST (LatencyHost, LinearPhaseReportsItsLatencyInTheSameBlockAndThenIoChanged)
{
    PluginInstance plugin;
    plugin.start (44100.0, 128);
    plugin.runUntilProcessing (128);
    // Start-up events are dropped so that only callbacks caused by the parameter change below can
    // satisfy waitForEvent.
    plugin.clearEvents();

    std::vector<float> left (128), right (128);

    // Parameter 2 switches linear phase; initialDelay must already read 3249 after this same
    // block, before the callback arrives.
    plugin.setParameter (2, 1.0f);
    plugin.process (left, right);
    EXPECT_EQ (plugin.effect().initialDelay, 3249);
    EXPECT_TRUE (plugin.waitForEvent (isIoChanged));

    // Unchanged: nothing new is reported.
    plugin.clearEvents();
    plugin.process (left, right);
    plugin.process (left, right);
    // The 300 ms wait bounds the check that no callback arrives, since a missing event can only be
    // shown by timing out.
    EXPECT_FALSE (plugin.waitForEvent (isIoChanged, std::chrono::milliseconds (300)));
    EXPECT_EQ (plugin.effect().initialDelay, 3249);

    plugin.setParameter (2, 0.0f);
    plugin.process (left, right);
    EXPECT_EQ (plugin.effect().initialDelay, 0);
    EXPECT_TRUE (plugin.waitForEvent (isIoChanged));

    // No display update is sent for a latency change.
    for (const auto& event : plugin.events())
        EXPECT_NE (event.opcode, audioMasterUpdateDisplay);
}

TEST (LatencyHost, HostBypassPassesTheInputUnchanged)
{
    PluginInstance plugin;
    plugin.start (44100.0, 64);
    plugin.runUntilProcessing (64);

    plugin.setParameter (3, 6.0f); // trim +6 dB would double the signal
    // An answer of 1 means the plug-in takes over the host's bypass.
    EXPECT_EQ (plugin.dispatch (effSetBypass, 0, 1), 1);

    std::vector<float> left (64, 0.25f), right (64, -0.5f);
    plugin.process (left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_EQ (left[i], 0.25f);
        ASSERT_EQ (right[i], -0.5f);
    }

    plugin.dispatch (effSetBypass, 0, 0);
    plugin.process (left, right);
    // Bypass left the buffers at 0.25, so with the +6 dB trim active again the last sample must
    // rise above it.
    EXPECT_GT (left.back(), 0.25f);
}
} // namespace
