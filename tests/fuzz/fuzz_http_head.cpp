// The response-head rules on any bytes, cut into lines after each LF as libcurl hands them
// over: a status line forgets everything before it (feeding from the last one on gives the
// same head and the same answers), and every number read stands in the text.
#include "platform/inet/HttpHead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Feeds lines, every one of them; returns which ended the final head.
std::vector<bool> feed(HttpResponseHead& head, const std::vector<std::string_view>& lines) {
    std::vector<bool> ends;
    for (std::string_view line : lines)
        ends.push_back(head.Feed(line));
    return ends;
}

void checkStands(std::string_view text, std::uint64_t value, std::uint64_t ceiling) {
    if (value != ceiling && text.find(std::to_string(value)) == std::string_view::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t lf = text.find('\n', begin);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }

    HttpResponseHead head;
    const std::vector<bool> ends = feed(head, lines);
    std::size_t last = lines.size();
    while (last > 0 && !lines[last - 1].starts_with("HTTP/"))
        --last;
    if (last > 0) {
        HttpResponseHead fresh;
        const std::vector<std::string_view> tail(lines.begin() + static_cast<long>(last) - 1,
                                                 lines.end());
        if (feed(fresh, tail) !=
                std::vector<bool>(ends.begin() + static_cast<long>(last) - 1, ends.end()) ||
            !(fresh == head))
            std::abort();
    }

    if (head.dwStatus != 0)
        checkStands(text, head.dwStatus, UINT32_MAX);
    std::uint64_t length = 0;
    if (head.GetLength(length))
        checkStands(text, length, UINT64_MAX);
    if (head.fRange)
        checkStands(text, head.qwRangeFirst, UINT64_MAX);
    // A length too large is quoted as sent: its digits (the first of them) stand in the text.
    const std::string_view tooLarge(head.strLengthTooLarge);
    if (!tooLarge.empty() &&
        (tooLarge.size() > HttpResponseHead::MAX_LENGTH_DIGITS + 3 ||
         text.find(tooLarge.substr(0, tooLarge.find('.'))) == std::string_view::npos))
        std::abort();
    return 0;
}
