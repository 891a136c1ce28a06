#pragma once
// The client's reading of HTTP response heads, on bytes: which response of a request is the
// final one, and what its status line, Content-Length and Content-Range say. No sockets and no
// libcurl: the transfer feeds in the header lines as they arrive.
#include "platform/base/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The name of a header line ("Accept" of "Accept: */*"), or empty when it has no colon.
std::string_view HttpHeaderName(std::string_view line);

// True when two header names are the same, letter case aside.
bool IsSameHttpName(std::string_view a, std::string_view b);

// The heads of one request's responses (informational ones, redirects and the final one),
// fed one line at a time. Every field describes the latest response only.
struct HttpResponseHead {
    DWORD dwStatus = 0;             // the latest status line's code; 0 when it has none
    std::string strReason;          // its reason phrase as sent ("Service Unavailable"), or empty
    bool fLocation = false;         // a Location header came
    bool fLength = false;           // a usable Content-Length came ...
    bool fLengthConflict = false;   // ... unless one was not a plain decimal, or two differed
    std::uint64_t qwLength = 0;     // its value, below 2^64 - 1
    bool fRange = false;            // a Content-Range "bytes FIRST-LAST/TOTAL" came
    std::uint64_t qwRangeFirst = 0; // its FIRST, 2^64 - 1 for anything larger
    bool fRangeTotal = false;       // its TOTAL is a number (not "*") ...
    std::uint64_t qwRangeTotal = 0; // ... this one, 2^64 - 1 for anything larger
    // The digits of a Content-Length of 2^64 - 1 or more, which no file can be (at most
    // MAX_LENGTH_DIGITS of them, then "..."); empty when none came.
    std::string strLengthTooLarge;

    // Takes one header line as received, its CR LF included or not. A status line ("HTTP/...")
    // starts a new response: the previous one's fields are forgotten. Returns true for the
    // blank line that ends the final response's head, the first that is neither informational
    // (1xx) nor a redirect (301, 302, 303, 307, 308) with a Location, which the client follows.
    bool Feed(std::string_view line);

    // The Content-Length when the response gave exactly one value, as a plain decimal number
    // (blanks around it allowed) below 2^64 - 1; false otherwise, leaving qwValue unchanged.
    bool GetLength(std::uint64_t& qwValue) const;

    static constexpr std::size_t MAX_LENGTH_DIGITS = 40;

    bool operator==(const HttpResponseHead&) const = default;
};
