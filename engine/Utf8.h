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

/** Whether every byte belongs to a well-formed sequence. */
bool isStrict (const std::string& bytes) noexcept;
} // namespace utf8
