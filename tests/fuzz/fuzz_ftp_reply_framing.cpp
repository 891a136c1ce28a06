// The reply framing on any bytes, cut into lines at LF with a CR before it dropped, as the
// control connection reads them, one reply after another: every reply stays within its limits,
// carries the code its first line starts with, and ends on a line that repeats that code; a
// reply that fails does so on its first line or at its line limit.
#include "platform/inet/FtpText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// A line that ends a multi-line reply of this code.
bool endsReply(std::string_view line, const std::string& code) {
    return line.substr(0, 3) == code && (line.size() == 3 || line[3] == ' ');
}

void check(bool fHolds) {
    if (!fHolds)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FtpReply reply;
    std::string_view first;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t lf = text.find('\n', begin);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (reply.nLines == 0)
            first = line;

        const FtpReplyStep step = reply.Feed(line);
        check(reply.strText.size() <= FTP_MAX_REPLY_TEXT &&
              reply.strLastLine.size() <= FTP_MAX_REPLY_TEXT &&
              reply.nLines <= FTP_MAX_REPLY_LINES);
        if (step == FtpReplyStep::NotAReply) {
            check(reply.nLines == 1);
            break;
        }
        const std::string code = std::to_string(reply.nCode);
        check(reply.nCode >= 100 && reply.nCode <= 599 && first.substr(0, 3) == code);
        check(reply.strText.substr(0, 3) == code && reply.strLastLine.substr(0, 3) == code);
        if (step == FtpReplyStep::NoEnd) {
            check(reply.nLines == FTP_MAX_REPLY_LINES && !endsReply(line, code));
            break;
        }
        if (step == FtpReplyStep::More) {
            check(first.size() > 3 && first[3] == '-' &&
                  reply.strLastLine == first.substr(0, FTP_MAX_REPLY_TEXT));
            check(!endsReply(line, code));
            continue;
        }
        // Ended: on the first line, unless that opened a multi-line reply; else on a line that
        // repeats the code.
        check(reply.strLastLine == line.substr(0, FTP_MAX_REPLY_TEXT));
        check(reply.nLines == 1 ? (first.size() == 3 || first[3] == ' ') : endsReply(line, code));
        reply = FtpReply{};
    }
    return 0;
}
