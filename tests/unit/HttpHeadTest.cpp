// The HTTP response-head rules on lines as libcurl hands them over: which response is the final
// one, and what its status, Content-Length and Content-Range give.
#include "platform/inet/HttpHead.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// The top of the 64-bit range. The Content-Range tests expect it as the saturated result of a
// number that does not fit, while the largest Content-Length accepted is one below it.
constexpr std::uint64_t MAX64 = UINT64_MAX;

// Feeds lines until one ends the final head. Returns that line's index, or -1 when none does.
int feedUntilFinal(HttpResponseHead& head, const std::vector<std::string>& lines) {
    // Feeding stops at the first line for which Feed returns true, so the head keeps the state
    // that line left and later lines never reach it.
    for (size_t i = 0; i < lines.size(); ++i)
        if (head.Feed(lines[i]))
            return static_cast<int>(i);
    // A head that has not ended can still be inspected: the "a head not ended yet" case gets -1
    // here and still expects status 200 and length 10.
    return -1;
}

// Turns GetLength's flag and output parameter into one optional, so a case can compare "no length"
// and a value in the same way.
std::optional<std::uint64_t> lengthOf(const HttpResponseHead& head) {
    std::uint64_t value = 12345; // stays when there is no length
    if (!head.GetLength(value)) {
        // Part of GetLength's contract: when it returns false, the caller's variable must be left
        // untouched.
        EXPECT_EQ(value, 12345u);
        return std::nullopt;
    }
    return value;
}

// One final response with the given header lines.
HttpResponseHead headWith(const std::vector<std::string>& headers) {
    std::vector<std::string> lines{"HTTP/1.1 200 OK\r\n"};
    for (const std::string& h : headers)
        lines.push_back(h + "\r\n");
    // The blank line ends the head. Status 200 is neither informational nor a redirect, so this
    // head has to be the final one.
    lines.push_back("\r\n");
    HttpResponseHead head;
    // The blank line just added must be the one that ends the head: with one header there are
    // three lines and the index is 2. This is an EXPECT because gtest's ASSERT macros return
    // without a value, which a function returning a head cannot do.
    EXPECT_EQ(feedUntilFinal(head, lines), static_cast<int>(lines.size()) - 1);
    return head;
}

