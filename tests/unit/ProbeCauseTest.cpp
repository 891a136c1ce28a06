// Why a probe failed, in words, from each kind of failure the internet client reports.
#include "platform/inet/InternetException.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Builds a client exception from an error code and a message, hands it to ProbeCause with the
// server and port that were asked, and compares the sentence that comes back. The code picks the
// wording; the message is then left out, appended after a colon or returned unchanged.
TEST(ProbeCause, SaysWhatFailedAndWhere) {
    struct Case {
        DWORD code;
        const char* text;
        // The host that was asked. An IPv6 address is given bare and gains brackets only in the
        // sentence, so "::1" with port 2121 reads "[::1]:2121".
        const char* server;
        INTERNET_PORT port;
        const char* cause;
    };
    // INET_ERROR_CANNOT_CONNECT has two outcomes, chosen by the message: one containing
    // "Connection refused" gives "connection refused by" and the address, while the "421" reply is
    // kept after "could not connect to". Proxy and data-connection messages already name their own
    // address, so they come back as they are, without the server and port passed in.
    const std::vector<Case> cases{
        {INET_ERROR_NAME_NOT_RESOLVED, "Could not resolve host: nonexistent.invalid",
         "nonexistent.invalid", 80, "could not resolve host nonexistent.invalid"},
        {INET_ERROR_NAME_NOT_RESOLVED, "Cannot resolve \"x.invalid\": Name or service not known",
         "x.invalid", 21, "could not resolve host x.invalid"},
        {INET_ERROR_CANNOT_CONNECT,
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server "
         "(Connection refused)",
         "127.0.0.1", 9, "connection refused by 127.0.0.1:9"},
        {INET_ERROR_CANNOT_CONNECT, "connect: Connection refused", "::1", 2121,
         "connection refused by [::1]:2121"},
        {INET_ERROR_CANNOT_CONNECT, "421 There are too many connected users", "127.0.0.1", 21,
         "could not connect to 127.0.0.1:21: 421 There are too many connected users"},
        {INET_ERROR_PROXY_CANNOT_CONNECT, "the proxy 127.0.0.1:1 refused the connection",
         "127.0.0.1", 80, "the proxy 127.0.0.1:1 refused the connection"},
        {INET_ERROR_PROXY_NAME_NOT_RESOLVED, "could not resolve the proxy p.invalid", "127.0.0.1",
         80, "could not resolve the proxy p.invalid"},
        {INET_ERROR_PROXY_REFUSED,
         "the proxy 127.0.0.1:3128 refused the tunnel to 127.0.0.1:443: HTTP 403", "127.0.0.1", 443,
         "the proxy 127.0.0.1:3128 refused the tunnel to 127.0.0.1:443: HTTP 403"},
        // The data port, not the control port the probe asked.
        {INET_ERROR_DATA_CANNOT_CONNECT, "the data connection to 127.0.0.1:40001 was refused",
         "127.0.0.1", 21, "the data connection to 127.0.0.1:40001 was refused"},
        {INET_ERROR_LOGIN_FAILURE, "530 Login incorrect.", "127.0.0.1", 21,
         "the log-on was refused: 530 Login incorrect."},
        {INET_ERROR_TIMEOUT, "The server did not reply in time", "127.0.0.1", 21,
         "no answer in time from 127.0.0.1:21: The server did not reply in time"},
        {INET_ERROR_CONNECTION_RESET, "Recv failure: Connection reset by peer", "127.0.0.1", 80,
         "the connection to 127.0.0.1:80 broke off: Recv failure: Connection reset by peer"},
        {INET_ERROR_BAD_RESPONSE, "The server sent no response", "127.0.0.1", 80,
         "the server's answer could not be read: The server sent no response"},
        {INET_ERROR_GENERIC, "something else", "127.0.0.1", 80, "something else"},
    };
    for (const Case& c : cases) {
        // Several rows share a code, so the message is what identifies the failing one.
        SCOPED_TRACE(c.text);
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(ProbeCause(CInternetException(c.code, c.text), c.server, c.port), c.cause);
    }
}

} // namespace
