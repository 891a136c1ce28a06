#pragma once
#include "platform/inet/Session.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AbortSignal;

// One HTTP connection kept open for a HEAD request sent again and again, each exchange timed:
// a round trip to the server on a connection of its own. Opened by
// CInternetSession::GetHttpKeepAlive; nothing is sent until the first Head. One thread uses
// it; Abort may come from any thread.
class CHttpKeepAlive {
public:
    // Raising pSessionAbort (may be null) ends every exchange as Abort does. HTTPS URLs check
    // the server's certificate as tls says; net's family, interface and header lines apply as
    // to every request (CHttpFile).
    CHttpKeepAlive(std::string strAgent, std::string strUrl,
                   std::shared_ptr<const AbortSignal> pSessionAbort, TlsOptions tls,
                   NetworkOptions net = {});
    ~CHttpKeepAlive();
    CHttpKeepAlive(const CHttpKeepAlive&) = delete;
    CHttpKeepAlive& operator=(const CHttpKeepAlive&) = delete;

    // CRLF-terminated header lines every request carries, as CHttpFile::AddRequestHeaders
    // takes them (a line replaces the client's own header of that name, and a line of the
    // network options' replaces it). Before the first Head.
    void AddRequestHeaders(const char* pszHeaders);

    // Each exchange fails (INET_ERROR_TIMEOUT) when its response's headers are not in this
    // long after it began, connecting included. Default 10 s.
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Sends the HEAD request and blocks until the final response's headers are in; returns
    // its status. The first exchange connects (and follows redirects, at most 10, never from
    // https to http); the later ones go to where it ended, on the same connection while the
    // server keeps it open (a new one otherwise). nsRoundTrip: the nanoseconds on the
    // program's clock (SteadyNanoseconds) from the last byte of the final request sent to the
    // first byte of its response. Throws CInternetException on a failure, a timeout or an
    // abort.
    DWORD Head(std::int64_t& nsRoundTrip);

    // After Head: the final response's status line without its version: the code and the
    // reason as the server sent them ("503 Service Unavailable"), or the code alone.
    std::string GetStatusText() const;

    // Thread-safe, final: an exchange under way returns at once by throwing
    // (INET_ERROR_OPERATION_CANCELLED), and so does every later one.
    void Abort();

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    std::string m_strAgent;
    std::string m_strUrl; // where the next exchange goes
    TlsOptions m_tls;
    NetworkOptions m_net;
    std::vector<std::string> m_headers;
    std::chrono::milliseconds m_timeout{10000};
};
