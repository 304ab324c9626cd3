#include "LeadingNumber.h"

#include "NumberText.h"

namespace leadingnumber
{
double read (const juce::String& text)
{
    // JUCE's reader takes "nan", "inf" and "infinity" (after blanks and a sign) as NaN and
    // infinity; they do not start with a number, so they read as 0 like any other word.
    auto character = text.getCharPointer().findEndOfWhitespace();

    if (*character == '-' || *character == '+')
        ++character;

    if (const auto first = *character; first == 'n' || first == 'N' || first == 'i' || first == 'I')
        return 0.0;

    const auto bounded = numbertext::withBoundedExponents (text.toStdString());
    return juce::String::fromUTF8 (bounded.c_str()).getDoubleValue();
}

bool integerIsNonZero (const juce::String& text)
{
    auto character = text.getCharPointer().findEndOfWhitespace();

    if (*character == '-')
        ++character;

    juce::uint32 magnitude = 0;

    for (; *character >= '0' && *character <= '9'; ++character)
        magnitude = magnitude * 10u + static_cast<juce::uint32> (*character - '0');

    return magnitude != 0;
}
} // namespace leadingnumber
