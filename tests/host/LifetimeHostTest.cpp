// Hosts close instances from their own thread while the plug-in's message
// thread may be running a filter design for them.

#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace
{
using testhost::PluginInstance;

TEST (LifetimeHost, ClosingDuringADesignNeitherCrashesNorDeadlocks)
{
    // Long blocks give long designs (N 32768), so closes land inside them.
    constexpr int blockSize = 12000;

    for (int round = 0; round < 8; ++round)
    {
        auto plugin = std::make_unique<PluginInstance>();
        plugin->start (48000.0, blockSize);

        // Each of these blocks asks for a design: re-preparation, then the new rate.
        std::vector<float> left (blockSize), right (blockSize);
        plugin->process (left, right);
        plugin->process (left, right);

        auto closing = std::async (std::launch::async, [&plugin] { plugin.reset(); });
        ASSERT_EQ (closing.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "close deadlocked";
    }
}

TEST (LifetimeHost, ManyInstancesComeAndGoWhileOthersProcess)
{
    PluginInstance steady;
    steady.start (44100.0, 256);
    steady.runUntilProcessing (256);

    for (int round = 0; round < 6; ++round)
    {
        PluginInstance transient;
        transient.start (44100.0, 256);
        transient.runUntilProcessing (256);

        std::vector<float> left (256, 0.25f), right (256, -0.25f);
        steady.process (left, right);
        EXPECT_EQ (left[100], 0.25f);
    }
}
} // namespace
