// Pendar - tests of the shelving stage and the shelves' set-up.
// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/ShelvingStage.h"
#include "FilterTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

using pendar_test::designed;
using pendar_test::expectIdentical;
using pendar_test::magnitudeAt;
using pendar_test::referenceStep;
using pendar_test::same;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

/** The gain of each sample of a block by the ramp formula. */
std::vector<float> rampGains (float current, float target, int n)
{
    // The step is divided in float and only then widened, while each gain is summed in double and
    // narrowed, matching the stage's arithmetic bit for bit. With current 0, target 6 and n 4 the
    // increment is 1.5 and the gains are 0, 1.5, 3, 4.5, so the last sample stops one step short
    // of the target. Equal endpoints give the target for every sample.
    const double increment = static_cast<double> ((target - current) / static_cast<float> (n));
    std::vector<float> g (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        g[static_cast<std::size_t> (i)] =
            target != current ? static_cast<float> (static_cast<double> (i) * increment + static_cast<double> (current))
                              : target;
    return g;
}

std::vector<float> steadyGains (float g, int n) { return std::vector<float> (static_cast<std::size_t> (n), g); }

/** One band by hand: the gain set before each sample (recalculating only when it differs),
    then the per-sample step. */
void referenceBand (Biquad& s, std::vector<float>& x, const std::vector<float>& gains)
{
    // The gain is set before each sample's step, so a recalculation inside the block already
    // shapes that sample.
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        s.setGain (static_cast<double> (gains[i]));
        x[i] = referenceStep (s, x[i]);
    }
}

/** One channel by hand: corner frequencies, the low band, then the high band. */
void referenceChannel (Biquad& low, Biquad& high, std::vector<float>& x, double lowFreq, double highFreq,
                       const std::vector<float>& lowGains, const std::vector<float>& highGains)
{
    // Corners are set before any sample, as the stage applies them at block start. The high band
    // then filters the low band's output in place, so the two shelves run in series.
    low.setFrequency (lowFreq);
    high.setFrequency (highFreq);
    referenceBand (low, x, lowGains);
    referenceBand (high, x, highGains);
}

// Exact equality, because the hand reference must reproduce the stage bit for bit.
void expectSameSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ (actual[i], expected[i]) << "sample " << i;
}
} // namespace

class ShelvingStageTest : public ::testing::Test
{
protected:
    // params refers to these atomics, so a test changes a control by assigning here and the next
    // processShelves call reads the new value.
    std::atomic<float> bypass{0.0f}, low{0.0f}, high{0.0f}, lowFreq{150.0f}, highFreq{4500.0f};
    ShelfParameters params{bypass, low, high, lowFreq, highFreq};
    // Band by channel: sections 0 and 1 are the low shelves of channels 0 and 1, and sections 2
    // and 3 are their high shelves.
    Biquad shelves[4];
    // gains[0] holds the low-shelf ramps and gains[1] the high-shelf ramps, one per channel.
    SmoothedGain gains[2][2];
    double sampleRate = 48000.0;
    // Counts processed blocks so that signal gives each block its own time base.
    unsigned blockCounter = 0;

    /** What prepareToPlay does for the shelves: configureShelves, then current = target. */
    void prepare()
    {
        // The sections take the control gains here, but current only copies whatever target
        // already holds. The stage sets target during processShelves, so on a fresh fixture the
        // first block still ramps from 0 dB, as the first tests note.
        configureShelves (shelves, static_cast<double> (lowFreq.load()), static_cast<double> (low.load()),
                          static_cast<double> (highFreq.load()), static_cast<double> (high.load()), sampleRate);
        for (auto& band : gains)
            for (auto& r : band)
                r.current = r.target;
    }

    /** A deterministic, different signal per channel and block. */
    std::vector<float> signal (int n, int channel)
    {
        std::vector<float> x (static_cast<std::size_t> (n));
        for (int i = 0; i < n; ++i)
        {
            // An offset of 100000 samples per block keeps successive blocks on different stretches
            // of the waveform. The channel number changes one frequency and one phase, so the two
            // channels differ.
            const double t = static_cast<double> (blockCounter * 100000u + static_cast<unsigned> (i));
            x[static_cast<std::size_t> (i)] = static_cast<float> (0.5 * std::sin (0.031 * t * (channel + 1)) +
                                                                  0.25 * std::sin (0.7 * t + channel) + 0.01);
        }
        return x;
    }

