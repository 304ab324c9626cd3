#pragma once

// Whether each block a host gets back was filtered by the tilt: neither silent
// nor passed through as it came.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace testhost
{
/** Runs `blocks` blocks of noise of blockSize samples through the plugin at once,
    with no pause and no idle call, and checks every output sample from `skip`
    on (the latency in linear phase): each block's checked part must be neither
    silent nor equal to its input (passed unprocessed, delayed or not), and
    carry a level an all-wet tilt gives (within a factor of 3 of the input's). */
inline void expectEveryBlockFiltered (PluginInstance& plugin, int blockSize, int blocks, int skip = 0)
{
    std::vector<float> input, output;
    int failures = 0;

    for (int block = 0; block < blocks && failures < 5; ++block)
    {
        auto left = testsignals::noise (static_cast<size_t> (blockSize), static_cast<unsigned> (2 * block + 1));
        auto right = testsignals::noise (static_cast<size_t> (blockSize), static_cast<unsigned> (2 * block + 2));
        input.insert (input.end(), left.begin(), left.end());
        plugin.process (left, right);
        output.insert (output.end(), left.begin(), left.end());

        const size_t start = static_cast<size_t> (block) * static_cast<size_t> (blockSize);
        const size_t from = std::max (start, static_cast<size_t> (skip));
        const size_t end = output.size();

        if (from >= end)
            continue;

        double inEnergy = 0.0, outEnergy = 0.0;
        bool asItCame = true, asItCameDelayed = skip > 0;

        for (size_t i = from; i < end; ++i)
        {
            inEnergy += static_cast<double> (input[i]) * static_cast<double> (input[i]);
            outEnergy += static_cast<double> (output[i]) * static_cast<double> (output[i]);
            asItCame = asItCame && output[i] == input[i];
            asItCameDelayed = asItCameDelayed && output[i] == input[i - static_cast<size_t> (skip)];
        }

        const double ratio = std::sqrt (outEnergy / inEnergy);
        const bool filtered = !asItCame && !asItCameDelayed && ratio > 1.0 / 3.0 && ratio < 3.0;
        EXPECT_TRUE (filtered) << "block " << block << " of " << blockSize << " samples: level ratio " << ratio
                               << (asItCame || asItCameDelayed ? ", passed as it came" : "");
        failures += filtered ? 0 : 1;
    }
}
} // namespace testhost
