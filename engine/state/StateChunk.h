#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** The plug-in's saved state: the eight parameter values in a binary-XML chunk.

    Layout: the magic "VC2!" (0x21324356, little-endian), a 32-bit little-endian
    text length L, one line of XML text <Params tilt="..." .../> and a zero byte.
    Float values are written with 20 significant digits so that every float
    reads back identically; switches as "1" or "0".
*/
namespace statechunk
{
/** What the chunk stores: the parameter ID and whether it is a switch, in index order. */
struct Attribute
{
    const char* name;
    bool isSwitch;
};

constexpr std::array<Attribute, 8> attributes{{{"tilt", false},
                                               {"bypass", true},
                                               {"lin_phase", true},
                                               {"trim", false},
                                               {"low", false},
                                               {"high", false},
                                               {"low_freq", false},
                                               {"high_freq", false}}};

/** One value per attribute, in index order: the stored float of each parameter. */
using Values = std::array<float, attributes.size()>;

/** Values read from a chunk; an absent attribute has no value. */
using ReadValues = std::array<std::optional<float>, attributes.size()>;

/** The chunk bytes for the given stored parameter values. */
juce::MemoryBlock write (const Values& values);

/** Reads a chunk. Returns nothing when it is not a chunk of ours: 8 bytes or
    less, wrong magic, length 0 or negative, text over 64 KiB, text that is not
    UTF-8 or not one complete XML element, or a root element other than
    "Params" (in any letter case). Comments and processing instructions, one
    <!DOCTYPE ...> without an internal subset before the element, and CDATA
    sections in its content are skipped as JUCE's XmlDocument skips them; a
    document type with an internal subset, any other "<!" markup and a
    character reference that names no character (0, a surrogate, beyond
    U+10FFFF, more digits than JUCE reads) make the chunk malformed. Never
    reads outside [data, data + sizeInBytes). */
std::optional<ReadValues> read (const void* data, int sizeInBytes);
} // namespace statechunk
