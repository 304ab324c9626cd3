#include "StateChunk.h"

#include "LeadingNumber.h"
#include "NumberText.h"

namespace statechunk
{
namespace
{
constexpr juce::uint32 magic = 0x21324356;
constexpr size_t headerSize = 8;

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
// JUCE's String copies malformed input past the end of its own allocation, so
// such text never reaches it.
bool isStrictUtf8 (const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text.data());
    const auto size = text.size();

    for (size_t i = 0; i < size;)
    {
        const unsigned lead = bytes[i];
        size_t extra = 0;
        unsigned codePoint = 0, minimum = 0;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        if ((lead & 0xe0) == 0xc0)
            extra = 1, codePoint = lead & 0x1f, minimum = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            extra = 2, codePoint = lead & 0x0f, minimum = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            extra = 3, codePoint = lead & 0x07, minimum = 0x10000;
        else
            return false;

        if (i + extra >= size)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }

        if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

juce::MemoryBlock write (const Values& values)
{
    std::string text = "<Params";

    for (size_t i = 0; i < attributes.size(); ++i)
    {
        const auto value = values[i];
        text += ' ';
        text += attributes[i].name;
        text += "=\"";
        text += attributes[i].isSwitch ? (value >= 0.5f ? "1" : "0")
                                       : numbertext::toTwentySignificantDigits (static_cast<double> (value));
        text += '"';
    }

    text += "/>";

    juce::MemoryBlock chunk (headerSize + text.size() + 1, true);
    auto* bytes = static_cast<char*> (chunk.getData());
    const auto length = static_cast<juce::uint32> (text.size());

    for (int i = 0; i < 4; ++i)
    {
        bytes[i] = static_cast<char> ((magic >> (8 * i)) & 0xff);
        bytes[4 + i] = static_cast<char> ((length >> (8 * i)) & 0xff);
    }

    std::memcpy (bytes + headerSize, text.data(), text.size());
    return chunk;
}

std::optional<ReadValues> read (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= static_cast<int> (headerSize))
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return std::nullopt;

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));

    if (length <= 0)
        return std::nullopt;

    // A copy that ends in a zero byte: decoding stops there even when the last
    // bytes start an unfinished UTF-8 sequence, so nothing past the data is read.
    const auto available = static_cast<size_t> (std::min (sizeInBytes - static_cast<int> (headerSize), length));
    std::string text (bytes + headerSize, available);
    text.resize (std::strlen (text.c_str()));

    // Malformed text is no XML of ours: ignored like any text that does not parse.
    if (!isStrictUtf8 (text))
        return std::nullopt;

    const auto element = juce::parseXML (juce::String (juce::CharPointer_UTF8 (text.c_str())));

    if (element == nullptr || !element->hasTagName ("Params"))
        return std::nullopt;

    ReadValues result;

    for (size_t i = 0; i < attributes.size(); ++i)
    {
        const auto* name = attributes[i].name;

        if (!element->hasAttribute (name))
            continue;

        if (attributes[i].isSwitch)
            result[i] = element->getBoolAttribute (name) ? 1.0f : 0.0f;
        else
            result[i] = static_cast<float> (leadingnumber::read (element->getStringAttribute (name)));
    }

    return result;
}
} // namespace statechunk