    void process (std::vector<float>& l, std::vector<float>& r)
    {
        float* channels[2] = {l.data(), r.data()};
        // The block length comes from the left buffer, so both buffers must be the same size.
        processShelves (shelves, gains, channels, 2, static_cast<int> (l.size()), params);
        ++blockCounter;
    }

    /** A block of n samples of the test signal through the stage. */
    void processSignal (int n)
    {
        auto l = signal (n, 0), r = signal (n, 1);
        process (l, r);
    }

    /** An empty block: the currents take the targets at once. */
    void settle() { processShelves (shelves, gains, nullptr, 2, 0, params); }
};

TEST_F (ShelvingStageTest, SteadyGainsUseExactlyThoseGainsAndRecomputeNothing)
{
    low = 3.0f;
    high = -2.0f;
    prepare();
    processSignal (64); // ramp from 0 dB
    processSignal (64); // first sample recalculates at the targets
    ASSERT_EQ (shelves[0].gainDb, 3.0);
    ASSERT_EQ (shelves[3].gainDb, -2.0);

    // Perturb a coefficient of each section: a recalculation would restore it.
    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
    {
        // The reference copies carry the same perturbed b0, so the exact sample comparison below
        // can hold only if no section was redesigned during the block.
        shelves[i].b0 *= 1.0 + 1e-4;
        reference[i] = shelves[i];
    }

    auto l = signal (256, 0), r = signal (256, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (shelves[i].b0, reference[i].b0) << "section " << i << " recalculated";
        EXPECT_EQ (shelves[i].b1, reference[i].b1);
    }
    EXPECT_EQ (shelves[0].gainDb, 3.0);
    EXPECT_EQ (shelves[1].gainDb, 3.0);
    EXPECT_EQ (shelves[2].gainDb, -2.0);
    EXPECT_EQ (shelves[3].gainDb, -2.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (gains[0][ch].value, 3.0f);
        EXPECT_EQ (gains[1][ch].value, -2.0f);
        // A zero increment marks a block whose gain stayed at its target throughout.
        EXPECT_EQ (gains[0][ch].increment, 0.0);
    }

    // Channel 0 runs through low section 0 and high section 2, and channel 1 through sections 1
    // and 3.
    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, steadyGains (3.0f, 256),
                      steadyGains (-2.0f, 256));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, steadyGains (3.0f, 256),
                      steadyGains (-2.0f, 256));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);
}

TEST_F (ShelvingStageTest, AfterARampOnlyTheFirstSampleOfTheNextBlockRecalculates)
{
    low = 3.0f;
    prepare();
    processSignal (64); // ramp 0 -> 3 dB; the last sample used 3 * 63/64 dB
    // value keeps the gain of the block's last sample: 63 float increments of 3/64, summed in
    // double.
    EXPECT_EQ (gains[0][0].value, static_cast<float> (63.0 * static_cast<double> (3.0f / 64.0f)));

    for (auto& s : shelves)
        s.b0 *= 1.0 + 1e-4;
    const Biquad perturbedHigh = shelves[2];
    processSignal (64);

    // The low shelves (gain changed) were recalculated once, at 3 dB; the high shelves (0 dB all
    // along) never were.
    EXPECT_EQ (shelves[0].b0, designed (Biquad::lowShelfQ, 150.0, 0.35, 3.0, 48000.0).b0);
    EXPECT_EQ (shelves[1].b0, shelves[0].b0);
    EXPECT_EQ (shelves[2].b0, perturbedHigh.b0);
}

