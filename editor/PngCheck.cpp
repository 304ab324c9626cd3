#include "PngCheck.h"

#include <cstdint>
#include <cstring>

namespace
{
std::uint32_t readBigEndian (const unsigned char* p)
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16) |
           (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

// CRC-32 as PNG defines it (ISO 3309, reflected polynomial 0xedb88320).
std::uint32_t crc32 (const unsigned char* p, std::size_t length)
{
    std::uint32_t crc = 0xffffffffu;

    for (std::size_t i = 0; i < length; ++i)
    {
        crc ^= p[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }

    return crc ^ 0xffffffffu;
}
} // namespace

bool isWellFormedPng (const void* data, std::size_t size)
{
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (data == nullptr || size < sizeof (signature) || std::memcmp (bytes, signature, sizeof (signature)) != 0)
        return false;

    std::size_t position = sizeof (signature);
    bool first = true;

    while (size - position >= 12)
    {
        const std::size_t length = readBigEndian (bytes + position);
        const unsigned char* type = bytes + position + 4;

        if (length > size - position - 12)
            return false;

        if (first && (std::memcmp (type, "IHDR", 4) != 0 || length != 13))
            return false;

        if (crc32 (type, length + 4) != readBigEndian (type + 4 + length))
            return false;

        position += 12 + length;
        first = false;

        if (std::memcmp (type, "IEND", 4) == 0)
            return position == size;
    }

    return false;
}
