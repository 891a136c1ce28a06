#pragma once
#include "platform/base/Types.h"

#include <memory>
#include <string>

class AbortSignal;
class CHttpConnection;
class CFtpConnection;
struct FtpTimeouts;

// How HTTPS connections check the server they reach, also after a redirect.
struct TlsOptions {
    bool fVerify = true;   // the chain to a trusted CA, the dates and the host name
    std::string strCaFile; // trust the CAs of this PEM bundle instead of the system's store
};

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0; // proxies from http_proxy/no_proxy

inline constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;
inline constexpr DWORD INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;

// Process-wide client options. The two connection limits are accepted: every request has a
// connection of its own, so there is nothing for them to limit. Returns FALSE for an unknown
// option.
BOOL InternetSetOption(DWORD dwOption, DWORD dwValue);

// The client's session: the user-agent and proxy access every connection opened from it uses.
// Connections outlive nothing: close and delete them before the session.
class CInternetSession {
public:
    explicit CInternetSession(const char* pszAgent, DWORD dwContext = 1,
                              DWORD dwAccessType = INTERNET_OPEN_TYPE_PRECONFIG,
                              const char* pszProxyName = nullptr,
                              const char* pszProxyBypass = nullptr, DWORD dwFlags = 0);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // An HTTP connection to server:port. Nothing is sent until a request is. User name and
    // password, when given, are ignored: the program never sends credentials over HTTP.
    std::unique_ptr<CHttpConnection> GetHttpConnection(const char* pszServer, INTERNET_PORT nPort,
                                                       const char* pszUser = nullptr,
                                                       const char* pszPassword = nullptr);

    // Connects to an FTP server and logs on (anonymously when pszUser is null or empty).
    // Blocks; throws CInternetException carrying the server's reply on failure. pTimeouts,
    // when given, are the connection's limits in place of the process-wide ones. Raising
    // pConnectAbort (may be null) from another thread ends the connect and the wait for the
    // server's greeting (see CFtpConnection).
    std::unique_ptr<CFtpConnection> GetFtpConnection(const char* pszServer, const char* pszUser,
                                                     const char* pszPassword, INTERNET_PORT nPort,
                                                     BOOL bPassive,
                                                     const FtpTimeouts* pTimeouts = nullptr,
                                                     const AbortSignal* pConnectAbort = nullptr);

    // The certificate checks of every HTTPS connection opened from now on. By default the
    // system's CA store, with every check on.
    void SetTlsOptions(TlsOptions options) { m_tls = std::move(options); }
    const TlsOptions& GetTlsOptions() const { return m_tls; }

    // Nothing to release: each connection holds its own resources. Idempotent.
    void Close() {}

    // Thread-safe, final: every blocked operation of every connection and transfer opened
    // from this session (a connect or an FTP log-on still under way included) returns at once
    // by throwing CInternetException (INET_ERROR_OPERATION_CANCELLED), and so does every later
    // one. The objects stay valid to close and delete.
    void Abort();

private:
    std::string m_strAgent;
    TlsOptions m_tls;
    std::shared_ptr<AbortSignal> m_pAbort;
};