TEST_F (ShelvingStageTest, RampFromZeroToSixDecibelsOverFourSamples)
{
    prepare(); // 0 dB everywhere; the sections keep their pass-through coefficients
    low = 6.0f;

    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
    {
        shelves[i].b0 *= 1.0 + 1e-4; // a recalculation at sample 0 would show in its output
        reference[i] = shelves[i];
    }

    auto l = signal (4, 0), r = signal (4, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);

    const std::vector<float> lowGains{0.0f, 1.5f, 3.0f, 4.5f};
    // Sample 0 runs at the old 0 dB, so no redesign happens before it, and 6 dB is never reached
    // inside this block.
    EXPECT_EQ (rampGains (0.0f, 6.0f, 4), lowGains);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (gains[0][ch].increment, 1.5);
        EXPECT_EQ (gains[0][ch].value, 4.5f);
        EXPECT_EQ (gains[0][ch].target, 6.0f);
        // current already equals the target when the block ends, so the next block starts from 6
        // dB.
        EXPECT_EQ (gains[0][ch].current, 6.0f);
        EXPECT_EQ (gains[1][ch].value, 0.0f);
    }
    // The last redesign used the last sample's gain, 4.5 dB.
    EXPECT_EQ (shelves[0].gainDb, 4.5);
    EXPECT_EQ (shelves[2].b0, reference[2].b0); // the high shelf at 0 dB never recalculated

    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, lowGains, steadyGains (0.0f, 4));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, lowGains, steadyGains (0.0f, 4));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);

    // The next block uses 6 dB from its first sample.
    l = signal (4, 0);
    r = signal (4, 1);
    expectedL = l;
    expectedR = r;
    process (l, r);
    EXPECT_EQ (gains[0][0].value, 6.0f);
    EXPECT_EQ (shelves[0].gainDb, 6.0);
    EXPECT_EQ (shelves[1].gainDb, 6.0);
    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, steadyGains (6.0f, 4),
                      steadyGains (0.0f, 4));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, steadyGains (6.0f, 4),
                      steadyGains (0.0f, 4));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);
    EXPECT_EQ (shelves[0].b0, designed (Biquad::lowShelfQ, 150.0, 0.35, 6.0, 48000.0).b0);
}

TEST_F (ShelvingStageTest, RampArithmeticIsFloatIncrementAndDoubleSum)
{
    // Values whose float and double paths differ, an odd block length, both bands moving.
    low = 0.1f;
    high = -0.3f;
    prepare();
    // settle brings current to the targets through the stage itself. The 16-sample block then
    // leaves the sections designed at 0.1 and -0.3 dB, with live filter state.
    settle();
    processSignal (16);
    low = 5.7f;
    high = 2.9f;

    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
        reference[i] = shelves[i];

    // Seven samples make the float division inexact, unlike a power of two.
    const int n = 7;
    auto l = signal (n, 0), r = signal (n, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);

    // The expected increment is formed in float before widening; dividing in double would give a
    // different value.
    EXPECT_EQ (gains[0][0].increment, static_cast<double> ((5.7f - 0.1f) / 7.0f));
    EXPECT_EQ (gains[1][1].increment, static_cast<double> ((2.9f - -0.3f) / 7.0f));
    EXPECT_EQ (gains[0][1].value, rampGains (0.1f, 5.7f, n).back());
    EXPECT_EQ (gains[1][0].value, rampGains (-0.3f, 2.9f, n).back());

    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, rampGains (0.1f, 5.7f, n),
                      rampGains (-0.3f, 2.9f, n));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, rampGains (0.1f, 5.7f, n),
                      rampGains (-0.3f, 2.9f, n));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);
}

TEST_F (ShelvingStageTest, StepUsesEachSectionsOwnMembers)
{
    // The stage is generic over the section: outputGain scales the b0 input and a recalculation
    // that writes the state (type 7) is honoured mid-block, as by the per-sample rules.
    low = 2.0f;
    high = 1.0f;
    prepare();
    settle();
    processSignal (16);
    // These members are written straight into the sections and copied by the reference, so the
    // outputs match only if the stage reads each section's own values.
    shelves[0].outputGain = 0.75;
    shelves[3].outputGain = -1.5;
    shelves[1].type = Biquad::fixedBandPass;
    // Only the low band moves, ramping from 2 to -4 dB, so only sections 0 and 1 are redesigned
    // inside the block.
    low = -4.0f;

    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
        reference[i] = shelves[i];

    auto l = signal (32, 0), r = signal (32, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);
    EXPECT_NE (shelves[1].s1, 1.0); // advanced by the step after the last recalculation

    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, rampGains (2.0f, -4.0f, 32),
                      steadyGains (1.0f, 32));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, rampGains (2.0f, -4.0f, 32),
                      steadyGains (1.0f, 32));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);
    EXPECT_EQ (shelves[1].s1, reference[1].s1);
    EXPECT_EQ (shelves[1].s2, reference[1].s2);
}

