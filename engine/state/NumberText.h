#pragma once

#include <string>

/** Number-to-text conversions with fixed, locale-independent rules.

    The parameter display texts, the knobs' texts and the state chunk's
    values must read the same on every machine and in every locale, and they
    round exact halfway cases away from zero, which neither the C library nor
    JUCE's own String conversions do.
*/
namespace numbertext
{
/** The value with exactly `decimals` places (1..6), rounded half up on the
    exact double: 0.125 -> "0.13", -0.004 -> "-0.00", -0.0 -> "0.00".
    Magnitudes of 1e20 or more and non-finite values use general stream
    formatting with `decimals` significant digits.
*/
std::string toFixedDecimals (double value, int decimals);

/** The value as printf's "%.20g" prints it in the POSIX locale, except that an
    exact halfway case at the 20th digit rounds away from zero:
    20.1f -> "20.100000381469726563", 150.0 -> "150", 1e-4f -> "9.9999997473787516356e-05".
*/
std::string toTwentySignificantDigits (double value);

/** The text with every run of more than six exponent digits after an 'e' or
    'E' (and an optional sign) replaced by 999999; leading zeros don't count.
    JUCE's number reader gathers the exponent in an int that overflows on such
    runs, while any exponent that long reads as infinity or zero all the same:
    "0e30000001192" -> "0e999999", "1E-00000012" stays as it is.
*/
std::string withBoundedExponents (std::string text);
} // namespace numbertext
