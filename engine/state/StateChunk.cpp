#include "state/StateChunk.h"

#include "host/Utf8.h"
#include "state/ChunkScanner.h"
#include "state/LeadingNumber.h"
#include "state/NumberText.h"

#include <cstring>

namespace statechunk
{
namespace
{
constexpr juce::uint32 magic = 0x21324356;
constexpr size_t headerSize = 8;

// Our own text is under 300 bytes; a text of more than 64 KiB is no chunk of ours.
constexpr size_t maxTextSize = 65536;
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

    // The text ends at the first zero byte or the end of the data, whichever comes first.
    const auto available = static_cast<size_t> (std::min (sizeInBytes - static_cast<int> (headerSize), length));
    const auto* zero = std::memchr (bytes + headerSize, 0, available);
    const auto textSize =
        zero != nullptr ? static_cast<size_t> (static_cast<const char*> (zero) - (bytes + headerSize)) : available;

    if (textSize > maxTextSize)
        return std::nullopt;

    // A copy that ends in a zero byte, so that nothing past the data is read.
    const std::string text (bytes + headerSize, textSize);

    // Malformed text is no XML of ours: ignored like any text that does not parse.
    if (!utf8::isStrict (text))
        return std::nullopt;

    // JUCE's parser sees only the start tag of one complete element (ChunkScanner.h says why).
    const juce::String decoded (juce::CharPointer_UTF8 (text.c_str()));
    const auto startTag = chunkscanner::outerStartTag (decoded.getCharPointer());

    if (startTag.isEmpty())
        return std::nullopt;

    const auto element = juce::parseXML (startTag);

    if (element == nullptr || !element->hasTagName ("Params"))
        return std::nullopt;

    ReadValues result;

    for (size_t i = 0; i < attributes.size(); ++i)
    {
        const auto* name = attributes[i].name;

        if (!element->hasAttribute (name))
            continue;

        // The value's bytes as JUCE stored them, undecoded, through the shared
        // UTF-8 check before anything decodes them (the scan leaves none that
        // fail it; a value that did would make the chunk malformed). The number
        // reader decodes only checked bytes itself.
        const auto& value = element->getStringAttribute (name);

        if (!utf8::isStrict (value.toStdString()))
            return std::nullopt;

        if (attributes[i].isSwitch)
            result[i] = element->getBoolAttribute (name) ? 1.0f : 0.0f;
        else
            result[i] = static_cast<float> (leadingnumber::read (value));
    }

    return result;
}
} // namespace statechunk
