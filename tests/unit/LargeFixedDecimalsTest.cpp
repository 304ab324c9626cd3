// Fixed-decimal texts of values too large to scale into a 64-bit integer: the exact
// decimal value of the double, rounded at the last place.

#include "state/NumberText.h"

#include <gtest/gtest.h>

namespace
{
TEST (LargeFixedDecimals, ShowTheExactStoredValue)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {static_cast<double> (9.3e16f), 2, "93000000602112000.00"},
        {static_cast<double> (1.0e17f), 2, "99999998430674944.00"},
        {static_cast<double> (-5.0e18f), 2, "-4999999990253223936.00"},
        {static_cast<double> (9.9e19f), 1, "99000000576671973376.0"},
        {-9.9e19, 2, "-99000000000000000000.00"},
        {0x1p62, 3, "4611686018427387904.000"},
        {1.0e15 + 0.5, 6, "1000000000000000.500000"},
        {5.0e12 + 1.0 / 3.0, 6, "5000000000000.333008"},
        {-(4.7e12 + 0.1234565), 6, "-4700000000000.123047"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (numbertext::toFixedDecimals (c.value, c.decimals), c.text) << c.value;
}
} // namespace
