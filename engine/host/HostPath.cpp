#include "host/HostPath.h"

#include "host/Utf8.h"

#include <algorithm>
#include <cerrno>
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

std::string pathBytesAsUtf8 (const std::string& bytes)
{
    std::string text;
    text.reserve (bytes.size() * 2);

    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = utf8::sequenceLength (bytes, i); length > 0)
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

ssize_t rewritePathAsUtf8 (char* buffer, size_t length, size_t size, std::string (*convert) (const std::string&))
{
    std::string text;

    try
    {
        text = convert (std::string (buffer, length));
    }
    catch (...)
    {
        // Running out of memory is the conversion's only failure. The raw bytes
        // must not reach the caller, so the call fails as readlink would.
        errno = ENOMEM;
        return -1;
    }

    // The text is well-formed UTF-8: a cut just before a byte that does not
    // continue a sequence keeps whole sequences only.
    size_t kept = std::min (text.size(), size);

    if (kept < text.size())
        while (kept > 0 && (static_cast<unsigned char> (text[kept]) & 0xc0) == 0x80)
            --kept;

    std::memcpy (buffer, text.data(), kept);
    return static_cast<ssize_t> (kept);
}

// JUCE reads the executable's path on its own too (its VST wrapper's host
// detection, at the first resume) and makes a String of the raw bytes, which
// copies past its allocation when they are not UTF-8. The plug-in library is
// linked with --wrap=readlink, so every readlink inside it comes here; the
// link of this process's executable is handed out as pathBytesAsUtf8 makes it.
extern "C" __attribute__ ((visibility ("hidden"))) ssize_t __wrap_readlink (const char* path, char* buffer, size_t size)
{
    const ssize_t length = ::readlinkat (AT_FDCWD, path, buffer, size);

    if (length <= 0 || std::strcmp (path, "/proc/self/exe") != 0)
        return length;

    return rewritePathAsUtf8 (buffer, static_cast<size_t> (length), size);
}
