/*
 * Turns doubles into decimal text and shortens long exponents in number text. toFixedDecimals
 * rounds through a 64-bit integer when the scaled value fits, and otherwise expands the double's
 * exact binary value into decimal digits with BigDecimalInteger and rounds them with
 * roundToDigits. toTwentySignificantDigits rounds the same exact digits to twenty places and lays
 * them out plainly or with an exponent. withBoundedExponents works on the text alone.
 */
#include "state/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

namespace numbertext
{
namespace
{
// The classic locale keeps "." as the decimal point whatever the global locale is; the precision
// counts significant digits in the stream's default float layout.
std::string generalFormat (double value, int significantDigits)
{
    std::ostringstream stream;
    stream.imbue (std::locale::classic());
    stream.precision (significantDigits);
    stream << value;
    return stream.str();
}

// An arbitrary-size unsigned integer in base 1e9, least significant limb first:
// just enough arithmetic to expand a double's exact decimal value.
class BigDecimalInteger
{
public:
    explicit BigDecimalInteger (std::uint64_t value)
    {
        // A do-while, so zero still gets one limb: toDigits reads limbs.back() without checking
        // for an empty vector.
        do
        {
            limbs.push_back (static_cast<std::uint32_t> (value % base));
            value /= base;
        } while (value != 0);
    }

    // A limb below 1e9 times the factors used here (2 and 5) plus a carry stays far inside 64
    // bits.
    void multiplyBy (std::uint32_t factor)
    {
        std::uint64_t carry = 0;

        for (auto& limb : limbs)
        {
            const auto product = static_cast<std::uint64_t> (limb) * factor + carry;
            limb = static_cast<std::uint32_t> (product % base);
            carry = product / base;
        }

        while (carry != 0)
        {
            limbs.push_back (static_cast<std::uint32_t> (carry % base));
            carry /= base;
        }
    }

