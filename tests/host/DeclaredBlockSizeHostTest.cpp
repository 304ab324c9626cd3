// Declared block sizes as hosts announce them with effSetBlockSize, the absurd
// ones included: the plug-in makes its buffer set for them when switched on.

#include "TestSignals.h"
#include "VstTestHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using testhost::PluginInstance;

bool isSilent (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float x) { return x == 0.0f; });
}

TEST (DeclaredBlockSizeHost, ABlockSizeBeyondTheEngineSilencesOrdinaryBlocksUntilAnOrdinaryStart)
{
    PluginInstance plugin;
    plugin.start (48000.0, 512);
    plugin.runUntilProcessing (512);
    plugin.setParameter (0, 0.5f);

    // effSetBlockSize (0x7fffffff): no set can hold it, so blocks pass silenced, each
    // without another try at the impossible set (many blocks stay quick).
    plugin.suspend();
    plugin.start (48000.0, 0x7fffffff);

    for (int i = 0; i < 200; ++i)
    {
        const int n = i % 2 == 0 ? 512 : 64;
        auto left = testsignals::noise (static_cast<size_t> (n), static_cast<unsigned> (i));
        auto right = left;
        plugin.process (left, right);
        ASSERT_TRUE (isSilent (left) && isSilent (right)) << "block " << i;
    }

    // Switched on again with an ordinary size, it filters again.
    plugin.suspend();
    plugin.start (48000.0, 512);
    plugin.runUntilProcessing (512);

    auto left = testsignals::noise (512, 1), right = testsignals::noise (512, 2);
    const auto inLeft = left;
    plugin.process (left, right);
    EXPECT_FALSE (isSilent (left));
    EXPECT_NE (left, inLeft);
}
} // namespace
