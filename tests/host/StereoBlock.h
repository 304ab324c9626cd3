#pragma once

// Stereo blocks of noise for host tests that drive an instance and a twin in
// step and compare what each gives back.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <vector>

namespace testhost
{
struct StereoBlock
{
    std::vector<float> left, right;
};

/** Noise of amplitude 0.25 on both channels, the same for the same seed. */
inline StereoBlock noiseBlock (unsigned seed, int length)
{
    const auto size = static_cast<size_t> (length);
    return {testsignals::noise (size, seed, 0.25f), testsignals::noise (size, seed + 1000, 0.25f)};
}

/** The block through the single-precision slot, in distinct buffers as a well-formed host passes them. */
inline StereoBlock processDistinct (PluginInstance& plugin, const StereoBlock& input)
{
    StereoBlock out = input;
    plugin.process (out.left, out.right);
    return out;
}

template <typename Sample> bool allEqual (const std::vector<Sample>& samples, Sample value)
{
    for (auto sample : samples)
        if (sample != value)
            return false;

    return true;
}
} // namespace testhost
