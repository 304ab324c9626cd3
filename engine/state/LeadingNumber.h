#pragma once

#include <juce_core/juce_core.h>

/** The numbers at the start of texts that come from outside: host parameter
    texts and the state chunk's values.

    They read as JUCE's String::getDoubleValue and getIntValue read them, but
    without the int overflows those have on a long run of exponent digits and
    on "-2147483648".
*/
namespace leadingnumber
{
/** The leading number ("-3.5 dB" -> -3.5, "2e2" -> 200), 0 when there is none:
    "nan", "inf" and "-infinity" read as 0, never as NaN or infinity. */
double read (const juce::String& text);

/** Whether the leading decimal integer, wrapped to 32 bits as getIntValue
    wraps it, is non-zero: "1" and "7 on" are, "On", "0" and "" are not. */
bool integerIsNonZero (const juce::String& text);
} // namespace leadingnumber
