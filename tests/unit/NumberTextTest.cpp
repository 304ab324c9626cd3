/*
 * Tests the numbertext formatting helpers against fixed tables and against printf. The helpers
 * cover fixed-decimal output rounded from the exact double, twenty-significant-digit output of
 * floats widened to double, and clamping of over-long exponents inside text. A seeded random sweep
 * then compares the twenty-digit form with the C library's %.20g over 20000 finite floats.
 */
#include "state/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace
{
struct FixedCase
{
    double value;
    int decimals;
    const char* text;
};

TEST (NumberText, FixedDecimalsRoundHalfUpOnTheExactDouble)
{
    // 0.125 is exact and rounds up to 0.13, while the double nearest 1.005 lies just below it and
    // gives 1.00. A negative value that rounds to zero keeps its minus sign, negative zero does
    // not, and 1e20 and infinity leave fixed notation.
    const FixedCase cases[] = {
        {150.0, 2, "150.00"},
        {0.5, 2, "0.50"},
        {0.35, 2, "0.35"},
        {-0.004, 2, "-0.00"},
        {-0.0, 2, "0.00"},
        {-1.0, 2, "-1.00"},
        {-1.5, 2, "-1.50"},
        {0.125, 2, "0.13"},
        {1.005, 2, "1.00"},
        {0.05, 2, "0.05"},
        {150.0, 1, "150.0"},
        {14999.96, 1, "15000.0"},
        {4500.0, 2, "4500.00"},
        {-20.0, 2, "-20.00"},
        {0.0, 2, "0.00"},
        {1.0e20, 2, "1e+20"},
        {std::numeric_limits<double>::infinity(), 2, "inf"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (numbertext::toFixedDecimals (c.value, c.decimals), c.text) << c.value;
}

TEST (NumberText, TwentyDigitsMatchTheStateChunkTable)
{
    // Widening first means 0.1f prints the float's own exact value to twenty digits rather than
    // 0.1, while short values print without trailing zeros.
    const std::pair<float, const char*> cases[] = {
        {0.0f, "0"},
        {150.0f, "150"},
        {4500.0f, "4500"},
        {15000.0f, "15000"},
        {-1.0f, "-1"},
        {-1.5f, "-1.5"},
        {0.1f, "0.10000000149011611938"},
        {0.3f, "0.30000001192092895508"},
        {-0.7f, "-0.69999998807907104492"},
        {12.3f, "12.300000190734863281"},
        {20.1f, "20.100000381469726563"},
        {0.0001f, "9.9999997473787516356e-05"},
        {1e20f, "1.0000000200408773427e+20"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (numbertext::toTwentySignificantDigits (static_cast<double> (value)), text);
}

TEST (NumberText, OnlyRunawayExponentsAreShortened)
{
    // An exponent longer than six digits becomes 999999 with its sign and letter case kept, even
    // with no mantissa. Leading zeros are not counted, and an exponent with no digits comes back
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"0e30000001192092895508", "0e999999"},
        {"2.5E-1234567", "2.5E-999999"},
        {"-5e+000000000000012 dB", "-5e+000000000000012 dB"}, // leading zeros don't count
        {"1e123456", "1e123456"},
        {"e1234567e", "e999999e"},
        {"1e+", "1e+"},
        {"", ""},
    };

    for (const auto& [text, bounded] : cases)
        EXPECT_EQ (numbertext::withBoundedExponents (text), bounded) << text;
}

// Away from exact ties the C library's %.20g is a trustworthy reference.
TEST (NumberText, TwentyDigitsAgreeWithPrintfOnRandomFloats)
{
    // Pins the decimal point so the printf reference does not depend on the process locale.
    std::setlocale (LC_NUMERIC, "C");
    std::mt19937 random (1234);
    std::uniform_int_distribution<std::uint32_t> bits;
    int compared = 0;

    while (compared < 20000)
    {
        const auto pattern = bits (random);
        float value;
        // Reinterpreting random 32-bit patterns reaches every exponent, subnormals included;
        // infinities and NaNs are skipped below.
        std::memcpy (&value, &pattern, sizeof value);

        if (!std::isfinite (value))
            continue;

        char reference[64];
        std::snprintf (reference, sizeof reference, "%.20g", static_cast<double> (value));
        char longer[128];
        std::snprintf (longer, sizeof longer, "%.40e", std::abs (static_cast<double> (value)));

        // Skip the rare exact ties, where the rounding rules differ on purpose.
        const std::string exact (longer);
        // In the %.40e form index 0 is the first digit and index 1 the point, so index 21 is the
        // twenty-first significant digit; a 5 followed only by zeros up to the exponent marks an
        // exact tie.
        if (exact[21] == '5' && exact.find_first_not_of ('0', 22) == exact.find ('e'))
            continue;

        ASSERT_EQ (numbertext::toTwentySignificantDigits (static_cast<double> (value)), reference);
        ++compared;
    }
}
} // namespace
