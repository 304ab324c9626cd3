// The two shelves as a user hears them through the plug-in: the measured
// response equals the response of the sections' own formulas.

#include "FilterTestHelpers.h"
#include "TestSignals.h"
#include "VstTestHost.h"
#include "dsp/Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using testhost::PluginInstance;

TEST (ShelvingHost, LowAndHighShelfResponseFollowsTheirFormulas)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    PluginInstance plugin;
    plugin.start (sampleRate, blockSize);
    plugin.runUntilProcessing (blockSize);

    plugin.setParameter (4, 6.0f);  // low +6 dB
    plugin.setParameter (5, -3.0f); // high -3 dB
    // low_freq and high_freq keep their defaults, 150 Hz and 4500 Hz.

    // Let the gain ramps finish and the state settle on silence.
    std::vector<float> left (blockSize), right (blockSize);
    for (int block = 0; block < 4; ++block)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        plugin.process (left, right);
    }

    // An impulse, then enough samples for the low shelf to ring out.
    const auto response = plugin.impulseResponse (blockSize, 32 * blockSize);

    Biquad low, high;
    low.setup (Biquad::lowShelfQ, 150.0, 0.35, 6.0, sampleRate);
    high.setup (Biquad::highShelfQ, 4500.0, 0.5, -3.0, sampleRate);

    for (double f = 20.0; f <= 20000.0; f *= 1.1)
    {
        const double expectedDb = 20.0 * std::log10 (pendar_test::magnitudeAt (low, f, sampleRate) *
                                                     pendar_test::magnitudeAt (high, f, sampleRate));
        const double measuredDb = testsignals::magnitudeDb (response, sampleRate, f);
        EXPECT_NEAR (measuredDb, expectedDb, 0.01) << f << " Hz";
    }

    // The shelves really shape the sound: +6 dB deep in the bass, -3 dB high up.
    EXPECT_NEAR (testsignals::magnitudeDb (response, sampleRate, 20.0), 6.0, 0.3);
    EXPECT_NEAR (testsignals::magnitudeDb (response, sampleRate, 20000.0), -3.0, 0.3);
}
} // namespace
