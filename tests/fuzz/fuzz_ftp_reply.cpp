// The FTP reply reader on any bytes from the server: every reply it returns is well formed,
// and it ends (reply, error or end of input) without reading past its limits.
#include "platform/inet/FtpControl.h"
#include "platform/inet/InternetException.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 100000)
        return 0; // more than a socket pair holds without a reader
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    int sndbuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    if (::write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return 0;
    }
    ::close(fds[1]); // the server is done: the reader meets the end of the input

    AbortSignal abort;
    FtpControl control(&abort, nullptr, FtpTimeouts{});
    control.Adopt(fds[0]);
    for (;;) {
        try {
            const FtpReply reply = control.ReadReply();
            if (reply.nCode < 100 || reply.nCode > 599 || reply.strText.size() > FTP_MAX_REPLY_TEXT)
                std::abort();
        } catch (const CInternetException&) {
            break;
        }
    }
    return 0;
}
