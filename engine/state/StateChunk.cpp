#include "state/StateChunk.h"

#include "host/Utf8.h"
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

// The reader accepts exactly one complete element and hands JUCE's parser only
// its start tag. JUCE's XmlDocument expands entities from a document type
// declaration without a depth bound and reads child elements recursively, so a
// short text can overflow the stack; it returns an element from a text that
// ends between attributes; it spins forever on a processing instruction that
// text follows in an element's content; and it writes a character reference to
// no character (&#0;, a surrogate, beyond U+10FFFF) as bytes that are not UTF-8,
// which JUCE's own decoding then reads and copies past their end. The scan below
// follows JUCE's own reading step for step (white space, comments and processing
// instructions; one document type declaration before the element; a start tag,
// its quoted values and their entity references; CDATA sections in the content),
// refuses whatever JUCE would have read past the end of the text or let through
// with an error, refuses a document type with an internal subset and every
// character reference that names no character, and walks the content without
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
        if (!skipWhiteSpace())
            return {};

        // At most one document type declaration, before the element only (as in JUCE's reader).
        if (startsWith ("<!DOCTYPE") && (!documentType() || !skipWhiteSpace()))
            return {};

        if (*p != '<' || p[1] == '!')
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
                else if (startsWith ("<![CDATA["))
                {
                    if (!skipPast ("<![CDATA[", "]]>"))
                        return {};
                }
                else if (p[1] == '!')
                    return {}; // a declaration within the element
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

    // Whether the text at p starts with the ASCII markup, letter case as given.
    bool startsWith (const char* markup) const noexcept
    {
        const auto length = static_cast<int> (std::strlen (markup));
        return p.compareUpTo (juce::CharPointer_ASCII (markup), length) == 0;
    }

    // From the `open` markup at p past the first `close` after it; false when the text ends before one.
    bool skipPast (const char* open, const char* close)
    {
        p += static_cast<int> (std::strlen (open));
        const auto at = p.indexOf (juce::CharPointer_ASCII (close));

        if (at < 0)
            return false;

        p += at + static_cast<int> (std::strlen (close));
        return true;
    }

    // White space, comments and processing instructions, as XmlDocument skips
    // them. False at the end of the text and at an unfinished comment or instruction.
    bool skipWhiteSpace()
    {
        for (;;)
        {
            p.incrementToEndOfWhitespace();

            if (p.isEmpty())
                return false;

            if (startsWith ("<!--"))
            {
                if (!skipPast ("<!--", "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (!skipPast ("<?", "?>"))
                    return false;
            }
            else
                return true;
        }
    }

    // "<!DOCTYPE" up to the ">" that ends it, as XmlDocument skips it, when it
    // declares nothing: false with an internal subset ("[") or any markup ("<")
    // inside it, or when the text ends first.
    bool documentType()
    {
        for (p += 9;; ++p)
        {
            const auto c = *p;

            if (c == 0 || c == '[' || c == '<')
                return false;

            if (c == '>')
            {
                ++p;
                return true;
            }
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
            return characterReference();

        // Any other name up to the next ";" (without a declaration, JUCE reads it as its name).
        const auto semicolon = p.indexOf (static_cast<juce::juce_wchar> (';'));

        if (semicolon < 0)
            return false;

        p += semicolon + 1;
        return true;
    }

    // A character reference from after its "&": "#" and 1 to 12 decimal digits,
    // or "#x" and 1 to 8 hex digits (JUCE's limits), then ";", naming a character
    // UTF-8 can carry. JUCE reads other forms with an error it carries on from,
    // and writes 0, a surrogate or a code point beyond U+10FFFF as bytes that are
    // not UTF-8: all of these are refused.
    bool characterReference()
    {
        ++p;
        const bool hex = *p == 'x' || *p == 'X';

        if (hex)
            ++p;

        const int maxDigits = hex ? 8 : 12;
        unsigned long long codePoint = 0;
        int digits = 0;

        for (; *p != ';'; ++p)
        {
            const auto c = *p;
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                  : (c >= '0' && c <= '9' ? static_cast<int> (c - '0') : -1);

            if (digit < 0 || ++digits > maxDigits)
                return false;

            codePoint = codePoint * (hex ? 16u : 10u) + static_cast<unsigned> (digit);
        }

        ++p;
        return utf8::isCharacter (codePoint);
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
