// The entry guard's spare output channels for one instance (VstEntryGuard.cpp).
//
// JUCE's VST 2 wrapper copes with outputs the host shares between channels,
// leaves null, or lays on another channel's input by channel buffers of twice
// the announced block size, made on the audio thread, which a longer block (or
// an announced size of 0) overruns, and it copies each input over its output
// before it reads the next input. The guard hands JUCE distinct channels of its
// own instead and copies them to the host's outputs in channel order, as JUCE
// itself does; a block in the double-precision slot is carried in float
// channels made with them. They are made at switch-on for the announced size,
// but never for one the engine refuses; a longer block grows them, and a block
// the engine could never hold passes silent instead.

#pragma once

#include <cstdint>
#include <memory>

namespace sparechannels
{
// The host's last announced block size may be 0 or far below what it sends:
// the spare channels are made for at least this many samples.
constexpr int spareFloor = 8192;
constexpr int maxChannels = 2;

/** Whether the engine makes a set for blocks of this length. */
bool engineCanHold (std::int64_t samples);

/** Distinct output channels handed to JUCE when the host's outputs are
    shared, null or on another channel's input, and the float channels a
    double-precision block is carried in. Touched by the audio thread only
    while the plug-in may process, and made afresh only while no block can
    run. */
struct SpareChannels
{
    std::unique_ptr<float[]> spare[maxChannels];
    std::unique_ptr<float[]> scratch[maxChannels];
    int capacity = 0;

    void clear();

    /** Makes the spare and scratch channels hold at least `samples`; false if
        memory cannot be had (they are then empty). */
    bool make (int samples);

    /** At switch-on: spare channels for the announced size, unless the engine
        refuses that size (then blocks that long pass silent anyway). */
    void makeForAnnouncedSize (int announced);
};
} // namespace sparechannels