TEST_F (ShelvingStageTest, CornerFrequencyChangeAppliesAtTheNextBlockWithStateCarried)
{
    low = 4.0f;
    prepare();
    settle();
    // Two long blocks at a steady 4 dB leave non-zero filter state to carry into the next block.
    processSignal (512);
    processSignal (512);

    // Only the low corner changes and the gain targets stay, so the new coefficients must appear
    // at once, without a gain ramp.
    lowFreq = 200.0f;
    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
        reference[i] = shelves[i];
    ASSERT_NE (reference[0].s1, 0.0);

    auto l = signal (512, 0), r = signal (512, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);

    EXPECT_EQ (shelves[0].frequency, 200.0);
    EXPECT_EQ (shelves[1].frequency, 200.0);
    EXPECT_EQ (shelves[2].frequency, 4500.0);
    EXPECT_EQ (shelves[3].frequency, 4500.0);
    EXPECT_EQ (shelves[0].b0, designed (Biquad::lowShelfQ, 200.0, 0.35, 4.0, 48000.0).b0); // no ramp

    // The reference starts from the carried state.
    auto resetL = expectedL;
    referenceChannel (reference[0], reference[2], expectedL, 200.0, 4500.0, steadyGains (4.0f, 512),
                      steadyGains (0.0f, 512));
    referenceChannel (reference[1], reference[3], expectedR, 200.0, 4500.0, steadyGains (4.0f, 512),
                      steadyGains (0.0f, 512));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);

    // ... and that state matters: a cleared state would have given another block.
    Biquad cleared[2] = {designed (Biquad::lowShelfQ, 200.0, 0.35, 4.0, 48000.0), Biquad()};
    referenceChannel (cleared[0], cleared[1], resetL, 200.0, 4500.0, steadyGains (4.0f, 512), steadyGains (0.0f, 512));
    EXPECT_NE (resetL[0], l[0]);
}

TEST_F (ShelvingStageTest, EmptyBlockTakesTheTargetsAndTheCornerFrequencies)
{
    // prepare runs with the old controls, so every current starts at 0 dB before the new values
    // are set.
    prepare();
    low = 5.0f;
    high = -1.0f;
    lowFreq = 100.0f;
    // The increment is divided over zero samples, which is why it becomes infinite below, while
    // value keeps its earlier 0.
    processShelves (shelves, gains, nullptr, 2, 0, params);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (gains[0][ch].current, 5.0f);
        EXPECT_EQ (gains[1][ch].current, -1.0f);
        EXPECT_EQ (gains[0][ch].value, 0.0f); // no sample was processed
        EXPECT_TRUE (std::isinf (gains[0][ch].increment));
        EXPECT_EQ (shelves[ch].frequency, 100.0);
        // The empty block applies the corner frequency but not the gain, so gainDb stays at 0.
        EXPECT_EQ (shelves[ch].gainDb, 0.0);
    }

    // The next block runs at the new gains from its first sample.
    processSignal (8);
    // No ramp remains: the new gains apply from the first sample.
    EXPECT_EQ (gains[0][0].increment, 0.0);
    EXPECT_EQ (shelves[0].gainDb, 5.0);
    EXPECT_EQ (shelves[3].gainDb, -1.0);
}

