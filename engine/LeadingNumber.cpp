#include "LeadingNumber.h"

#include "NumberText.h"

namespace leadingnumber
{
double read (const juce::String& text)
{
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
