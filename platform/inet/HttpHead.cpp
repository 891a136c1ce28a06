/*
 * Reads response heads line by line and keeps what the latest one said. The transfer passes each
 * line to HttpResponseHead::Feed, which starts afresh at a status line, notes the few headers of
 * interest, and at the blank line tells whether this was the final response. Numbers that can't be
 * relied on are marked by flags, which GetLength checks before giving a value out.
 */
#include "platform/inet/HttpHead.h"

#include "platform/base/Decimal.h"

#include <strings.h>

namespace {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The first byte of a Content-Range value "bytes FIRST-LAST/TOTAL" (blanks allowed around the
// unit); false for anything else, "bytes */TOTAL" included. The TOTAL, when it is a number, goes
// to qwTotal with fTotal set.
bool parseRange(std::string_view text, std::uint64_t& qwFirst, bool& fTotal,
                std::uint64_t& qwTotal) {
    fTotal = false;
    text = trimBlanks(text);
    // Six characters are the least that hold the unit and the blank after it, which makes reading
    // text[5] valid.
    if (text.size() < 6 || !IsSameHttpName(text.substr(0, 5), "bytes") ||
        (text[5] != ' ' && text[5] != '\t'))
        return false;
    text = trimBlanks(text.substr(6));
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || !ParseDecimal(text.substr(0, dash), qwFirst))
        return false;
    if (const size_t slash = text.find('/'); slash != std::string_view::npos)
        fTotal = ParseDecimal(trimBlanks(text.substr(slash + 1)), qwTotal);
    return true;
}

} // namespace

std::string_view HttpHeaderName(std::string_view line) {
    const size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
}

bool IsSameHttpName(std::string_view a, std::string_view b) {
    // The views need not end in a NUL, so equal sizes are required first and the comparison is
    // bounded by that size.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HttpResponseHead::Feed(std::string_view line) {
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        *this = HttpResponseHead{};
        const size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            const std::string_view rest = line.substr(sp + 1);
            dwStatus = static_cast<DWORD>(ReadDecimalPrefix(rest, UINT32_MAX).qwValue);
            // "HTTP/1.1 503 Service Unavailable": the reason follows the code and one space.
            const size_t reason = rest.find(' ');
            if (reason != std::string_view::npos)
                strReason = trimBlanks(rest.substr(reason + 1));
        }
        return false;
    }
    // Trimming takes the CR LF off too, so the line that ends a head comes out empty.
    const std::string_view body = trimBlanks(line);
    if (body.empty()) {
        // A 302 with a Location returns false, as another head will follow; a 302 without one is
        // final and returns true.
        const bool informational = dwStatus >= 100 && dwStatus < 200;
        const bool followed = (dwStatus == 301 || dwStatus == 302 || dwStatus == 303 ||
                               dwStatus == 307 || dwStatus == 308) &&
                              fLocation;
        return !informational && !followed;
    }
    const std::string_view name = HttpHeaderName(body);
    if (IsSameHttpName(name, "Location")) {
        fLocation = true;
    } else if (IsSameHttpName(name, "Content-Range")) {
        // A matching name is not empty, so the line has a colon and the value begins one past it.
        fRange = parseRange(body.substr(name.size() + 1), qwRangeFirst, fRangeTotal, qwRangeTotal);
    } else if (IsSameHttpName(name, "Content-Length")) {
        const std::string_view text = trimBlanks(body.substr(name.size() + 1));
        std::uint64_t value = 0;
        // The conflict flag stays set until the next status line: a valid 10 followed by "abc"
        // leaves GetLength false, in either order.
        if (!ParseDecimal(text, value)) {
            fLengthConflict = true;
        } else if (value == UINT64_MAX) {
            // Read saturated: 2^64 - 1 or more, which is also the client's mark of no size.
            fLengthConflict = true;
            strLengthTooLarge = text.substr(0, MAX_LENGTH_DIGITS);
            if (text.size() > MAX_LENGTH_DIGITS)
                strLengthTooLarge += "...";
        } else if (fLength && value != qwLength) {
            fLengthConflict = true;
        } else {
            qwLength = value;
            fLength = true;
        }
    }
    return false;
}

bool HttpResponseHead::GetLength(std::uint64_t& qwValue) const {
    if (!fLength || fLengthConflict)
        return false;
    qwValue = qwLength;
    return true;
}
