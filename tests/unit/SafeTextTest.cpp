// Text from servers made safe for a terminal and for JSON: every byte value, invalid UTF-8 of
// each kind, controls, and the cut of long text.
#include "platform/base/SafeText.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// True when text is valid UTF-8 (checked here independently of the code under test).
bool isUtf8(const std::string& text) {
    // Each turn consumes one whole sequence: n is its length in bytes and cp the code point built
    // from it, so i stands on a lead byte at every turn or the text is invalid.
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        unsigned cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            n = 4;
            cp = b & 0x07;
        } else {
            // A continuation byte with no lead (0x80 to 0xBF) and the bytes from 0xF8 up end here.
            return false;
        }
        // Must come before the loop below, which reads up to text[i + n - 1].
        if (i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            // Six bits from each continuation byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Indexed by n, the least code point that needs that many bytes; C0 AF decodes to 0x2F,
        // below 0x80, and so is overlong. Entries 0 and 1 are only padding.
        const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

TEST(SafeText, ShowsControlsAsHexAndReplacesWhatIsNotUtf8) {
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string what, in, out;
    };
    // The number of marks is part of what is checked: a sequence cut short but good so far (E2 82)
    // gives one, while E0 80 AF gives three, since 80 can't follow E0. Some literals are split
    // because a hex escape would swallow a following digit or letter such as the 2 of "2J"; the
    // NUL case passes its length, or the string would end at the NUL.
    const std::vector<Case> cases{
        {"plain", "550 No such file", "550 No such file"},
        {"terminal title and clear", "550 \x1b]0;PWNED\x07\x1b[2J\xff",
         "550 \\x1B]0;PWNED\\x07\\x1B[2J" + R},
        {"NUL, tab, CR, LF, DEL", std::string("a\0b\t\r\n\x7f", 7), "a\\x00b\\x09\\x0D\\x0A\\x7F"},
        {"8-bit controls as UTF-8",
         "\xC2\x9B"
         "2J \xC2\x85",
         "\\xC2\\x9B2J \\xC2\\x85"},
        {"letters kept", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        {"stray continuation bytes",
         "a\x80\xBF"
         "b",
         "a" + R + R + "b"},
        {"overlong forms", "\xC0\xAF \xE0\x80\xAF \xC1\xBF", R + R + " " + R + R + R + " " + R + R},
        {"a surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80", R + R + R + R + " " + R + R},
        {"truncated sequences", "\xE2\x82 \xF0\x9F\x98", R + " " + R},
        {"truncated at the end", "x\xE2\x82", "x" + R},
        {"latin-1 text", "caf\xE9 cr\xE8me", "caf" + R + " cr" + R + "me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SafeText(c.in), c.out);
        EXPECT_TRUE(isUtf8(SafeText(c.in)));
    }
}

TEST(SafeText, EveryByteValueComesOutValidAndWithoutControls) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Ascending order never puts a continuation byte after a lead; the reversed copy does, at C0
    // BF.
    for (const std::string& text : {all, std::string(all.rbegin(), all.rend())}) {
        // A limit far above the output's length, so that no byte escapes the checks by being cut.
        const std::string safe = SafeText(text, 100000);
        EXPECT_TRUE(isUtf8(safe));
        for (size_t i = 0; i < safe.size(); ++i) {
            const auto c = static_cast<unsigned char>(safe[i]);
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " at " << i;
            // C2 80 to C2 9F encode the controls U+0080 to U+009F; C2 A0 is the first pair
            // allowed.
            if (c == 0xC2 && i + 1 < safe.size())
                EXPECT_GE(static_cast<unsigned char>(safe[i + 1]), 0xA0) << "an 8-bit control";
        }
        EXPECT_TRUE(isUtf8(ValidUtf8(text)));
    }
    // Printable ASCII passes unchanged.
    EXPECT_EQ(SafeText(all.substr(0x20, 0x5F)), all.substr(0x20, 0x5F));
    // The repair alone keeps the controls.
    EXPECT_EQ(ValidUtf8("a\x1b\xff"), "a\x1b\xEF\xBF\xBD");
}

TEST(SafeText, LongTextIsCutAtACharacterWithAMark) {
    EXPECT_EQ(SafeText(std::string(10, 'a'), 10), std::string(10, 'a'));
    // The limit covers the kept text alone; the mark comes on top of it.
    EXPECT_EQ(SafeText(std::string(11, 'a'), 10), std::string(10, 'a') + " [... 1 bytes cut]");
    // Never inside a character or an escape: "\x1B" takes four bytes, "é" two.
    EXPECT_EQ(SafeText("abcdefgh\x1b", 10), "abcdefgh [... 1 bytes cut]");
    // Nine bytes and two make 11, so only nine are kept. The count is of input bytes, not of their
    // escaped form.
    EXPECT_EQ(SafeText("abcdefghi\xC3\xA9", 10), "abcdefghi [... 2 bytes cut]");
    const std::string cut = SafeText(std::string(5000, '\x01'));
    // The 32 leave room for the mark, 21 bytes with a four-digit count.
    EXPECT_LE(cut.size(), SAFE_TEXT_MAX + 32);
    EXPECT_NE(cut.find(" bytes cut]"), std::string::npos);
}

} // namespace
