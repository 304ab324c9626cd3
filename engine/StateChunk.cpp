#include "StateChunk.h"

#include "LeadingNumber.h"
#include "NumberText.h"
#include "Utf8.h"

#include <cstring>

namespace statechunk
{
namespace
{
constexpr juce::uint32 magic = 0x21324356;
constexpr size_t headerSize = 8;

// Our own text is under 300 bytes; a text of more than 64 KiB is no chunk of ours.
constexpr size_t maxTextSize = 65536;

// The reader accepts exactly one complete element and hands JUCE's parser only
// its start tag. JUCE's XmlDocument expands entities from a document type
// declaration without a depth bound and reads child elements recursively, so a
// short text can overflow the stack; and it returns an element from a text that
// ends between attributes. The scan below follows JUCE's own reading of a start
// tag step for step (white space, processing instructions, quoted values and
// their entity references), refuses whatever JUCE would have read past the end
// of the text or let through with an error, and walks the content without
// recursion, only to find where the element ends.
class ElementScanner
{
public:
    using Pointer = juce::String::CharPointerType;

    explicit ElementScanner (Pointer text) : p (text) {}

    /** The outer element's start tag as a self-closed element (its attributes
        only), or an empty string when the text does not hold one complete
        element. */
    juce::String outerStartTag()
    {
        if (!skipWhiteSpace() || *p != '<')
            return {};

        const auto tagStart = p;
        bool open = false;

        if (!startTag (open))
            return {};

        // Without the closing ">" or "/>"; the substitute "/>" drops the content.
        const auto tagEnd = p - (open ? 1 : 2);

        for (size_t depth = open ? 1 : 0; depth > 0;)
        {
            if (!skipWhiteSpace())
                return {};

            if (*p == '<')
            {
                if (p[1] == '/')
                {
                    const auto close = p.indexOf (static_cast<juce::juce_wchar> ('>'));

                    if (close < 0)
                        return {};

                    p += close + 1;
                    --depth;
                }
                else
                {
                    bool childOpen = false;

                    if (!startTag (childOpen))
                        return {};

                    depth += childOpen ? 1 : 0;
                }
            }
            else if (!text())
                return {};
        }

        return juce::String (tagStart, tagEnd) + "/>";
    }

private:
    Pointer p;

    // As XmlDocument's identifier characters.
    static bool isIdentifierChar (juce::juce_wchar c) noexcept
    {
        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (c)) || c == '_' || c == '-' ||
                   c == ':' || c == '.';

        // Letters and digits beyond ASCII, except the C1 controls.
        return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
    }

    Pointer endOfToken (Pointer q) const noexcept
    {
        while (isIdentifierChar (*q))
            ++q;

        return q;
    }

    // White space and processing instructions, as XmlDocument skips them.
    // False at the end of the text, at an unfinished instruction and at any
    // "<!" (a comment, CDATA, a document type or entity declaration).
    bool skipWhiteSpace()
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (p.isEmpty())
                return false;

            if (*p != '<')
                return true;

            if (p[1] == '!')
                return false;

            if (p[1] != '?')
                return true;

            p += 2;
            const auto close = p.indexOf (juce::CharPointer_ASCII ("?>"));

            if (close < 0)
                return false;

            p += close + 2;
        }
    }

    // A start tag from its "<", attributes and all; open tells whether it ended
    // with ">" (content follows) rather than "/>".
    bool startTag (bool& open)
    {
        ++p;
        auto nameEnd = endOfToken (p);

        if (nameEnd == p)
        {
            if (!skipWhiteSpace())
                return false;

            nameEnd = endOfToken (p);

            if (nameEnd == p)
                return false;
        }

        p = nameEnd;

        for (;;)
        {
            if (!skipWhiteSpace())
                return false;

            if (*p == '/' && p[1] == '>')
            {
                p += 2;
                open = false;
                return true;
            }

            if (*p == '>')
            {
                ++p;
                open = true;
                return true;
            }

            if (!isIdentifierChar (*p))
                return false;

            p = endOfToken (p);

            if (!skipWhiteSpace() || *p != '=')
                return false;

            ++p;

            if (!skipWhiteSpace() || (*p != '"' && *p != '\''))
                return false;

            if (!quotedValue())
                return false;
        }
    }

    bool quotedValue()
    {
        const auto quote = p.getAndAdvance();

        if (!skipTo (quote))
            return false;

        ++p;
        return true;
    }

    // Character data up to the next markup.
    bool text() { return skipTo ('<'); }

    // Moves to the next `stop` outside an entity reference; false at the end of the text.
    bool skipTo (juce::juce_wchar stop)
    {
        for (;;)
        {
            const auto c = *p;

            if (c == 0)
                return false;

            if (c == stop)
                return true;

            if (c == '&')
            {
                if (!entity())
                    return false;
            }
            else
                ++p;
        }
    }

    // An entity reference from its "&", moving on as XmlDocument::readEntity does.
    bool entity()
    {
        ++p;

        for (const auto* known : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            const auto length = static_cast<int> (std::strlen (known));

            if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (known), length) == 0)
            {
                p += length;
                return true;
            }
        }

        if (*p == '#')
        {
            ++p;

            if (*p == 'x' || *p == 'X')
            {
                ++p;

                for (int digits = 0; *p != ';'; ++p)
                    if (juce::CharacterFunctions::getHexDigitValue (*p) < 0 || ++digits > 8)
                        break;
            }
            else if (*p >= '0' && *p <= '9')
            {
                for (int digits = 0; *p != ';'; ++p)
                    if (*p == 0 || ++digits > 12)
                        break;
            }
            else
                return true; // read as a plain "&"

            // JUCE steps over one more character here, whatever it is.
            if (*p == 0)
                return false;

            ++p;
            return true;
        }

        // Any other name up to the next ";" (without a declaration, JUCE reads it as its name).
        const auto semicolon = p.indexOf (static_cast<juce::juce_wchar> (';'));

        if (semicolon < 0)
            return false;

        p += semicolon + 1;
        return true;
    }
};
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

    const juce::String decoded (juce::CharPointer_UTF8 (text.c_str()));
    const auto startTag = ElementScanner (decoded.getCharPointer()).outerStartTag();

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

        if (attributes[i].isSwitch)
            result[i] = element->getBoolAttribute (name) ? 1.0f : 0.0f;
        else
            result[i] = static_cast<float> (leadingnumber::read (element->getStringAttribute (name)));
    }

    return result;
}
} // namespace statechunk