// Each status line starts a fresh head, and a blank line makes Feed return true only if that head
// is final. In "302 followed", the blank at index 3 ends a 302 that has a Location, so feeding
// goes on; the blank at index 6 ends the 200, whose length 100 has replaced the 0.
TEST(HttpResponseHead, TheFinalResponseIsTheFirstNeitherInformationalNorAFollowedRedirect) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int final; // index of the line that ends the final head, -1 for none
        DWORD status;
        std::optional<std::uint64_t> length;
    };
    // Status and length are expected even where the final index is -1. A status line without a
    // readable code gives 0, and so does one with two blanks before the code, but the head still
    // ends at its blank line. A code too large for a DWORD gives 0xFFFFFFFF instead of wrapping.
    const std::vector<Case> cases{
        {"one response", {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "\r\n"}, 2, 200, 10},
        {"a head not ended yet", {"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n"}, -1, 200, 10},
        {"line ends missing", {"HTTP/1.1 206 Partial", "Content-Length: 7", ""}, 2, 206, 7},
        {"a blank line of blanks", {"HTTP/1.1 200 OK\r\n", " \t \r\n"}, 1, 200, std::nullopt},
        {"100 Continue forgotten",
         {"HTTP/1.1 100 Continue\r\n", "Content-Length: 9\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "\r\n"},
         4,
         200,
         std::nullopt},
        {"two informational answers",
         {"HTTP/1.1 103 Early Hints\r\n", "\r\n", "HTTP/1.1 199 X\r\n", "\r\n",
          "HTTP/1.1 404 Not Found\r\n", "Content-Length: 3\r\n", "\r\n"},
         6,
         404,
         3},
        {"302 followed",
         {"HTTP/1.1 302 Found\r\n", "Location: /f\r\n", "Content-Length: 0\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "Content-Length: 100\r\n", "\r\n"},
         6,
         200,
         100},
        {"301, 303, 307 and 308 followed",
         {"HTTP/1.1 301 A\r\n", "location: /a\r\n", "\r\n", "HTTP/1.1 303 B\r\n", "LOCATION:/b\r\n",
          "\r\n", "HTTP/1.1 307 C\r\n", "Location: /c\r\n", "\r\n", "HTTP/1.1 308 D\r\n",
          "Location: /d\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         13,
         200,
         std::nullopt},
        {"redirect without Location is final",
         {"HTTP/1.1 302 Found\r\n", "Content-Length: 0\r\n", "\r\n"},
         2,
         302,
         0},
        {"Location of an earlier response does not count",
         {"HTTP/1.1 302 Found\r\n", "Location: /f\r\n", "\r\n", "HTTP/1.1 307 Again\r\n", "\r\n"},
         4,
         307,
         std::nullopt},
        {"304 with Location is final",
         {"HTTP/1.1 304 Not Modified\r\n", "Location: /f\r\n", "\r\n"},
         2,
         304,
         std::nullopt},
        {"status line without a code", {"HTTP/1.1\r\n", "\r\n"}, 1, 0, std::nullopt},
        {"code not after the first blank", {"HTTP/1.1  200 OK\r\n", "\r\n"}, 1, 0, std::nullopt},
        {"code beyond 32 bits saturates",
         {"HTTP/1.1 99999999999 X\r\n", "\r\n"},
         1,
         0xFFFFFFFF,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new head for each case, so that nothing remembered from the previous case can affect
        // this one.
        HttpResponseHead head;
        EXPECT_EQ(feedUntilFinal(head, c.lines), c.final);
        EXPECT_EQ(head.dwStatus, c.status);
        EXPECT_EQ(lengthOf(head), c.length);
    }
}

TEST(HttpResponseHead, ContentLengthIsOnePlainDecimalNumber) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::optional<std::uint64_t> length;
    };
    // Blanks around the value are dropped and the rest must be digits only. A repeated header is
    // accepted only when its values agree (10 and 10 give 10). One bad or differing value leaves
    // no length, whether it comes before or after a good one.
    const std::vector<Case> cases{
        {"plain", {"Content-Length: 4096"}, 4096},
        {"zero", {"Content-Length: 0"}, 0},
        {"blanks around it", {"Content-Length: \t 4096 \t"}, 4096},
        {"no blank after the colon", {"Content-Length:4096"}, 4096},
        {"name in any case", {"content-LENGTH: 7"}, 7},
        {"leading zeros", {"Content-Length: 007"}, 7},
        {"none", {"Content-Type: text/plain"}, std::nullopt},
        {"empty", {"Content-Length: "}, std::nullopt},
        {"negative", {"Content-Length: -5"}, std::nullopt},
        {"with a sign", {"Content-Length: +5"}, std::nullopt},
        {"trailing letters", {"Content-Length: 12abc"}, std::nullopt},
        {"two numbers", {"Content-Length: 1 2"}, std::nullopt},
        {"hexadecimal", {"Content-Length: 0x10"}, std::nullopt},
        {"a list", {"Content-Length: 5, 5"}, std::nullopt},
        {"blank inside the name", {"Content-Length : 5"}, std::nullopt},
        {"two equal values", {"Content-Length: 10", "Content-Length: 10"}, 10},
        {"two different values", {"Content-Length: 10", "Content-Length: 20"}, std::nullopt},
        {"a bad value before a good one",
         {"Content-Length: x", "Content-Length: 10"},
         std::nullopt},
        {"a good value before a bad one",
         {"Content-Length: 10", "Content-Length: x"},
         std::nullopt},
        {"largest length", {"Content-Length: 18446744073709551614"}, MAX64 - 1},
        // 2^64 - 1 and more: no file's size (and 2^64 - 1 is the mark of no size).
        {"largest 64-bit value", {"Content-Length: 18446744073709551615"}, std::nullopt},
        {"one more", {"Content-Length: 18446744073709551616"}, std::nullopt},
        {"far beyond", {"Content-Length: 99999999999999999999999"}, std::nullopt},
        {"a good value, then one too large",
         {"Content-Length: 10", "Content-Length: 99999999999999999999999"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // headWith also checks that the head ends at its blank line, so an unusable length must
        // not keep the response from being final.
        EXPECT_EQ(lengthOf(headWith(c.headers)), c.length);
    }
}

// A length too large for any file keeps its digits, for a refusal that quotes it.
TEST(HttpResponseHead, ALengthTooLargeKeepsItsDigits) {
    // Far longer than the 40 digits that are kept, to show that the kept text is cut and marked
    // with "..." however long the header was.
    const std::string digits1000(1000, '9');
    struct Case {
        std::vector<std::string> headers;
        std::string tooLarge;
    };
    // The digits are kept without the blanks around them, and a usable length that follows does
    // not erase them. The largest accepted length and a value with a trailing letter both leave
    // the text empty.
    const std::vector<Case> cases{
        {{"Content-Length: 18446744073709551614"}, ""},
        {{"Content-Length: 18446744073709551615"}, "18446744073709551615"},
        {{"Content-Length:\t99999999999999999999999 "}, "99999999999999999999999"},
        {{"Content-Length: 99999999999999999999999", "Content-Length: 10"},
         "99999999999999999999999"},
        {{"Content-Length: " + digits1000}, std::string(40, '9') + "..."},
        {{"Content-Length: 99999999999999999999999x"}, ""}, // not a number at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers[0]);
        HttpResponseHead head = headWith(c.headers);
        EXPECT_EQ(head.strLengthTooLarge, c.tooLarge);
        // A new response forgets it.
        head.Feed("HTTP/1.1 200 OK\r\n");
        EXPECT_EQ(head.strLengthTooLarge, "");
    }
}

TEST(HttpResponseHead, ContentRangeGivesItsFirstByte) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> first;
    };
    // The unit is matched in any case and needs a blank after it, and the first number must be
    // followed directly by a dash. What comes after the dash may be missing, as in "bytes 7-". A
    // first byte beyond 64 bits saturates.
    const std::vector<Case> cases{
        {"bytes 100-199/1000", 100},
        {"bytes 0-0/*", 0},
        {"  Bytes\t 5-9/10 ", 5},
        {"BYTES 7-", 7},
        {"bytes 99999999999999999999-1/2", MAX64},
        {"bytes */1000", std::nullopt},
        {"bytes=5-9/10", std::nullopt},
        {"bytes5-9/10", std::nullopt},
        {"items 5-9/10", std::nullopt},
        {"bytes 5/10", std::nullopt},
        {"bytes -5/10", std::nullopt},
        {"bytes +5-9/10", std::nullopt},
        {"bytes 5 -9/10", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const HttpResponseHead head = headWith({std::string("Content-Range: ") + c.value});
        // qwRangeFirst is read only when fRange is set; without the flag the case counts as having
        // no first byte.
        EXPECT_EQ(head.fRange ? std::optional(head.qwRangeFirst) : std::nullopt, c.first);
    }
    // The latest Content-Range decides, and a new response forgets it.
    HttpResponseHead head = headWith({"Content-Range: bytes 5-9/10", "Content-Range: none"});
    // "none" cannot be read as a range, yet it still replaces the 5-9 before it, so no range is
    // left.
    EXPECT_FALSE(head.fRange);
    head = headWith({"Content-Range: bytes 5-9/10"});
    // The status line alone clears the range; no blank line is needed first.
    head.Feed("HTTP/1.1 200 OK\r\n");
    EXPECT_FALSE(head.fRange);
}

TEST(HttpResponseHead, ContentRangeGivesItsTotalWhenItIsANumber) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> total;
    };
    const std::vector<Case> cases{
        {"bytes 100-199/1000", 1000},
        {"bytes 0-0/5368709120", 5368709120ull},
        {"bytes 5-9/ 10 ", 10},
        {"bytes 0-0/*", std::nullopt},
        {"bytes 7-", std::nullopt},
        {"bytes 5-9/10x", std::nullopt},
        {"bytes 5-9/99999999999999999999", MAX64},
        {"bytes */1000", std::nullopt}, // no range at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const HttpResponseHead head = headWith({std::string("Content-Range: ") + c.value});
        // Both flags are needed: fRange for the range itself and fRangeTotal for a numeric total
        // after the slash.
        EXPECT_EQ(head.fRange && head.fRangeTotal ? std::optional(head.qwRangeTotal) : std::nullopt,
                  c.total);
    }
}