    // The top limb is written without padding and every lower limb is padded to nine digits: limbs
    // {5, 12} give "12000000005".
    std::string toDigits() const
    {
        std::string digits = std::to_string (limbs.back());

        for (auto i = limbs.size() - 1; i-- > 0;)
        {
            const auto part = std::to_string (limbs[i]);
            digits.append (9 - part.size(), '0');
            digits += part;
        }

        return digits;
    }

private:
    static constexpr std::uint64_t base = 1000000000u;
    std::vector<std::uint32_t> limbs;
};

// The exact decimal digits of |value| (finite): |value| = digits * 10^-pointShift.
// value = mantissa * 2^exponent exactly, with an integer mantissa, so the digits are
// mantissa * 2^exponent, or mantissa * 5^-exponent over 10^-exponent.
std::string exactDecimalDigits (double value, int& pointShift)
{
    int exponent = 0;
    const auto fraction = std::frexp (std::abs (value), &exponent);
    // frexp gives a fraction in [0.5, 1), so times 2^53 it is an exact integer mantissa and value
    // = mantissa * 2^(exponent - 53). For example, 0.5 gives mantissa 2^52 and exponent -53, and
    // 53 multiplications by 5 give "5" and 52 zeros with pointShift 53.
    BigDecimalInteger number (static_cast<std::uint64_t> (std::ldexp (fraction, 53)));
    exponent -= 53;
    pointShift = 0;

    for (int i = 0; i < exponent; ++i)
        number.multiplyBy (2);

    for (int i = exponent; i < 0; ++i)
    {
        number.multiplyBy (5);
        ++pointShift;
    }

    return number.toDigits();
}

// Keeps the first `kept` digits (kept < digits.size()); an exact or greater half rounds away
// from zero, which the first dropped digit decides, as every digit is exact. True when the
// carry ran through every kept digit and put a "1" in front ("999" -> "1000").
bool roundToDigits (std::string& digits, size_t kept)
{
    // For example, "1995" kept to 3 sees '5', so "199" carries to "200".
    const bool roundUp = digits[kept] >= '5';
    digits.resize (kept);

    if (!roundUp)
        return false;

    auto i = kept;
    while (i > 0 && digits[i - 1] == '9')
        digits[--i] = '0';

    if (i > 0)
    {
        ++digits[i - 1];
        return false;
    }

    digits.insert (digits.begin(), '1');
    return true;
}

// The exact decimal value of a finite double with `decimals` places, halfway rounded away from zero.
std::string exactFixedDecimals (double value, int decimals)
{
    int fractionDigits = 0;
    std::string digits = exactDecimalDigits (value, fractionDigits);

    if (fractionDigits > decimals)
    {
        const auto dropped = static_cast<size_t> (fractionDigits - decimals);
        // Leading zeros make sure at least one digit is kept before rounding. For example, 0.5 has
        // 53 digits and 53 fraction digits; with 0 decimals it becomes "05…", which rounds to "1".
        digits.insert (0, dropped + 1 > digits.size() ? dropped + 1 - digits.size() : 0, '0');
        roundToDigits (digits, digits.size() - dropped);
    }
    else
    {
        digits.append (static_cast<size_t> (decimals - fractionDigits), '0');
    }

    const auto decimalsLength = static_cast<size_t> (decimals);
    // The result gets at least one integer digit: "05" with 2 decimals becomes "005", then "0.05".
    if (digits.size() <= decimalsLength)
        digits.insert (0, decimalsLength + 1 - digits.size(), '0');

    const auto point = digits.size() - decimalsLength;
    return (value < 0.0 ? "-" : "") + digits.substr (0, point) + "." + digits.substr (point);
}
} // namespace

std::string toFixedDecimals (double value, int decimals)
{
    // NaN, infinities and magnitudes of 1e20 and above go to the general layout, with the decimal
    // count used as its precision.
    if (!std::isfinite (value) || std::abs (value) >= 1.0e20)
        return generalFormat (value, decimals);

    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;

    // Scaled and rounded, such a value would not fit the 64-bit integer below.
    if (std::abs (value) * scale >= 0x1p62)
        return exactFixedDecimals (value, decimals);

    // Adding 0.5 and then truncating rounds the scaled magnitude half away from zero; the sign is
    // added afterwards.
    auto k = static_cast<std::int64_t> (std::abs (value) * scale + 0.5);

    std::string reversed;
    int written = 0;

    // Digits go in least significant first, with "." after the first `decimals` of them. The loop
    // runs until decimals + 1 digits are written, so 0.05 with 2 decimals gives k = 5, built as
    // "50.0" and reversed to "0.05".
    while (k > 0 || written <= decimals)
    {
        reversed += static_cast<char> ('0' + k % 10);
        k /= 10;

        if (++written == decimals)
            reversed += '.';
    }

    if (value < 0.0)
        reversed += '-';

    return std::string (reversed.rbegin(), reversed.rend());
}

std::string toTwentySignificantDigits (double value)
{
    constexpr int precision = 20;

    if (std::isnan (value))
        return std::signbit (value) ? "-nan" : "nan";

    if (std::isinf (value))
        return value < 0.0 ? "-inf" : "inf";

    // signbit rather than a comparison, so -0.0 prints as "-0".
    const bool negative = std::signbit (value);
    std::string text = negative ? "-" : "";

    if (value == 0.0)
        return text + "0";

    int pointShift = 0;
    std::string digits = exactDecimalDigits (value, pointShift);
    // This is the power of ten of the first digit: 0.5 has 53 digits and a shift of 53, which
    // gives -1.
    int decimalExponent = static_cast<int> (digits.size()) - 1 - pointShift;

    // Round to the precision, halfway cases away from zero.
    if (static_cast<int> (digits.size()) > precision && roundToDigits (digits, static_cast<size_t> (precision)))
    {
        digits.pop_back();
        ++decimalExponent;
    }

    // Large doubles with few exact digits, such as 2^60 with 19, are padded to exactly twenty
    // digits.
    digits.resize (static_cast<size_t> (precision), '0');

    auto stripTrailingZeros = [] (std::string s)
    {
        if (s.find ('.') != std::string::npos)
        {
            s.erase (s.find_last_not_of ('0') + 1);
            if (s.back() == '.')
                s.pop_back();
        }
        return s;
    };

    // The plain layout applies for exponents -4 to 19: 1234.5 gives "1234" and ".5000…", which are
    // stripped to "1234.5".
    if (decimalExponent >= -4 && decimalExponent < precision)
    {
        std::string plain;

        if (decimalExponent < 0)
            plain = "0." + std::string (static_cast<size_t> (-decimalExponent - 1), '0') + digits;
        else
        {
            const auto integerDigits = static_cast<size_t> (decimalExponent + 1);
            plain = digits.substr (0, integerDigits);
            if (integerDigits < digits.size())
                plain += "." + digits.substr (integerDigits);
        }

        return text + stripTrailingZeros (plain);
    }

    // The exponent layout uses at least two exponent digits: 1e-5 gives "1e-05".
    std::string mantissaText = stripTrailingZeros (digits.substr (0, 1) + "." + digits.substr (1));
    const int absExponent = std::abs (decimalExponent);
    std::string exponentText = std::to_string (absExponent);
    if (exponentText.size() < 2)
        exponentText.insert (0, "0");

    return text + mantissaText + (decimalExponent < 0 ? "e-" : "e+") + exponentText;
}

// After each 'e' or 'E' and an optional sign, a digit run with more than six significant digits is
// replaced, leading zeros and all, by "999999". For example, "1e+0001234567" becomes "1e+999999".
// Such an exponent still takes any double to infinity or zero in the same direction.
std::string withBoundedExponents (std::string text)
{
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != 'e' && text[i] != 'E')
            continue;

        auto start = i + 1;
        if (start < text.size() && (text[start] == '+' || text[start] == '-'))
            ++start;

        auto firstSignificant = start;
        while (firstSignificant < text.size() && text[firstSignificant] == '0')
            ++firstSignificant;

        auto end = firstSignificant;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;

        if (end - firstSignificant > 6)
            text.replace (start, end - start, "999999");
    }

    return text;
}
} // namespace numbertext
