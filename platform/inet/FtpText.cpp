#include "platform/inet/FtpText.h"

#include "platform/base/Decimal.h"

#include <algorithm>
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

FtpReplyStep FtpReply::Feed(std::string_view line) {
    ++nLines;
    if (nLines == 1) {
        const DecimalPrefix code = ReadDecimalPrefix(line, UINT64_MAX, 3);
        if (code.nDigits != 3 || code.qwValue < 100 || code.qwValue > 599 ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return FtpReplyStep::NotAReply;
        nCode = static_cast<int>(code.qwValue);
        strText = line.substr(0, FTP_MAX_REPLY_TEXT);
        strLastLine = strText;
        return line.size() > 3 && line[3] == '-' ? FtpReplyStep::More : FtpReplyStep::Ended;
    }
    if (strText.size() + 1 + line.size() <= FTP_MAX_REPLY_TEXT)
        strText.append("\n").append(line);
    // The end: the first line's code followed by a space, or that code alone.
    const std::string code = std::to_string(nCode);
    if (line.substr(0, 3) == code && (line.size() == 3 || line[3] == ' ')) {
        strLastLine = line.substr(0, FTP_MAX_REPLY_TEXT);
        return FtpReplyStep::Ended;
    }
    return nLines >= FTP_MAX_REPLY_LINES ? FtpReplyStep::NoEnd : FtpReplyStep::More;
}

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
    return !ListingLineNaming(listing, strName).empty();
}

bool IsFolderLine(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == 'd')
        return true;
    for (size_t at = line.find("<DIR>"); at != std::string_view::npos;
         at = line.find("<DIR>", at + 1)) {
        const size_t after = at + 5;
        if ((at == 0 || line[at - 1] == ' ') && (after == line.size() || line[after] == ' '))
            return true;
    }
    return false;
}

std::string_view ListingLineNaming(std::string_view listing, std::string_view strName) {
    if (strName.empty())
        return {};
    size_t begin = 0;
    while (begin < listing.size()) {
        size_t end = listing.find_first_of("\r\n", begin);
        if (end == std::string_view::npos)
            end = listing.size();
        const std::string_view line = listing.substr(begin, end - begin);
        if (line.size() > strName.size() && line.substr(line.size() - strName.size()) == strName &&
            line[line.size() - strName.size() - 1] == ' ' && namesEntry(line))
            return line;
        begin = end + 1;
    }
    return {};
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

void SplitFtpPath(const std::string& strObject, std::string& strDirectory,
                  std::string& strFileName) {
    const size_t j = strObject.find_last_of("/\\");
    if (j == std::string::npos) {
        strDirectory.clear();
        strFileName.clear();
        return;
    }
    strDirectory = j == 0 ? std::string("/") : strObject.substr(0, j);
    strFileName = strObject.substr(j + 1);
}

FtpEntryFacts ParseMlstEntry(std::string_view reply) {
    FtpEntryFacts facts;
    size_t begin = 0;
    std::string_view line;
    while (begin < reply.size() && !facts.fFound) {
        size_t end = reply.find('\n', begin);
        if (end == std::string_view::npos)
            end = reply.size();
        line = reply.substr(begin, end - begin);
        begin = end + 1;
        facts.fFound = line.size() > 1 && line[0] == ' ' && line[1] != ' ';
    }
    if (!facts.fFound)
        return facts;
    // The facts end at the first space after the leading one; the path follows.
    std::string_view list = line.substr(1, line.find(' ', 1) - 1);
    std::string_view type, size;
    while (!list.empty()) {
        const size_t semicolon = std::min(list.find(';'), list.size());
        const std::string_view fact = list.substr(0, semicolon);
        list.remove_prefix(std::min(semicolon + 1, list.size()));
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = fact.substr(0, equals);
        if (name.size() == 4 && ::strncasecmp(name.data(), "type", 4) == 0)
            type = fact.substr(equals + 1);
        else if (name.size() == 4 && ::strncasecmp(name.data(), "size", 4) == 0)
            size = fact.substr(equals + 1);
    }
    const auto isType = [&](std::string_view value) {
        return type.size() == value.size() &&
               ::strncasecmp(type.data(), value.data(), value.size()) == 0;
    };
    facts.fDirectory = isType("dir") || isType("cdir") || isType("pdir");
    std::uint64_t value = 0;
    if ((type.empty() || isType("file")) && ParseDecimal(size, value))
        facts.strSize = size;
    return facts;
}

FtpFileSize ReadFtpFileSize(std::string_view digits) {
    FtpFileSize size;
    std::uint64_t value = 0;
    if (!ParseDecimal(digits, value))
        return size;
    // Saturated: 2^64 - 1 stands for anything larger too, and for "unknown" in the report.
    if (value == UINT64_MAX) {
        size.fTooLarge = true;
        return size;
    }
    size.qwSize = value;
    // SIZE_UNKNOWN itself, or more, does not fit: the test covers the first MAX_TEST_SIZE bytes.
    size.dwSize = value >= SIZE_UNKNOWN ? MAX_TEST_SIZE : static_cast<DWORD>(value);
    return size;
}

std::string_view ListedLineOf(std::string_view listing, std::string_view strFileName) {
    // A path that ends with its separator names no file: "ends the line after a space" would
    // otherwise match any line that ends in a blank.
    if (strFileName.empty())
        return {};
    listing = listing.substr(0, listing.find('\0'));

    // The first place where the name ends its line, a space stands before it, and the line
    // names an entry: a name met inside a longer one (010MB.bin, 10MB.bin.old) is another
    // file, and "total 8" is no line of the file named "8".
    for (size_t p = listing.find(strFileName, 1); p != std::string_view::npos;
         p = listing.find(strFileName, p + 1)) {
        const size_t after = p + strFileName.size();
        if (listing[p - 1] != ' ' ||
            (after != listing.size() && listing[after] != '\r' && listing[after] != '\n'))
            continue;
        // The line around it: after the last CR or LF at positions 1 up to the name, up to
        // the next CR or LF.
        const size_t lastBreak = listing.find_last_of("\r\n", p - 1);
        const size_t begin =
            (lastBreak == std::string_view::npos || lastBreak == 0) ? 0 : lastBreak + 1;
        size_t end = listing.find_first_of("\r\n", std::max<size_t>(begin, 1));
        if (end == std::string_view::npos)
            end = listing.size();
        if (ListingNamesEntry(listing.substr(begin, end - begin)))
            return listing.substr(begin, end - begin);
    }
    return {};
}

std::string_view ListedSizeField(std::string_view line) {
    std::string_view field;
    for (int n = 0; n < 5; ++n) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return {};
        line.remove_prefix(start);
        const size_t stop = std::min(line.find(' '), line.size());
        field = line.substr(0, stop);
        line.remove_prefix(stop);
    }
    return field;
}

DWORD ListedFileSize(std::string_view listing, std::string_view strFileName,
                     std::uint64_t* pqwListed) {
    const FtpFileSize size = ReadFtpFileSize(ListedSizeField(ListedLineOf(listing, strFileName)));
    if (pqwListed != nullptr)
        *pqwListed = size.qwSize;
    return size.dwSize;
}
