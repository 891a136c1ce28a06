#include "platform/inet/FtpText.h"

#include "platform/base/Decimal.h"

#include <strings.h>

namespace {

// The most digits read of one number of a passive reply; a digit after them is left unread.
constexpr size_t PASSIVE_MAX_DIGITS = 6;

// Reads a number of a passive reply at text[pos]; advances pos. -1 when none.
long readNumber(std::string_view text, size_t& pos) {
    const DecimalPrefix number =
        ReadDecimalPrefix(text.substr(pos), UINT64_MAX, PASSIVE_MAX_DIGITS);
    pos += number.nDigits;
    return number.nDigits == 0 ? -1 : static_cast<long>(number.qwValue);
}

// True for a listing line that names an entry ("total 12" and blank lines do not).
bool namesEntry(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.empty())
        return false;
    if (line.substr(0, 6) == "total ") {
        line.remove_prefix(6);
        return line.find_first_not_of("0123456789") != std::string_view::npos;
    }
    return true;
}

} // namespace

bool ParseEpsvPort(std::string_view text, INTERNET_PORT& nPort) {
    size_t pos = text.find('(');
    if (pos == std::string_view::npos || pos + 4 >= text.size())
        return false;
    const char d = text[pos + 1];
    if (d <= ' ' || d >= 127 || IsDecimalDigit(d) || text[pos + 2] != d || text[pos + 3] != d)
        return false;
    pos += 4;
    const long port = readNumber(text, pos);
    if (port <= 0 || port > 65535 || pos >= text.size() || text[pos] != d)
        return false;
    nPort = static_cast<INTERNET_PORT>(port);
    return true;
}

bool ParsePasvPort(std::string_view text, INTERNET_PORT& nPort) {
    for (size_t start = 4; start < text.size(); ++start) {
        if (!IsDecimalDigit(text[start]) || IsDecimalDigit(text[start - 1]))
            continue;
        size_t pos = start;
        long numbers[6];
        int count = 0;
        while (count < 6) {
            numbers[count] = readNumber(text, pos);
            if (numbers[count] < 0 || numbers[count] > 255)
                break;
            ++count;
            if (count < 6 && (pos >= text.size() || text[pos++] != ','))
                break;
        }
        if (count == 6) {
            const long port = numbers[4] * 256 + numbers[5];
            if (port > 0) {
                nPort = static_cast<INTERNET_PORT>(port);
                return true;
            }
        }
    }
    return false;
}

bool ListingNamesEntry(std::string_view listing) {
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find('\n', begin);
        if (end == std::string_view::npos)
            end = listing.size();
        if (namesEntry(listing.substr(begin, end - begin)))
            return true;
        begin = end + 1;
    }
    return false;
}

bool ListingHasName(std::string_view listing, std::string_view strName) {
    if (strName.empty())
        return false;
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = listing.size();
        const std::string_view line = listing.substr(begin, end - begin);
        if (line.size() > strName.size() && line.substr(line.size() - strName.size()) == strName &&
            line[line.size() - strName.size() - 1] == ' ' && namesEntry(line))
            return true;
        begin = end + 1;
    }
    return false;
}

bool FeatOffers(std::string_view featReply, std::string_view strFeature) {
    size_t begin = 0;
    while (begin < featReply.size()) {
        size_t end = featReply.find('\n', begin);
        if (end == std::string_view::npos)
            end = featReply.size();
        std::string_view line = featReply.substr(begin, end - begin);
        begin = end + 1;
        // The reply's own first and last lines start with the code; feature lines with a space.
        if (line.empty() || line.front() != ' ')
            continue;
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (line.size() >= strFeature.size() &&
            ::strncasecmp(line.data(), strFeature.data(), strFeature.size()) == 0 &&
            (line.size() == strFeature.size() || line[strFeature.size()] == ' ' ||
             line[strFeature.size()] == '\r'))
            return true;
    }
    return false;
}
