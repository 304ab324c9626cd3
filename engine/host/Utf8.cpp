/*
 * Checks outside bytes as strict UTF-8. sequenceLength decodes one sequence and
 * wellFormedPrefixLength walks the text with it, stopping at the first bad one; isStrict asks
 * whether that walk reached the end.
 */
#include "host/Utf8.h"

namespace utf8
{
bool isCharacter (unsigned long long codePoint) noexcept
{
    return codePoint != 0 && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
}

size_t sequenceLength (const std::string& bytes, size_t i) noexcept
{
    const auto byteAt = [&] (size_t k) { return static_cast<unsigned> (static_cast<unsigned char> (bytes[k])); };
    const unsigned lead = byteAt (i);

    if (lead < 0x80)
        return 1;

    size_t extra = 0;
    unsigned codePoint = 0, minimum = 0;

    if ((lead & 0xe0) == 0xc0)
        extra = 1, codePoint = lead & 0x1f, minimum = 0x80;
    else if ((lead & 0xf0) == 0xe0)
        extra = 2, codePoint = lead & 0x0f, minimum = 0x800;
    else if ((lead & 0xf8) == 0xf0)
        extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
    else
        return 0;

    // Fewer than `extra` bytes follow the lead. For example, with size 3, i 1 and extra 2, only
    // one byte remains, so 2 >= 2 and the sequence is refused.
    if (extra >= bytes.size() - i)
        return 0;

    for (size_t k = 1; k <= extra; ++k)
    {
        if ((byteAt (i + k) & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (byteAt (i + k) & 0x3fu);
    }

    // The minimum refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (codePoint < minimum || !isCharacter (codePoint))
        return 0;

    return extra + 1;
}

size_t wellFormedPrefixLength (const std::string& bytes) noexcept
{
    size_t i = 0;

    while (i < bytes.size())
    {
        const auto length = sequenceLength (bytes, i);

        // The prefix ends before the first byte that starts no well-formed sequence.
        if (length == 0)
            break;

        i += length;
    }

    return i;
}

bool isStrict (const std::string& bytes) noexcept { return wellFormedPrefixLength (bytes) == bytes.size(); }
} // namespace utf8