TEST_F (ShelvingStageTest, BypassGlidesBothShelvesToZeroDecibels)
{
    low = 4.0f;
    high = -3.0f;
    prepare();
    settle();
    // A long steady block fills the sections' state before bypass switches on.
    processSignal (4096);

    // Any bypass value of 0.5 or more sends both targets to 0 dB, as BypassSwitchThreshold checks.
    bypass = 1.0f;
    Biquad reference[4];
    for (int i = 0; i < 4; ++i)
        reference[i] = shelves[i];

    const int n = 4096;
    auto l = signal (n, 0), r = signal (n, 1);
    auto expectedL = l, expectedR = r;
    process (l, r);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (gains[0][ch].target, 0.0f);
        EXPECT_EQ (gains[1][ch].target, 0.0f);
        EXPECT_EQ (gains[0][ch].increment, static_cast<double> (-4.0f / 4096.0f));
        // After 4095 steps of 4/4096 dB, the last sample still sits one step above 0 dB.
        EXPECT_EQ (gains[0][ch].value, 4.0f - 4095.0f * (4.0f / 4096.0f));
        EXPECT_EQ (gains[1][ch].value, -3.0f + 4095.0f * (3.0f / 4096.0f));
        EXPECT_EQ (gains[0][ch].current, 0.0f);
    }
    referenceChannel (reference[0], reference[2], expectedL, 150.0, 4500.0, rampGains (4.0f, 0.0f, n),
                      rampGains (-3.0f, 0.0f, n));
    referenceChannel (reference[1], reference[3], expectedR, 150.0, 4500.0, rampGains (4.0f, 0.0f, n),
                      rampGains (-3.0f, 0.0f, n));
    expectSameSamples (l, expectedL);
    expectSameSamples (r, expectedR);

    // From the following block both shelves run at 0 dB: numerator equals denominator.
    processSignal (n);
    for (const auto& s : shelves)
    {
        EXPECT_EQ (s.gainDb, 0.0);
        // b0 is compared with a tolerance, because the 0 dB design need not land exactly on 1.
        EXPECT_DOUBLE_EQ (s.b0, 1.0);
        EXPECT_EQ (s.b1, s.a1);
        EXPECT_EQ (s.b2, s.a2);
    }

    // Once the state has forgotten the glide, the signal passes unchanged but for rounding.
    l = signal (n, 0);
    r = signal (n, 1);
    const auto inL = l, inR = r;
    process (l, r);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        // A relative tolerance of one part in a million, plus a tiny absolute floor, allows for
        // the float rounding of two sections in series.
        EXPECT_NEAR (l[i], inL[i], 1e-6f * std::fabs (inL[i]) + 1e-12f) << i;
        EXPECT_NEAR (r[i], inR[i], 1e-6f * std::fabs (inR[i]) + 1e-12f) << i;
    }
}

TEST_F (ShelvingStageTest, BypassSwitchThreshold)
{
    struct Case
    {
        float bypassValue;
        bool on;
    };
    // The threshold is 0.5 inclusive. A negative value is off, and so is NaN, which fails the
    // comparison.
    const Case cases[] = {{0.0f, false}, {0.4999f, false}, {0.5f, true},  {1.0f, true},
                          {7.0f, true},  {-1.0f, false},   {kNaNf, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "bypass " << c.bypassValue);
        bypass = c.bypassValue;
        low = 2.0f;
        high = -2.0f;
        // Without prepare, each case runs on the state the previous one left; only the targets it
        // sets are checked.
        processSignal (16);
        EXPECT_EQ (gains[0][0].target, c.on ? 0.0f : 2.0f);
        EXPECT_EQ (gains[1][1].target, c.on ? 0.0f : -2.0f);
    }
}

TEST_F (ShelvingStageTest, OnlyTheFirstTwoChannelsAreProcessed)
{
    low = 3.0f;
    prepare();

    // One channel: channel 1's sections and currents stay; with bypass off all four targets are set.
    const Biquad before1 = shelves[1], before3 = shelves[3];
    std::vector<float> mono = signal (32, 0);
    float* one[1] = {mono.data()};
    low = 6.0f;
    processShelves (shelves, gains, one, 1, 32, params);
    expectIdentical (shelves[1], before1);
    expectIdentical (shelves[3], before3);
    // Channel 1's target follows the control although none of its samples ran, while its current
    // keeps the earlier 0.
    EXPECT_EQ (gains[0][1].target, 6.0f);
    EXPECT_EQ (gains[0][1].current, 0.0f);
    EXPECT_EQ (gains[0][0].current, 6.0f);

    // With bypass on, channel 1's records are not touched at all.
    bypass = 1.0f;
    const SmoothedGain record = gains[0][1];
    processShelves (shelves, gains, one, 1, 32, params);
    EXPECT_EQ (gains[0][1].target, record.target);
    EXPECT_EQ (gains[0][1].increment, record.increment);
    EXPECT_EQ (gains[0][0].target, 0.0f);

    // More than two channels: the third is left alone.
    bypass = 0.0f;
    std::vector<float> a = signal (32, 0), b = signal (32, 1), c = signal (32, 0);
    const std::vector<float> third = c;
    float* three[3] = {a.data(), b.data(), c.data()};
    processShelves (shelves, gains, three, 3, 32, params);
    // The whole third buffer is compared, so any write to it would fail the test.
    EXPECT_EQ (c, third);
}

