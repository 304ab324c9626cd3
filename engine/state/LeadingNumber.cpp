#include "state/LeadingNumber.h"

#include "host/Utf8.h"
#include "state/NumberText.h"

namespace leadingnumber
{
namespace
{
// The text's bytes up to the first that starts no well-formed UTF-8 sequence
// (no number reaches past it). A String built from outside bytes may hold
// malformed ones, and JUCE's decoding steps over them past the end of the text
// and sizes its copies wrongly; so nothing here decodes bytes the shared check
// has not passed, and they are copied by their length.
std::string checkedBytes (const juce::String& text)
{
    auto bytes = text.toStdString(); // up to the zero byte that ends the text, undecoded
    bytes.resize (utf8::wellFormedPrefixLength (bytes));
    return bytes;
}

juce::String fromChecked (const std::string& bytes)
{
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}
} // namespace

double read (const juce::String& text)
{
    const auto bytes = checkedBytes (text);

    // JUCE's reader takes "nan", "inf" and "infinity" (after blanks and a sign) as NaN and
    // infinity; they do not start with a number, so they read as 0 like any other word.
    const auto checked = fromChecked (bytes);
    auto character = checked.getCharPointer().findEndOfWhitespace();

    if (*character == '-' || *character == '+')
        ++character;

    if (const auto first = *character; first == 'n' || first == 'N' || first == 'i' || first == 'I')
        return 0.0;

    // Exponent digits are ASCII: shortening them keeps the bytes well-formed.
    return fromChecked (numbertext::withBoundedExponents (bytes)).getDoubleValue();
}

bool integerIsNonZero (const juce::String& text)
{
    const auto checked = fromChecked (checkedBytes (text));
    auto character = checked.getCharPointer().findEndOfWhitespace();

    if (*character == '-')
        ++character;

    juce::uint32 magnitude = 0;

    for (; *character >= '0' && *character <= '9'; ++character)
        magnitude = magnitude * 10u + static_cast<juce::uint32> (*character - '0');

    return magnitude != 0;
}
} // namespace leadingnumber
