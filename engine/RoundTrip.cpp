#include "engine/RoundTrip.h"

#include "platform/base/TickCount.h"
#include "platform/inet/HttpKeepAlive.h"
#include "platform/inet/InternetException.h"
#include "platform/inet/RequestIdentity.h"

#include <algorithm>
#include <mutex>

namespace {

// What both round trips share: the connection, once open, and an abort that reaches it
// whenever it comes.
template <class Connection> class Held {
public:
    // Keeps the opened connection; aborts it at once when Abort came first.
    Connection& Keep(std::unique_ptr<Connection> p) {
        std::lock_guard guard(m_lock);
        m_p = std::move(p);
        if (m_fAborted)
            m_p->Abort();
        return *m_p;
    }
    // The connection; Open must have returned.
    Connection& Get() { return *m_p; }
    void Abort() {
        std::lock_guard guard(m_lock);
        m_fAborted = true;
        if (m_p)
            m_p->Abort();
    }
    bool Aborted() {
        std::lock_guard guard(m_lock);
        return m_fAborted;
    }

private:
    std::mutex m_lock; // guards m_p's setting and m_fAborted against Abort
    std::unique_ptr<Connection> m_p;
    bool m_fAborted = false;
};

[[noreturn]] void throwCancelled() {
    throw CInternetException(INET_ERROR_OPERATION_CANCELLED, "The operation was cancelled");
}

class HttpRoundTrip final : public CRoundTrip {
public:
    HttpRoundTrip(CInternetSession& session, const UrlParts& parts, DWORD dwFlags)
        : m_session(session), m_parts(parts), m_dwFlags(dwFlags) {}

    std::optional<std::int64_t> Open() override {
        auto p = m_session.GetHttpKeepAlive(m_parts.strServer.c_str(), m_parts.nPort,
                                            m_parts.strObject.c_str(), m_dwFlags);
        p->AddRequestHeaders(ACCEPT_HEADER);
        p->SetTimeout(ROUND_TRIP_LIMIT);
        m_held.Keep(std::move(p));
        // Timed from the head's last byte out, after the connect: a round trip like the rest.
        return Exchange();
    }

    std::int64_t Exchange() override {
        CHttpKeepAlive& connection = m_held.Get();
        std::int64_t ns = 0;
        if (const DWORD dwStatus = connection.Head(ns); dwStatus < 200 || dwStatus >= 400)
            throw CRoundTripRefused("HTTP " + connection.GetStatusText());
        return ns;
    }

    void Abort() override { m_held.Abort(); }

private:
    CInternetSession& m_session;
    const UrlParts m_parts;
    const DWORD m_dwFlags;
    Held<CHttpKeepAlive> m_held;
};

class FtpRoundTrip final : public CRoundTrip {
public:
    explicit FtpRoundTrip(FtpLogOn logOn) : m_logOn(std::move(logOn)) {}

    std::optional<std::int64_t> Open() override {
        if (m_held.Aborted())
            throwCancelled();
        FtpTimeouts timeouts = GetFtpTimeouts();
        timeouts.connect = std::min(timeouts.connect, ROUND_TRIP_LIMIT);
        timeouts.reply = std::min(timeouts.reply, ROUND_TRIP_LIMIT);
        // The log-on is out of this object's reach until it returns: an abort of the
        // connection's session ends it, and an abort of this one takes effect at its end.
        m_held.Keep(m_logOn(timeouts));
        if (m_held.Aborted())
            throwCancelled();
        return std::nullopt; // a log-on is no NOOP
    }

    std::int64_t Exchange() override {
        CFtpConnection& connection = m_held.Get();
        // NOOP fits one segment: the clock read before the send is the request's last byte
        // within a system call.
        const std::int64_t nsSent = SteadyNanoseconds();
        const BOOL fDone = connection.CommandSucceeds("NOOP");
        const std::int64_t nsAnswered = SteadyNanoseconds();
        if (!fDone)
            throw CRoundTripRefused(connection.GetLastReply());
        return nsAnswered - nsSent;
    }

    void Abort() override { m_held.Abort(); }

private:
    FtpLogOn m_logOn;
    Held<CFtpConnection> m_held;
};

} // namespace

std::unique_ptr<CRoundTrip> MakeHttpRoundTrip(CInternetSession& session, const UrlParts& parts,
                                              DWORD dwFlags) {
    return std::make_unique<HttpRoundTrip>(session, parts, dwFlags);
}

std::unique_ptr<CRoundTrip> MakeFtpRoundTrip(FtpLogOn logOn) {
    return std::make_unique<FtpRoundTrip>(std::move(logOn));
}
