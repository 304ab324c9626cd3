// A background picture damaged with every chunk CRC intact: the window opens
// with the flat fill instead of the picture.

#include "EditorTestHelpers.h"
#include "Images.h"
#include "PngCheck.h"

#include <cstdint>

using namespace editortest;

namespace
{
using Bytes = std::vector<unsigned char>;

std::uint32_t readBigEndian (const unsigned char* p)
{
    return (std::uint32_t (p[0]) << 24) | (std::uint32_t (p[1]) << 16) | (std::uint32_t (p[2]) << 8) | p[3];
}

void writeBigEndian (unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char> (value >> (24 - 8 * i));
}

std::uint32_t crc32 (const unsigned char* p, size_t length)
{
    std::uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

/** A zlib stream of one stored (uncompressed) block holding these bytes. */
Bytes storedZlibStream (const Bytes& data)
{
    const auto length = static_cast<std::uint16_t> (data.size());
    // The zlib header, then one block, the last, stored: its length and the length's complement.
    Bytes stream = {0x78,
                    0x01,
                    0x01,
                    static_cast<unsigned char> (length),
                    static_cast<unsigned char> (length >> 8),
                    static_cast<unsigned char> (~length),
                    static_cast<unsigned char> (~length >> 8)};
    stream.insert (stream.end(), data.begin(), data.end());

    std::uint32_t a = 1, b = 0; // Adler-32 of the data
    for (const auto byte : data)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    stream.resize (stream.size() + 4);
    writeBigEndian (&stream[stream.size() - 4], (b << 16) | a);
    return stream;
}

/** A PNG as its chunks: type and data, CRCs made afresh when written. */
struct Chunk
{
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunksOf (const Bytes& png)
{
    std::vector<Chunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();)
    {
        const auto length = readBigEndian (&png[at]);
        chunks.push_back (
            {std::string (png.begin() + static_cast<long> (at) + 4, png.begin() + static_cast<long> (at) + 8),
             Bytes (png.begin() + static_cast<long> (at) + 8, png.begin() + static_cast<long> (at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

Bytes pngOf (const std::vector<Chunk>& chunks)
{
    Bytes png (Images::background_png, Images::background_png + 8); // the signature
    for (const auto& chunk : chunks)
    {
        Bytes record (8 + chunk.data.size() + 4);
        writeBigEndian (record.data(), static_cast<std::uint32_t> (chunk.data.size()));
        std::copy (chunk.type.begin(), chunk.type.end(), record.begin() + 4);
        std::copy (chunk.data.begin(), chunk.data.end(), record.begin() + 8);
        writeBigEndian (record.data() + 8 + chunk.data.size(), crc32 (record.data() + 4, chunk.data.size() + 4));
        png.insert (png.end(), record.begin(), record.end());
    }
    return png;
}

Chunk& chunkNamed (std::vector<Chunk>& chunks, const std::string& type)
{
    for (auto& chunk : chunks)
        if (chunk.type == type)
            return chunk;
    throw std::runtime_error ("no " + type + " chunk");
}

TEST_F (EditorTest, APictureDamagedWithItsCrcsIntactGivesAWorkingWindowWithTheFlatFill)
{
    const Bytes real (Images::background_png, Images::background_png + Images::background_pngSize);
    ASSERT_EQ (pngOf (chunksOf (real)), real); // the chunk model rebuilds the resource exactly

    auto badCompressedData = chunksOf (real);
    auto& idat = chunkNamed (badCompressedData, "IDAT").data;
    for (size_t i = idat.size() / 3; i < idat.size() / 3 + 64; ++i)
        idat[i] = static_cast<unsigned char> (i * 37);

    // A whole, valid compressed stream that holds less than the first row needs
    // (1 + 707 * 3 bytes), and a private ancillary chunk that keeps the file's size.
    auto shortImageData = chunksOf (real);
    chunkNamed (shortImageData, "IDAT").data = storedZlibStream (Bytes (100, 0));
    shortImageData.insert (shortImageData.end() - 1,
                           Chunk{"paDd", Bytes (real.size() - pngOf (shortImageData).size() - 12, 0)});

    auto impossibleHeader = chunksOf (real);
    chunkNamed (impossibleHeader, "IHDR").data[8] = 3; // bit depth 3: no PNG has it

    const std::pair<const char*, Bytes> damaged[] = {{"bad compressed data", pngOf (badCompressedData)},
                                                     {"short image data", pngOf (shortImageData)},
                                                     {"impossible header", pngOf (impossibleHeader)}};

    for (const auto& [damage, png] : damaged)
    {
        SCOPED_TRACE (damage);
        ASSERT_EQ (png.size(), real.size());                    // the window reads the resource's size
        ASSERT_TRUE (isWellFormedPng (png.data(), png.size())); // every CRC holds
        EXPECT_FALSE (decodesWithoutPngError (png.data(), png.size()));

        openEditorWithPicture (reinterpret_cast<const char*> (png.data()));
        expectWorkingWindowWithFlatFill();
        editor.reset();
    }

    EXPECT_TRUE (decodesWithoutPngError (real.data(), real.size()));
}
} // namespace
