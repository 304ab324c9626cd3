// The chunk text's scanner: it follows JUCE's XmlDocument step for step and
// hands on only the outer element's start tag; ChunkScanner.h says why.

#include "state/ChunkScanner.h"

#include "host/Utf8.h"

#include <cstring>

namespace chunkscanner
{
namespace
{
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

juce::String outerStartTag (juce::String::CharPointerType text) { return ElementScanner (text).outerStartTag(); }
} // namespace chunkscanner
