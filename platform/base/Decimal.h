#pragma once
// The one reader of decimal numbers in text that comes from outside (response heads, FTP
// replies, listing lines, URLs). A number too large for its caller stops at the caller's
// ceiling instead of wrapping, so that no text can make a huge number look small.
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// A run of decimal digits read from the start of a text.
struct DecimalPrefix {
    std::uint64_t qwValue = 0; // the number, at most the ceiling asked for; 0 without digits
    std::size_t nDigits = 0;   // characters read: 0 when the text does not start with a digit
};

// Reads the digits at the start of text, at most nMaxDigits of them (any further digit is left
// unread). The value saturates: a number above qwCeiling reads as qwCeiling.
constexpr DecimalPrefix ReadDecimalPrefix(std::string_view text,
                                          std::uint64_t qwCeiling = UINT64_MAX,
                                          std::size_t nMaxDigits = SIZE_MAX) {
    DecimalPrefix number;
    while (number.nDigits < text.size() && number.nDigits < nMaxDigits &&
           IsDecimalDigit(text[number.nDigits])) {
        const auto digit = static_cast<std::uint64_t>(text[number.nDigits] - '0');
        const std::uint64_t v = number.qwValue;
        number.qwValue =
            (digit > qwCeiling || v > (qwCeiling - digit) / 10) ? qwCeiling : v * 10 + digit;
        ++number.nDigits;
    }
    return number;
}

// True when text is one or more decimal digits and nothing else (no sign, no blank); qwValue
// is then the number, saturated at qwCeiling. False leaves qwValue unchanged.
constexpr bool ParseDecimal(std::string_view text, std::uint64_t& qwValue,
                            std::uint64_t qwCeiling = UINT64_MAX) {
    const DecimalPrefix number = ReadDecimalPrefix(text, qwCeiling);
    if (number.nDigits == 0 || number.nDigits != text.size())
        return false;
    qwValue = number.qwValue;
    return true;
}
