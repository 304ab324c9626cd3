/*
 * Checks a PNG held in memory in two independent ways: a walk over its chunks that checks lengths,
 * order and CRCs, and a full decode through libpng with a memory reader. Each libpng step sets its
 * own setjmp, so an error jumps back into a frame that is still alive and that step returns false.
 * The decoder frees the libpng structures on every path after they are created.
 */
#include "PngCheck.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

namespace
{
std::uint32_t readBigEndian (const unsigned char* p)
{
    // The caller makes sure four bytes are readable at p.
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

    // Every chunk needs at least 12 bytes (length, type, CRC); position never passes size, so the
    // subtraction cannot wrap.
    while (size - position >= 12)
    {
        const std::size_t length = readBigEndian (bytes + position);
        const unsigned char* type = bytes + position + 4;

        // Compared against the remaining bytes rather than adding to position, which could
        // overflow; with 24 bytes left, a length of at most 12 fits.
        if (length > size - position - 12)
            return false;

        if (first && (std::memcmp (type, "IHDR", 4) != 0 || length != 13))
            return false;

        // The CRC covers the type and the data, length + 4 bytes.
        if (crc32 (type, length + 4) != readBigEndian (type + 4 + length))
            return false;

        position += 12 + length;
        first = false;

        // IEND must end the data exactly: any trailing byte fails, and data without IEND falls out
        // of the loop as false.
        if (std::memcmp (type, "IEND", 4) == 0)
            return position == size;
    }

    return false;
}

namespace
{
struct MemoryReader
{
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
};

void readFromMemory (png_structp png, png_bytep destination, png_size_t length)
{
    auto& reader = *static_cast<MemoryReader*> (png_get_io_ptr (png));

    // png_error jumps away through jumpOnError, so the copy never reads past the data.
    if (length > reader.size - reader.position)
        png_error (png, "read past the end of the data");

    std::memcpy (destination, reader.data + reader.position, length);
    reader.position += length;
}

// Errors jump back to the setjmp of the step that runs; warnings are ignored,
// as the framework ignores them.
[[noreturn]] void jumpOnError (png_structp png, png_const_charp) { png_longjmp (png, 1); }
void ignoreWarning (png_structp, png_const_charp) {}

// The header and the framework's transformations; the size of one output row.
bool readHeader (png_structp png, png_infop info, png_uint_32& height, int& passes, std::size_t& rowBytes)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    png_read_info (png, info);

    png_uint_32 width = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

    if (bitDepth == 16)
        png_set_strip_16 (png);

    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
        png_set_expand (png);

    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);

    if (png_get_valid (png, info, PNG_INFO_tRNS) != 0)
        png_set_expand (png);

    // Adds an opaque alpha byte after the colour only when the image has no alpha of its own.
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    // More than one pass for an interlaced image, otherwise one; readRows reads every row in each
    // pass.
    passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);
    rowBytes = png_get_rowbytes (png, info);
    return true;
}

// Every row of every pass into one row buffer, then the chunks after the image.
bool readRows (png_structp png, png_infop info, png_uint_32 height, int passes, png_bytep row)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;

    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row (png, row, nullptr);

    png_read_end (png, info);
    return true;
}
} // namespace

bool decodesWithoutPngError (const void* data, std::size_t size)
{
    if (data == nullptr)
        return false;

    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, jumpOnError, ignoreWarning);

    if (png == nullptr)
        return false;

    png_infop info = png_create_info_struct (png);
    MemoryReader reader{static_cast<const unsigned char*> (data), size, 0};
    png_uint_32 height = 0;
    int passes = 0;
    std::size_t rowBytes = 0;
    bool decoded = false;

    if (info != nullptr)
    {
        png_set_read_fn (png, &reader, readFromMemory);

        // A failed header or a zero row size skips the row decode, and the result stays false.
        if (readHeader (png, info, height, passes, rowBytes) && rowBytes > 0)
        {
            try
            {
                // A huge width can make this allocation throw; it counts as a failure instead of
                // escaping.
                std::vector<png_byte> row (rowBytes);
                decoded = readRows (png, info, height, passes, row.data());
            }
            catch (const std::bad_alloc&)
            {
                decoded = false;
            }
        }
    }

    png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
    return decoded;
}
