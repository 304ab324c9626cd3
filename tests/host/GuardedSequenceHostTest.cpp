// Host call sequences the entry guard must carry through: a switch-off before
// any switch-on, effClose while a second thread still enters blocks, an absurd
// announced block size before a switch-on.

#include "VstTestHost.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr int blockSize = 512;

void audibleSettings (PluginInstance& plugin)
{
    plugin.setParameter (0, 0.5f);  // tilt
    plugin.setParameter (4, 3.0f);  // low shelf, dB
    plugin.setParameter (5, -3.0f); // high shelf, dB
}

/** This process's address space (VmSize), in bytes. */
long long addressSpace()
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmSize:", 0) == 0)
            return std::stoll (line.substr (7)) * 1024;

    ADD_FAILURE() << "no VmSize in /proc/self/status";
    return 0;
}

/** A host that switches off first, then never switches on and processes: JUCE
    switches itself on at the first block, and the blocks are filtered as an
    ordinarily started twin filters them. */
void switchOffBeforeAnySwitchOn()
{
    PluginInstance subject, twin;
    audibleSettings (subject);
    audibleSettings (twin);

    subject.dispatch (effSetSampleRate, 0, 0, nullptr, 44100.0f);
    subject.dispatch (effSetBlockSize, 0, blockSize);
    subject.dispatch (effMainsChanged, 0, 0);
    twin.start (44100.0, blockSize);

    ASSERT_GT (subject.runUntilProcessing (blockSize), 0);
    EXPECT_TRUE (testhost::settleInStep (subject, twin, blockSize));
}

/** effClose while a second thread of the host still enters blocks (a host
    fault): the plug-in reads nothing of the record JUCE frees, and the next
    instance, which may take over the closed one's guard, switches on. */
void closeWhileBlocksEnter()
{
    for (int round = 0; round < 10; ++round)
    {
        auto plugin = std::make_unique<PluginInstance>();
        plugin->start (44100.0, 64);

        // The thread holds the record's address and its processReplacing, never
        // the record itself, which is gone after effClose.
        auto* effect = &plugin->effect();
        const auto processReplacing = effect->processReplacing;
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};

        std::thread audio (
            [&]
            {
                std::vector<float> inLeft (64, 0.25f), inRight (64, -0.25f), outLeft (64), outRight (64);
                float* inputs[] = {inLeft.data(), inRight.data()};
                float* outputs[] = {outLeft.data(), outRight.data()};

                while (!stop.load())
                {
                    processReplacing (effect, inputs, outputs, 64);
                    ++blocks;
                }
            });

        while (blocks.load() < 20)
            std::this_thread::yield();

        plugin->closeAsIs();
        const int blocksAtClose = blocks.load();

        while (blocks.load() < blocksAtClose + 100)
            std::this_thread::yield();

        stop = true;
        audio.join();

        testhost::Watchdog watchdog (std::chrono::seconds (30), "switching on the next instance");
        PluginInstance next;
        next.start (44100.0, blockSize);
        ASSERT_GT (next.runUntilProcessing (blockSize), 0) << "round " << round;
    }
}

/** effSetBlockSize (0x7fffffff), which the engine refuses, then a switch-on:
    nothing reserves memory for blocks of that size. */
void absurdBlockSizeThenSwitchOn()
{
    PluginInstance plugin;
    const auto before = addressSpace();
    plugin.start (44100.0, 0x7fffffff);
    EXPECT_LT (addressSpace() - before, 1LL << 30);

    // Blocks of ordinary length with shared outputs still pass (silent, as the engine has no set).
    std::vector<float> inLeft (blockSize, 0.25f), inRight (blockSize, -0.25f), out (blockSize, 7.0f);
    float* inputs[] = {inLeft.data(), inRight.data()};
    float* outputs[] = {out.data(), out.data()};
    plugin.effect().processReplacing (&plugin.effect(), inputs, outputs, blockSize);
    EXPECT_EQ (out, std::vector<float> (blockSize, 0.0f));
}

struct HostSequence
{
    std::string name;
    std::function<void()> run;
};

void PrintTo (const HostSequence& sequence, std::ostream* out) { *out << sequence.name; }

class GuardedSequenceHost : public ::testing::TestWithParam<HostSequence>
{
};

TEST_P (GuardedSequenceHost, IsCarriedThrough) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P (Sequences, GuardedSequenceHost,
                          ::testing::Values (HostSequence{"SwitchOffBeforeAnySwitchOn", switchOffBeforeAnySwitchOn},
                                             HostSequence{"CloseWhileBlocksEnter", closeWhileBlocksEnter},
                                             HostSequence{"AbsurdBlockSizeThenSwitchOn", absurdBlockSizeThenSwitchOn}),
                          [] (const ::testing::TestParamInfo<HostSequence>& row) { return row.param.name; });
} // namespace
