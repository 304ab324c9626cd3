// A sample rate the host sets while the plug-in is switched on (Audacity sets
// the project's rate after switching on at 44100): JUCE's wrapper only stores
// it, so the guard restarts JUCE with it, as the host's own switch-off, rate,
// switch-on would have.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
using testhost::HostEvent;
using testhost::PluginInstance;

constexpr int blockSize = 512;

std::vector<int> opcodes (const std::vector<HostEvent>& events)
{
    std::vector<int> result;

    for (const auto& event : events)
        result.push_back (event.opcode);

    return result;
}

/** The calls the plug-in makes back to the host while `call` runs. */
template <typename Call> std::vector<int> callbacksDuring (PluginInstance& plugin, Call&& call)
{
    plugin.clearEvents();
    call();
    return opcodes (plugin.events());
}

void setRate (PluginInstance& plugin, float rate) { plugin.dispatch (effSetSampleRate, 0, 0, nullptr, rate); }

bool isSilent (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float x) { return x == 0.0f; });
}

TEST (RateWhileOnHost, ANewRateWhileSwitchedOnRestartsAsTheHostsOwnRestartWould)
{
    PluginInstance subject, twin;

    for (auto* plugin : {&subject, &twin})
    {
        plugin->setParameter (0, 0.5f);
        plugin->start (44100.0, blockSize);
        plugin->runUntilProcessing (blockSize);
    }

    const auto restart = callbacksDuring (subject, [&] { setRate (subject, 48000.0f); });
    const auto hostsOwn = callbacksDuring (twin,
                                           [&]
                                           {
                                               twin.suspend();
                                               setRate (twin, 48000.0f);
                                               twin.resume();
                                           });
    EXPECT_FALSE (restart.empty()) << "the plug-in was not restarted";
    EXPECT_EQ (restart, hostsOwn);

    // Switched on again: the next block is processed, not silenced.
    auto left = testsignals::noise (blockSize, 1, 0.25f), right = testsignals::noise (blockSize, 2, 0.25f);
    subject.process (left, right);
    EXPECT_FALSE (isSilent (left));

    // Both at 48 kHz: once both have their filters, they agree (an instance
    // left at 44.1 kHz would not).
    EXPECT_TRUE (testhost::settleInStep (subject, twin, blockSize));
}

TEST (RateWhileOnHost, ANewRateAfterJuceSwitchedItselfOnIsTakenToo)
{
    // A host that never switches on: JUCE does so itself at the first block.
    PluginInstance subject, twin;
    subject.setParameter (0, 0.5f);
    twin.setParameter (0, 0.5f);
    setRate (subject, 44100.0f);
    subject.dispatch (effSetBlockSize, 0, blockSize);
    ASSERT_GT (subject.runUntilProcessing (blockSize), 0);

    setRate (subject, 48000.0f);
    twin.start (48000.0, blockSize);
    EXPECT_TRUE (testhost::settleInStep (subject, twin, blockSize)) << "still at 44.1 kHz";
}

TEST (RateWhileOnHost, TheSameRateOrARateWhileNotSwitchedOnIsOnlyStored)
{
    PluginInstance plugin;

    // Never switched on yet.
    EXPECT_TRUE (callbacksDuring (plugin, [&] { setRate (plugin, 96000.0f); }).empty());
    plugin.start (48000.0, blockSize);

    // The rate it runs at, again.
    EXPECT_TRUE (callbacksDuring (plugin, [&] { setRate (plugin, 48000.0f); }).empty());

    // Switched off.
    plugin.suspend();
    EXPECT_TRUE (callbacksDuring (plugin, [&] { setRate (plugin, 44100.0f); }).empty());
    plugin.resume();
    EXPECT_GT (plugin.runUntilProcessing (blockSize), 0);
}
} // namespace