TEST_F (ShelvingStageTest, SilenceSettlesToTheConstantOfTheAddedTerm)
{
    low = 6.0f;
    high = -3.0f;
    prepare();
    settle();

    std::vector<float> l, r;
    // 100 blocks of 480 zeros make 48000 samples, one second at this rate, for the output to
    // settle onto its constant.
    for (int block = 0; block < 100; ++block)
    {
        l.assign (480, 0.0f);
        r.assign (480, 0.0f);
        process (l, r);
    }

    // Steady state of the step with a constant input x: y (1 + a1 + a2) = x (og b0 + b1 + b2) + 1e-18.
    auto fixedPoint = [] (const Biquad& s, float x)
    {
        const double xd = static_cast<double> (x);
        return (xd * (s.outputGain * s.b0 + s.b1 + s.b2) + 1e-18) / (1.0 + s.a1 + s.a2);
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        // The low shelf's steady output is narrowed to float before it drives the high shelf,
        // because the buffer between the bands holds floats.
        const float lowOut = static_cast<float> (fixedPoint (shelves[ch], 0.0f));
        const double expected = fixedPoint (shelves[2 + ch], lowOut);
        const std::vector<float>& out = ch == 0 ? l : r;

        // Positive but below 1e-12: the output is the settled offset, neither zero nor a blow-up.
        EXPECT_GT (out.back(), 0.0f);
        EXPECT_LT (out.back(), 1e-12f);
        EXPECT_NEAR (static_cast<double> (out.back()) / expected, 1.0, 1e-6);
        // Equal final 64 samples show that the output has stopped moving.
        for (std::size_t i = out.size() - 64; i < out.size(); ++i)
            EXPECT_EQ (out[i], out.back());
    }

    // At 0 dB with the pass-through coefficients each section adds exactly its 1e-18.
    Biquad fresh[4];
    SmoothedGain zero[2][2];
    std::vector<float> s0 (64, 0.0f), s1 (64, 0.0f);
    float* channels[2] = {s0.data(), s1.data()};
    std::atomic<float> zeroDb{0.0f};
    // Bypass and both gains read the same 0 dB atomic, while the corners keep the fixture's
    // values.
    const ShelfParameters flat{zeroDb, zeroDb, zeroDb, lowFreq, highFreq};
    configureShelves (fresh, 150.0, 0.0, 4500.0, 0.0, 48000.0);
    processShelves (fresh, zero, channels, 2, 64, flat);
    // The low section's 1e-18 is narrowed to float in the buffer, and the high section then adds
    // its own 1e-18 in double before the sum is narrowed again.
    EXPECT_EQ (s0.back(), static_cast<float> (static_cast<double> (static_cast<float> (1e-18)) + 1e-18));
}

TEST_F (ShelvingStageTest, SteadySineGainMatchesTheSectionsResponses)
{
    low = 6.0f;
    high = -4.0f;
    prepare();
    settle();

    for (double f : {40.0, 150.0, 1000.0, 4500.0, 12000.0})
    {
        SCOPED_TRACE (::testing::Message() << f << " Hz");
        // 96000 samples in blocks of 512 cover two seconds, and the last block is 256 samples
        // long.
        const std::size_t length = 96000, block = 512;
        std::vector<float> l = pendar_test::makeSine (f, sampleRate, length);
        std::vector<float> r = l;
        for (std::size_t start = 0; start < length; start += block)
        {
            const std::size_t n = std::min (block, length - start);
            float* channels[2] = {l.data() + start, r.data() + start};
            processShelves (shelves, gains, channels, 2, static_cast<int> (n), params);
        }

        // The shelves run in series, so the expected gain is the product of the low and high
        // magnitudes at f. Both channels share one design, so sections 0 and 2 stand for both.
        const double expected = magnitudeAt (shelves[0], f, sampleRate) * magnitudeAt (shelves[2], f, sampleRate);
        EXPECT_NEAR (pendar_test::measureSineAmplitude (l, f, sampleRate, 48000, 48000) / expected, 1.0, 1e-5);
        EXPECT_NEAR (pendar_test::measureSineAmplitude (r, f, sampleRate, 48000, 48000) / expected, 1.0, 1e-5);
    }
}

