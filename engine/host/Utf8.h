#pragma once

#include <cstddef>
#include <string>

/** UTF-8 as JUCE's String can take it safely: JUCE sizes its copy of a
    UTF-8 text by decoding it and copies past its own allocation when the bytes
    are malformed, so outside bytes are checked here first. */
namespace utf8
{
/** The length of the well-formed UTF-8 sequence that starts at bytes[i]
    (shortest form, no surrogate, nothing above U+10FFFF), or 0 when none
    starts there. */
size_t sequenceLength (const std::string& bytes, size_t i) noexcept;

/** The length of the longest start of the bytes made of well-formed sequences. */
size_t wellFormedPrefixLength (const std::string& bytes) noexcept;

/** Whether every byte belongs to a well-formed sequence. */
bool isStrict (const std::string& bytes) noexcept;

/** Whether the code point is a character UTF-8 can carry: not 0, not a
    surrogate, nothing above U+10FFFF (what sequenceLength accepts, but 0). */
bool isCharacter (unsigned long long codePoint) noexcept;
} // namespace utf8
