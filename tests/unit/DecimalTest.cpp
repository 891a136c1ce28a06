// The one decimal reader: where a number ends, and how it saturates at its caller's ceiling.
#include "platform/base/Decimal.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string_view>

namespace {

constexpr std::uint64_t MAX64 = UINT64_MAX;

// The digit count must tell a number that was read from none at all: "0" gives value 0 with 1
// digit, "x12" gives 0 with 0 digits. No sign or space is skipped.
TEST(ReadDecimalPrefix, ReadsTheLeadingDigitsUpToTheLimitsGiven) {
    struct Case {
        std::string_view text;
        std::uint64_t ceiling;
        std::size_t maxDigits;
        std::uint64_t value;
        std::size_t digits;
    };
    // Digits go on being counted after the value has stopped at the ceiling: 18446744073709551616
    // is one past the 64-bit maximum and gives that maximum with 20 digits, and "5" under a
    // ceiling of 3 gives 3 with 1 digit. Leading zeros use up the digit limit, so "0000001" cut at
    // 6 reads as 0.
    const std::array cases{
        Case{"", MAX64, SIZE_MAX, 0, 0},
        Case{"x12", MAX64, SIZE_MAX, 0, 0},
        Case{"-12", MAX64, SIZE_MAX, 0, 0},
        Case{" 12", MAX64, SIZE_MAX, 0, 0},
        Case{"0", MAX64, SIZE_MAX, 0, 1},
        Case{"227 Entering", MAX64, SIZE_MAX, 227, 3},
        Case{"007,", MAX64, SIZE_MAX, 7, 3},
        Case{"18446744073709551615", MAX64, SIZE_MAX, MAX64, 20},
        Case{"18446744073709551616", MAX64, SIZE_MAX, MAX64, 20},
        Case{"99999999999999999999999999", MAX64, SIZE_MAX, MAX64, 26},
        Case{"4294967294", 0xFFFFFFFF, SIZE_MAX, 0xFFFFFFFE, 10},
        Case{"4294967295", 0xFFFFFFFF, SIZE_MAX, 0xFFFFFFFF, 10},
        Case{"4294967296", 0xFFFFFFFF, SIZE_MAX, 0xFFFFFFFF, 10},
        Case{"42949672950", 0xFFFFFFFF, SIZE_MAX, 0xFFFFFFFF, 11},
        Case{"5", 3, SIZE_MAX, 3, 1},
        Case{"0000000", 0, SIZE_MAX, 0, 7},
        Case{"9", 0, SIZE_MAX, 0, 1},
        Case{"1234567", MAX64, 6, 123456, 6},
        Case{"0000001", MAX64, 6, 0, 6},
        Case{"5995", MAX64, 3, 599, 3},
        Case{"12", MAX64, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Adds the input to any failure message, since all cases share the same two checks.
        SCOPED_TRACE(testing::Message()
                     << '"' << c.text << "\" ceiling " << c.ceiling << " digits " << c.maxDigits);
        const DecimalPrefix number = ReadDecimalPrefix(c.text, c.ceiling, c.maxDigits);
        EXPECT_EQ(number.qwValue, c.value);
        EXPECT_EQ(number.nDigits, c.digits);
    }
}

// Text that is too large still parses and yields the ceiling; one stray character anywhere, or no
// text at all, is a failure.
TEST(ParseDecimal, TakesOnlyTextThatIsAllDigits) {
    struct Case {
        std::string_view text;
        std::uint64_t ceiling;
        std::optional<std::uint64_t> value;
    };
    // The literal with the embedded null is split in two because "\02" would be a single octal
    // escape, and its length of 3 is given because a plain literal would end at the null. The last
    // case is a byte above 0x7F, which must not pass for a digit.
    const std::array cases{
        Case{"4096", MAX64, 4096},
        Case{"0", MAX64, 0},
        Case{"000123", MAX64, 123},
        Case{"99999999999999999999999", MAX64, MAX64},
        Case{"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},
        Case{"99999999999", 0xFFFFFFFF, 0xFFFFFFFF},
        Case{"", MAX64, std::nullopt},
        Case{" 1", MAX64, std::nullopt},
        Case{"1 ", MAX64, std::nullopt},
        Case{"+1", MAX64, std::nullopt},
        Case{"-1", MAX64, std::nullopt},
        Case{"12abc", MAX64, std::nullopt},
        Case{std::string_view("1\0"
                              "2",
                              3),
             MAX64, std::nullopt},
        Case{"\xb9", MAX64, std::nullopt}, // superscript one in Latin-1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        // No case expects 42, so the value shows whether a failed parse wrote to its output.
        std::uint64_t value = 42; // stays on failure
        const bool ok = ParseDecimal(c.text, value, c.ceiling);
        // Folds the result and the value into one optional, so a single comparison covers both
        // success with its number and failure.
        EXPECT_EQ(ok ? std::optional(value) : std::nullopt, c.value);
        if (!ok)
            EXPECT_EQ(value, 42u);
    }
}

} // namespace
