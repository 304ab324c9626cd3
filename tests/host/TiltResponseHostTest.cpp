// The tilt as a DAW hears it: the built plug-in's impulse response at tilt +1
// and -1, in both phase modes, at two sample rates and three block sizes.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <vector>

namespace
{
using testhost::PluginInstance;

constexpr int kTiltParameter = 0;
constexpr int kLinPhaseParameter = 2;
constexpr int kLatency = 3249;
constexpr double kPivotHz = 1300.0;

// Holds the longest impulse response (minimum phase at N = 16384) with room to spare;
// a multiple of every block size used here.
constexpr int kCaptureLength = 16384 + 4096;

struct ResponseCase
{
    double sampleRate;
    int blockSize;
    float tilt;
    bool linear;
};

void PrintTo (const ResponseCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, block " << c.blockSize << ", tilt " << c.tilt << (c.linear ? ", linear" : ", minimum")
        << " phase";
}

double peakMagnitude (const std::vector<float>& x)
{
    double peak = 0.0;
    for (float v : x)
        peak = std::max (peak, std::abs (static_cast<double> (v)));
    return peak;
}

using testsignals::magnitudeDb;

class TiltResponseHost : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (TiltResponseHost, FollowsOneDbPerOctaveThroughThePivot)
{
    const auto& c = GetParam();

    PluginInstance plugin;
    plugin.start (c.sampleRate, c.blockSize);
    plugin.runUntilProcessing (c.blockSize);

    plugin.setParameter (kTiltParameter, c.tilt);
    plugin.setParameter (kLinPhaseParameter, c.linear ? 1.0f : 0.0f);

    // One silent block takes the tilt's ramp from 0, which passes dry signal. From then on
    // the output is all wet, silent until the design has run. Once a response appears, one
    // more pass measures with the history clear of the last impulse.
    std::vector<float> silentLeft (static_cast<size_t> (c.blockSize)), silentRight (silentLeft.size());
    plugin.process (silentLeft, silentRight);

    bool designed = false;
    for (int attempt = 0; attempt < 100 && !designed; ++attempt)
        designed = peakMagnitude (plugin.impulseResponse (c.blockSize, kCaptureLength)) > 0.1;
    ASSERT_TRUE (designed) << "no filtered output within 100 passes";

    const auto response = plugin.impulseResponse (c.blockSize, kCaptureLength);

    EXPECT_EQ (plugin.effect().initialDelay, c.linear ? kLatency : 0);

    if (c.linear)
    {
        const auto peak = std::max_element (response.begin(), response.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - response.begin(), kLatency);
    }

    // tilt +1 falls: -1 dB per octave above the pivot.
    const double slope = -static_cast<double> (c.tilt);
    double worst = 0.0, worstAt = 0.0;
    for (int i = 0; i < 120; ++i)
    {
        const double f = 20.0 * std::pow (1000.0, i / 119.0);
        const double error = std::abs (magnitudeDb (response, c.sampleRate, f) - slope * std::log2 (f / kPivotHz));
        if (error > worst)
        {
            worst = error;
            worstAt = f;
        }
    }

    std::printf ("[          ] worst |error| %.4f dB at %.1f Hz, %.5f dB at the pivot\n", worst, worstAt,
                 magnitudeDb (response, c.sampleRate, kPivotHz));
    // Measured through the whole plug-in (shelves at 0 dB are flat): worst 0.028 dB with
    // N = 8192 (blocks 64 and 512) and 0.041 dB with N = 16384 (block 4096), at 20..25 Hz
    // where 6500 taps can no longer follow the curve; both phase modes alike. At the pivot
    // within 0.0004 dB.
    EXPECT_LT (worst, 0.05) << "at " << worstAt << " Hz";
    EXPECT_NEAR (magnitudeDb (response, c.sampleRate, kPivotHz), 0.0, 0.001);
}

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases;
    for (double sampleRate : {44100.0, 48000.0})
        for (int blockSize : {64, 512, 4096})
            for (float tilt : {1.0f, -1.0f})
                for (bool linear : {true, false})
                    cases.push_back ({sampleRate, blockSize, tilt, linear});
    return cases;
}

INSTANTIATE_TEST_SUITE_P (TiltResponseHost, TiltResponseHost, ::testing::ValuesIn (responseCases()));
} // namespace
