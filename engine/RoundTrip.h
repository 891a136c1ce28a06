#pragma once
// The smallest exchange a protocol allows, on a connection of its own that stays open: the
// round trip that latency under load is measured with. HTTP: HEAD of the test's URL on a
// keep-alive connection, with the probe's request identity; FTP: NOOP on a logged-on control
// connection.
#include "platform/base/Types.h"
#include "platform/inet/FtpConnection.h"
#include "platform/inet/Session.h"
#include "platform/inet/Url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// The longest a round trip's connection may take to open, and one exchange to be answered:
// a queue that holds a reply longer than this is past measuring.
inline constexpr std::chrono::milliseconds ROUND_TRIP_LIMIT{10000};

// The server answered the connection or an exchange with a refusal (an HTTP status of 400 or
// more, an FTP reply other than 2xx); what() is its answer.
class CRoundTripRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One connection for round trips. Open, then Exchange as often as wanted, from one thread;
// Abort from any. Connection failures throw CInternetException (INET_ERROR_TIMEOUT for a
// server that did not answer within ROUND_TRIP_LIMIT, INET_ERROR_OPERATION_CANCELLED after an
// abort of its own or of its session); refusals throw CRoundTripRefused.
class CRoundTrip {
public:
    virtual ~CRoundTrip() = default;
    CRoundTrip() = default;
    CRoundTrip(const CRoundTrip&) = delete;
    CRoundTrip& operator=(const CRoundTrip&) = delete;

    // Connects and makes the connection ready for exchanges (HTTP: a first HEAD, which follows
    // redirects; FTP: the log-on). When that takes an exchange of Exchange's kind once the
    // connection is up (HTTP's first HEAD, the last request of its redirects), its time as
    // Exchange gives it: a round trip of its own, the connect left out. Else nullopt.
    virtual std::optional<std::int64_t> Open() = 0;
    // One exchange: the nanoseconds on the program's clock (SteadyNanoseconds) from the
    // request's last byte sent to the reply's first byte received.
    virtual std::int64_t Exchange() = 0;
    // Thread-safe, final: an Open or Exchange under way returns at once by throwing, and so
    // does every later one.
    virtual void Abort() = 0;
};

// HEAD requests of parts' object on its server and port, from session (its user-agent, its
// TLS checks, its abort), with the Accept line of every request of the program; over TLS when
// dwFlags holds INTERNET_FLAG_SECURE. The session outlives it.
std::unique_ptr<CRoundTrip> MakeHttpRoundTrip(CInternetSession& session, const UrlParts& parts,
                                              DWORD dwFlags);

// NOOP on a connection that logOn opens and logs on with the limits it is given.
using FtpLogOn = std::function<std::unique_ptr<CFtpConnection>(const FtpTimeouts&)>;
std::unique_ptr<CRoundTrip> MakeFtpRoundTrip(FtpLogOn logOn);
