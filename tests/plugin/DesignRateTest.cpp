// A design is made at one sample rate and records that rate, even when the
// host switches rates while it runs: the next block at the new rate then asks
// for a design at that rate.

#include "ProcessorTestAccess.h"
#include "TestSignals.h"
#include "dsp/TiltDesign.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Access = PendarProcessorTestAccess;
using processortest::impulseOf;
using processortest::prime;
using processortest::runPendingDesigns;

TEST (DesignRate, ARateSwitchDuringADesignEndsWithFiltersOfTheNewRate)
{
    PendarAudioProcessor p;
    prime (p, 48000.0, 256);
    ASSERT_EQ (p.getDesignedSampleRate(), 48000.0);

    // A design starts at 48000 Hz; between its two passes the host switches to 96000 Hz.
    auto& engine = p.getTiltEngine();
    int switches = 0;
    engine.betweenDesignPasses = [&]
    {
        if (switches++ == 0)
            p.setRateAndBufferSizeDetails (96000.0, 256);
    };

    Access::requestFilterComputation (p);
    ASSERT_TRUE (runPendingDesigns (p));
    ASSERT_EQ (switches, 1);
    EXPECT_EQ (p.getDesignedSampleRate(), 48000.0) << "the design records the one rate it was made at";

    // The host's resume, then blocks at the new rate until one is processed.
    p.prepareToPlay (96000.0, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < 4; ++i)
    {
        juce::AudioBuffer<float> block (2, 256);
        block.clear();
        p.processBlock (block, midi);
        ASSERT_TRUE (runPendingDesigns (p));
    }

    EXPECT_EQ (p.getDesignedSampleRate(), 96000.0);

    // At the pivot every filter, falling and rising, linear and minimum phase, is at 0 dB
    // at 96000 Hz; a falling pass left at 48000 Hz would read +1 dB there.
    const struct
    {
        const char* name;
        const TiltEngine::Complex* spectrum;
    } filters[] = {{"linearFalling", engine.linearFalling.get()},
                   {"minimumFalling", engine.minimumFalling.get()},
                   {"linearRising", engine.linearRising.get()},
                   {"minimumRising", engine.minimumRising.get()}};

    for (const auto& filter : filters)
        EXPECT_NEAR (testsignals::magnitudeDb (impulseOf (filter.spectrum, engine.fftSize), 96000.0, kTiltPivotHz), 0.0,
                     0.05)
            << filter.name;

    // And as heard, at tilt +1 and -1: a 1300 Hz tone keeps its level.
    for (const float tilt : {1.0f, -1.0f})
    {
        p.getParameters()[0]->setValue (tilt);
        constexpr int n = 256;
        double inEnergy = 0.0, outEnergy = 0.0;

        for (int b = 0; b < 200; ++b)
        {
            juce::AudioBuffer<float> block (2, n);

            for (int i = 0; i < n; ++i)
            {
                const double t = static_cast<double> (b * n + i) / 96000.0;
                const auto x = static_cast<float> (0.25 * std::sin (2.0 * M_PI * kTiltPivotHz * t));
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }

            const double in = block.getRMSLevel (0, 0, n);
            p.processBlock (block, midi);

            // The first blocks carry the glide and the filter's start; the rest is steady.
            if (b >= 100)
            {
                inEnergy += in * in;
                outEnergy += static_cast<double> (block.getRMSLevel (0, 0, n)) * block.getRMSLevel (0, 0, n);
            }
        }

        EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), 0.0, 0.05) << "tilt " << tilt;
    }
}
} // namespace
