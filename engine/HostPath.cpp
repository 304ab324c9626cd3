#include "HostPath.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

std::string readLinkTarget (const char* linkPath)
{
    // readlink cuts silently at the buffer's size, so a result that fills the
    // buffer may be cut: try again with a larger one.
    constexpr size_t firstSize = 256;
    constexpr size_t maxSize = 65536; // far above PATH_MAX

    try
    {
        std::vector<char> buffer (firstSize);

        for (;;)
        {
            const ssize_t length = ::readlink (linkPath, buffer.data(), buffer.size());

            if (length < 0)
                return {};

            if (static_cast<size_t> (length) < buffer.size())
                return std::string (buffer.data(), static_cast<size_t> (length));

            if (buffer.size() >= maxSize)
                return {};

            buffer.resize (buffer.size() * 2);
        }
    }
    catch (...)
    {
        return {};
    }
}

std::string getExecutablePath() { return readLinkTarget ("/proc/self/exe"); }

namespace
{
// The length of the well-formed UTF-8 sequence at bytes[i] (shortest form, no
// surrogate, nothing above U+10FFFF), or 0 when none starts there.
size_t utf8SequenceLength (const std::string& bytes, size_t i)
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

    if (extra >= bytes.size() - i)
        return 0;

    for (size_t k = 1; k <= extra; ++k)
    {
        if ((byteAt (i + k) & 0xc0) != 0x80)
            return 0;

        codePoint = (codePoint << 6) | (byteAt (i + k) & 0x3fu);
    }

    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;

    return extra + 1;
}
} // namespace

std::string pathBytesAsUtf8 (const std::string& bytes)
{
    std::string text;
    text.reserve (bytes.size() * 2);

    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = utf8SequenceLength (bytes, i); length > 0)
        {
            text.append (bytes, i, length);
            i += length;
            continue;
        }

        // Latin-1: the byte's value is the code point, here 0x80 to 0xff.
        const auto byte = static_cast<unsigned char> (bytes[i++]);
        text += static_cast<char> (0xc0 | (byte >> 6));
        text += static_cast<char> (0x80 | (byte & 0x3f));
    }

    return text;
}

// JUCE reads the executable's path on its own too (its VST wrapper's host
// detection, at the first resume) and makes a String of the raw bytes, which
// copies past its allocation when they are not UTF-8. The plug-in library is
// linked with --wrap=readlink, so every readlink inside it comes here; the
// link of this process's executable is handed out as pathBytesAsUtf8 makes
// it, cut to the caller's buffer as readlink cuts.
extern "C" __attribute__ ((visibility ("hidden"))) ssize_t __wrap_readlink (const char* path, char* buffer, size_t size)
{
    const ssize_t length = ::readlinkat (AT_FDCWD, path, buffer, size);

    if (length <= 0 || std::strcmp (path, "/proc/self/exe") != 0)
        return length;

    try
    {
        const std::string bytes (buffer, static_cast<size_t> (length));
        const auto text = pathBytesAsUtf8 (bytes);
        const auto kept = std::min (text.size(), size);
        std::memcpy (buffer, text.data(), kept);
        return static_cast<ssize_t> (kept);
    }
    catch (...)
    {
        return length;
    }
}