TEST (ConfigureShelves, SetsUpTheFourSectionsAsPrepareToPlayDoes)
{
    Biquad shelves[4];
    configureShelves (shelves, 150.0, 3.0, 4500.0, -2.0, 44100.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        // Low shelves use Q 0.35 and high shelves Q 0.5, at the given corners and gains.
        expectIdentical (shelves[ch], designed (Biquad::lowShelfQ, 150.0, 0.35, 3.0, 44100.0));
        expectIdentical (shelves[2 + ch], designed (Biquad::highShelfQ, 4500.0, 0.5, -2.0, 44100.0));
    }

    // A second call with the same gains recalculates nothing.
    for (auto& s : shelves)
        s.b0 = 42.0;
    // A b0 set to 42 survives a call with unchanged gains, showing that no section was redesigned.
    configureShelves (shelves, 150.0, 3.0, 4500.0, -2.0, 44100.0);
    for (const auto& s : shelves)
        EXPECT_EQ (s.b0, 42.0);

    // The sample rate is stored unchecked.
    configureShelves (shelves, 150.0, 3.0, 4500.0, -2.0, 0.0);
    // A rate of 0 is accepted and stored in every section.
    for (const auto& s : shelves)
        EXPECT_EQ (s.sampleRate, 0.0);
}

TEST (ConfigureShelves, ZeroDecibelsKeepsThePassThroughCoefficients)
{
    Biquad shelves[4];
    configureShelves (shelves, 150.0, 0.0, 4500.0, 0.0, 48000.0);
    for (const auto& s : shelves)
    {
        EXPECT_EQ (s.b0, 1.0);
        EXPECT_EQ (s.b1, 0.0);
        EXPECT_EQ (s.a2, 0.0);
    }
    EXPECT_EQ (shelves[1].type, Biquad::lowShelfQ);
    EXPECT_EQ (shelves[3].type, Biquad::highShelfQ);
    EXPECT_EQ (shelves[0].q, 0.35);
    EXPECT_EQ (shelves[2].q, 0.5);
}

TEST (ApplySampleRateChange, TakesUsableRatesAndRecalculatesEverySection)
{
    struct Case
    {
        double rate;
        bool stored;
    };
    // Rates up to 768 kHz are taken. Zero, a negative rate, 0.5 and NaN are refused, and the
    // sections keep 44100.
    const Case cases[] = {{96000.0, true},   {384000.0, true}, {768000.0, true}, {0.0, false},
                          {-48000.0, false}, {0.5, false},     {kNaN, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "rate " << c.rate);
        Biquad shelves[4];
        configureShelves (shelves, 150.0, 3.0, 4500.0, -2.0, 44100.0);
        // The b0 of 42 reveals the redesign, while s1 and s2 show whether the filter state
        // survives it.
        for (auto& s : shelves)
        {
            s.b0 = 42.0;
            s.s1 = 0.25;
            s.s2 = -0.5;
        }

        applySampleRateChange (shelves, c.rate);

        // A refused rate still redesigns every section at the old 44100, since b0 must return to
        // the designed value.
        const double rate = c.stored ? c.rate : 44100.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            Biquad lowExpected = designed (Biquad::lowShelfQ, 150.0, 0.35, 3.0, rate);
            Biquad highExpected = designed (Biquad::highShelfQ, 4500.0, 0.5, -2.0, rate);
            // The filter state is expected to come through the redesign unchanged.
            lowExpected.s1 = highExpected.s1 = 0.25;
            lowExpected.s2 = highExpected.s2 = -0.5;
            expectIdentical (shelves[ch], lowExpected);
            expectIdentical (shelves[2 + ch], highExpected);
        }
    }
}
