#pragma once
#include "platform/base/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class AbortSignal;
class CHttpConnection;
class CFtpConnection;
class CHttpKeepAlive;
struct FtpTimeouts;

// What a log-on tells its caller on the way (CFtpConnection's constructor).
struct FtpLogOnHooks {
    std::function<void()> onConnected;    // the connection is up, the greeting not read yet
    std::function<void()> beforePassword; // the server asked for the password; may throw
};

// How HTTPS connections check the server they reach, also after a redirect.
struct TlsOptions {
    bool fVerify = true;   // the chain to a trusted CA, the dates and the host name
    std::string strCaFile; // trust the CAs of this PEM bundle instead of the system's store
};

// The address family every connection uses.
enum class IpFamily { ANY, V4, V6 };

// Where every connection of a session goes out from, and what every HTTP request adds.
struct NetworkOptions {
    IpFamily eFamily = IpFamily::ANY;
    // The local interface (a name such as "eth0") or address every connection is bound to,
    // FTP data connections included; empty: the system's choice.
    std::string strInterface;
    // Header lines ("Name: value") every HTTP request carries, in place of the program's own
    // line of the same name.
    std::vector<std::string> headers;
};

// Whether strInterface names an interface of this machine, or is an address of one.
bool InterfaceExists(const std::string& strInterface);

struct sockaddr_storage;
// The local address of family (AF_INET or AF_INET6) that binds a connection to strInterface:
// the address itself, or an address of that family on the interface of that name. False when
// there is none.
bool LocalAddressOf(const std::string& strInterface, int nFamily, sockaddr_storage& addr,
                    unsigned& nLength);

// The client's session: the user-agent every connection opened from it sends. Proxies come
// from the environment (http_proxy, https_proxy, no_proxy), as the system's tools take them;
// every request has a connection of its own, so there is no connection limit to set.
// Connections outlive nothing: close and delete them before the session.
class CInternetSession {
public:
    explicit CInternetSession(const char* pszAgent);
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
    std::unique_ptr<CFtpConnection>
    GetFtpConnection(const char* pszServer, const char* pszUser, const char* pszPassword,
                     INTERNET_PORT nPort, BOOL bPassive, const FtpTimeouts* pTimeouts = nullptr,
                     const AbortSignal* pConnectAbort = nullptr, FtpLogOnHooks hooks = {});

    // A keep-alive HTTP connection for timed HEAD requests of pszObject on server:port, over
    // TLS with INTERNET_FLAG_SECURE in dwFlags. Nothing is sent until its first request.
    std::unique_ptr<CHttpKeepAlive> GetHttpKeepAlive(const char* pszServer, INTERNET_PORT nPort,
                                                     const char* pszObject, DWORD dwFlags);

    // The certificate checks of every HTTPS connection opened from now on. By default the
    // system's CA store, with every check on.
    void SetTlsOptions(TlsOptions options) { m_tls = std::move(options); }
    const TlsOptions& GetTlsOptions() const { return m_tls; }

    // The family, interface and extra headers of every connection opened from now on.
    void SetNetworkOptions(NetworkOptions options) { m_net = std::move(options); }
    const NetworkOptions& GetNetworkOptions() const { return m_net; }

    // Thread-safe, final: every blocked operation of every connection and transfer opened
    // from this session (a connect or an FTP log-on still under way included) returns at once
    // by throwing CInternetException (INET_ERROR_OPERATION_CANCELLED), and so does every later
    // one. The objects stay valid to close and delete.
    void Abort();

private:
    std::string m_strAgent;
    TlsOptions m_tls;
    NetworkOptions m_net;
    std::shared_ptr<AbortSignal> m_pAbort;
};
