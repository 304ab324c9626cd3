// Hosts that render on their own schedule, called in the order Audacity uses:
// switched on at one rate, the settings applied and the project's rate and
// block size set while switched on, the latency read right after, then every
// block at once, faster than real time and with no pause for a design to
// arrive.

#include "FilteredBlocks.h"
#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace
{
using testhost::PluginInstance;
using testsignals::magnitudeDb;

// Parameter indices as the plug-in numbers them, shared by every test in this file.
constexpr int tiltIndex = 0;
constexpr int linPhaseIndex = 2;
constexpr int trimIndex = 3;
constexpr int lowIndex = 4;
// The initialDelay every test here expects while linear phase is on; with it off they expect 0.
constexpr int latency = 3249;

/** How the host applies settings to a running instance: parameter by parameter,
    or by loading a state made elsewhere. */
enum class Applied
{
    // Calls setParameter on the running instance for each pair, in the order given.
    byParameters,
    // Sets the pairs on a fresh, never switched-on instance and loads that instance's chunk into
    // the running one with setChunk.
    byState
};

// gtest calls this overload to name each parameter value in test names and failure messages.
void PrintTo (Applied how, std::ostream* os) { *os << (how == Applied::byParameters ? "by parameters" : "by a state"); }

using Settings = std::vector<std::pair<int, float>>;

// Parameters not listed in settings are left alone by parameters, but by state the loaded chunk is
// whatever the fresh source writes, so it also carries that source's values for them.
void apply (PluginInstance& plugin, const Settings& settings, Applied how)
{
    if (how == Applied::byParameters)
    {
        for (const auto& [index, value] : settings)
            plugin.setParameter (index, value);

        return;
    }

    PluginInstance source;
    for (const auto& [index, value] : settings)
        source.setParameter (index, value);

    plugin.setChunk (source.getChunk());
}

/** What Audacity does after applying settings to a running instance. */
void setRateAndBlockSizeAgain (PluginInstance& plugin, float sampleRate, int blockSize)
{
    // Sends the rate and block size the instance already runs at; both tests below pass the values
    // given to start.
    plugin.dispatch (effSetSampleRate, 0, 0, nullptr, sampleRate);
    plugin.dispatch (effSetBlockSize, 0, blockSize);
}

// Each TEST_P in this suite runs once for each Applied value given by the INSTANTIATE call below.
class AudacityOrder : public testing::TestWithParam<Applied>
{
};

TEST_P (AudacityOrder, TheLatencyFollowsLinearPhaseBeforeAnyBlock)
{
    PluginInstance plugin;
    plugin.start (44100.0, 8192);
    std::vector<float> left (8192), right (8192);

    // Turns linear phase on, then off, on a running instance; initialDelay must already follow the
    // mode after the rate and block-size calls, before any processReplacing.
    for (const bool linear : {true, false})
    {
        apply (plugin, {{linPhaseIndex, linear ? 1.0f : 0.0f}}, GetParam());
        setRateAndBlockSizeAgain (plugin, 44100.0f, 8192);
        EXPECT_EQ (plugin.effect().initialDelay, linear ? latency : 0) << "before the next block";

        plugin.process (left, right);
        EXPECT_EQ (plugin.effect().initialDelay, linear ? latency : 0) << "after it";

        // A host switch-off and switch-on between rounds, so the second round begins from a
        // freshly switched-on instance.
        plugin.suspend();
        EXPECT_EQ (plugin.effect().initialDelay, linear ? latency : 0) << "switched off";
        plugin.start (44100.0, 8192);
    }
}

// subject gets its settings after switch-on, twin before it; six blocks of noise must then come
// out bit-identical from both.
TEST_P (AudacityOrder, SettingsAppliedAfterTheSwitchOnActAsIfAppliedBefore)
{
    const Settings settings{{tiltIndex, 1.0f}, {trimIndex, -3.0f}, {lowIndex, 4.0f}};

    PluginInstance subject, twin;
    subject.start (44100.0, 8192);
    apply (subject, settings, GetParam());
    setRateAndBlockSizeAgain (subject, 44100.0f, 8192);

    apply (twin, settings, GetParam());
    twin.start (44100.0, 8192);

    for (unsigned block = 0; block < 6; ++block)
    {
        // Seeds 2b+1 and 2b+2 give each block and channel its own noise, e.g. block 2 uses seeds 5
        // and 6; the twin gets exact copies.
        auto left = testsignals::noise (8192, 2 * block + 1), right = testsignals::noise (8192, 2 * block + 2);
        auto twinLeft = left, twinRight = right;
        subject.process (left, right);
        twin.process (twinLeft, twinRight);
        // ASSERT ends the test at the first block that differs, so one divergence is reported
        // once.
        ASSERT_EQ (left, twinLeft) << "block " << block;
        ASSERT_EQ (right, twinRight) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Applied, AudacityOrder, testing::Values (Applied::byParameters, Applied::byState));

// A rate given at switch-on and a different one sent with effSetSampleRate while the instance
// stays on.
struct RateChange
{
    double switchedOnAt, setWhileOn;
};

void PrintTo (const RateChange& c, std::ostream* os) { *os << c.switchedOnAt << " Hz, then " << c.setWhileOn << " Hz"; }

class RenderingHostRate : public testing::TestWithParam<RateChange>
{
};

TEST_P (RenderingHostRate, TheRateSetWhileSwitchedOnIsTheRateTheTiltIsMadeFor)
{
    const auto& c = GetParam();
    PluginInstance plugin;
    plugin.setParameter (tiltIndex, 1.0f);
    plugin.start (c.switchedOnAt, 512);
    plugin.dispatch (effSetSampleRate, 0, 0, nullptr, static_cast<float> (c.setWhileOn));

    // The first block after it already comes out filtered at the new rate.
    const auto response = plugin.impulseResponse (512, 16384);
    // 1300 / 4 = 325 Hz lies two octaves below the pivot, so tilt +1 at 1 dB per octave should
    // read +2 dB there; both readings use setWhileOn, so a filter made for the switch-on rate
    // would miss them.
    EXPECT_NEAR (magnitudeDb (response, c.setWhileOn, 1300.0), 0.0, 0.02) << "at the pivot";
    EXPECT_NEAR (magnitudeDb (response, c.setWhileOn, 325.0), 2.0, 0.02) << "two octaves below";
}

INSTANTIATE_TEST_SUITE_P (Rates, RenderingHostRate,
                          testing::Values (RateChange{44100.0, 48000.0}, RateChange{44100.0, 96000.0},
                                           RateChange{48000.0, 44100.0}));

TEST (RenderingHost, ShelvesKeepTheirCornersAtTheHighestRates)
{
    PluginInstance plugin;
    plugin.setParameter (lowIndex, 6.0f); // low +6 dB at its default 150 Hz; tilt 0 passes dry

    // Each call switches off and on at the new rate, lets one silent block finish the gain glide,
    // then reads the gain at 150 Hz from a 65536-sample impulse response.
    auto lowShelfGainAt = [&plugin] (double sampleRate)
    {
        plugin.suspend();
        plugin.start (sampleRate, 4096);
        std::vector<float> left (4096), right (4096); // a silent block glides the gain in from 0 dB
        plugin.process (left, right);
        return magnitudeDb (plugin.impulseResponse (4096, 65536), sampleRate, 150.0);
    };

    const double reference = lowShelfGainAt (96000.0);
    EXPECT_NEAR (reference, 3.26, 0.05) << "half the shelf's gain at its corner";

    // The shelf's gain at its corner must stay within 0.02 dB of the 96 kHz reading at four and
    // eight times that rate.
    for (double sampleRate : {384000.0, 768000.0})
        EXPECT_NEAR (lowShelfGainAt (sampleRate), reference, 0.02) << sampleRate << " Hz";
}

TEST (RenderingHost, SwitchingOnReportsTheLatencyOfThePhaseModeBeforeAnyBlock)
{
    PluginInstance plugin;

    // Linear, minimum, linear: the delay must both rise and fall with each switch-on, not only be
    // right the first time.
    for (const bool linear : {true, false, true})
    {
        plugin.suspend();
        plugin.setParameter (linPhaseIndex, linear ? 1.0f : 0.0f);
        plugin.start (44100.0, 512);
        EXPECT_EQ (plugin.effect().initialDelay, linear ? latency : 0) << (linear ? "linear" : "minimum") << " phase";
    }
}

// blockSize and blocks set how the run is cut; linear picks the phase mode.
struct RenderCase
{
    int blockSize, blocks;
    bool linear;
};

void PrintTo (const RenderCase& c, std::ostream* os)
{
    *os << c.blocks << " blocks of " << c.blockSize << (c.linear ? ", linear" : ", minimum") << " phase";
}

class RenderingHostBlocks : public testing::TestWithParam<RenderCase>
{
};

TEST_P (RenderingHostBlocks, EveryBlockFromTheSwitchOnIsFiltered)
{
    const auto& c = GetParam();
    PluginInstance plugin;
    plugin.setParameter (tiltIndex, 1.0f);
    plugin.setParameter (linPhaseIndex, c.linear ? 1.0f : 0.0f);
    plugin.start (44100.0, c.blockSize);

    // The helper is given the latency the mode must report: 3249 for linear phase, 0 for minimum
    // phase.
    testhost::expectEveryBlockFiltered (plugin, c.blockSize, c.blocks, c.linear ? latency : 0);
}

// Totals are 163840 samples for blocks of 8192 and 25600 for blocks of 512 and of 64.
INSTANTIATE_TEST_SUITE_P (Renders, RenderingHostBlocks,
                          testing::Values (RenderCase{8192, 20, false}, RenderCase{8192, 20, true},
                                           RenderCase{512, 50, false}, RenderCase{512, 50, true},
                                           RenderCase{64, 400, false}, RenderCase{64, 400, true}));
} // namespace
