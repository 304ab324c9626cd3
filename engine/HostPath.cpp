#include "HostPath.h"

#include <cstddef>
#include <vector>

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