TEST(HttpResponseHead, TheReasonIsWhatFollowsTheCode) {
    struct Case {
        const char* line;
        DWORD status;
        const char* reason;
    };
    // Blanks at either end of the reason are dropped but those inside stay, so the 404 line gives
    // "Not  Found" with its two blanks. A missing reason is an empty string, with or without a
    // blank after the code.
    const std::vector<Case> cases{
        {"HTTP/1.1 503 Service Unavailable\r\n", 503, "Service Unavailable"},
        {"HTTP/1.1 416 Range Not Satisfiable", 416, "Range Not Satisfiable"},
        {"HTTP/1.1 200\r\n", 200, ""},
        {"HTTP/1.1 200 \r\n", 200, ""},
        {"HTTP/1.0 404  Not  Found \r\n", 404, "Not  Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        HttpResponseHead head;
        // Only the status line is fed, so status and reason must be available before the head has
        // ended.
        head.Feed(c.line);
        EXPECT_EQ(head.dwStatus, c.status);
        EXPECT_EQ(head.strReason, c.reason);
    }
    // A new response forgets the reason of the one before.
    HttpResponseHead head;
    head.Feed("HTTP/1.1 302 Found\r\n");
    // This line carries no reason of its own, so a leftover "Found" would show up in the check
    // below.
    head.Feed("HTTP/1.1 200\r\n");
    EXPECT_EQ(head.strReason, "");
}

TEST(HttpHeaderName, IsTheTextBeforeTheFirstColon) {
    EXPECT_EQ(HttpHeaderName("Accept: */*"), "Accept");
    EXPECT_EQ(HttpHeaderName("X:a:b"), "X");
    // An empty name and a line without a colon both give an empty string, so a caller cannot tell
    // them apart by the result.
    EXPECT_EQ(HttpHeaderName(": value"), "");
    EXPECT_EQ(HttpHeaderName("no colon"), "");
    EXPECT_TRUE(IsSameHttpName("Content-Length", "content-length"));
    // The longer name begins with the whole shorter one, which catches a comparison that stops at
    // the shorter length; the next pair differs only in its last letter.
    EXPECT_FALSE(IsSameHttpName("Content-Length", "Content-Lengthy"));
    EXPECT_FALSE(IsSameHttpName("Range", "Rangd"));
}

} // namespace
