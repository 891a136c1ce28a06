#pragma once
#include "platform/inet/InternetFile.h"
#include "platform/inet/Session.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AbortSignal;
class CHttpFile;

inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr DWORD HTTP_STATUS_OK = 200;
inline constexpr DWORD HTTP_STATUS_PARTIAL_CONTENT = 206;

// The URL of a request for pszObject (canonical; "/" added in front when missing, "/" when
// empty) on server:port, https with INTERNET_FLAG_SECURE in dwFlags, else http.
std::string HttpRequestUrl(const std::string& strServer, INTERNET_PORT nPort, const char* pszObject,
                           DWORD dwFlags);

// An HTTP server (host and port) from which requests are opened. Each request gets a
// connection of its own when it is sent.
class CHttpConnection : public CInternetConnection {
public:
    // Raising pSessionAbort (may be null) ends every request of this connection as Abort does.
    // HTTPS requests check the server's certificate as tls says.
    CHttpConnection(std::string strAgent, std::string strServer, INTERNET_PORT nPort,
                    std::shared_ptr<const AbortSignal> pSessionAbort = nullptr, TlsOptions tls = {},
                    NetworkOptions net = {});
    ~CHttpConnection() override;

    // A request for pszObject (already canonical, starting with "/"). Not sent yet.
    // With INTERNET_FLAG_SECURE in dwFlags it goes over TLS (https) with the connection's
    // certificate checks. pszVersion "HTTP/1.1" (or null for the same); referer, context,
    // accept types and the other flags are accepted for the caller's bookkeeping: the client
    // adds no Referer and no Accept of its own beyond what AddRequestHeaders gives.
    std::unique_ptr<CHttpFile> OpenRequest(const char* pszVerb, const char* pszObject,
                                           const char* pszReferer = nullptr, DWORD dwContext = 1,
                                           const char** ppszAcceptTypes = nullptr,
                                           const char* pszVersion = nullptr, DWORD dwFlags = 0);

    void Close() override;
    void Abort() override;

private:
    friend class CHttpFile;
    void Register(CHttpFile* pFile);
    void Unregister(CHttpFile* pFile);

    std::string m_strAgent;
    std::string m_strServer;
    INTERNET_PORT m_nPort;
    std::shared_ptr<const AbortSignal> m_pSessionAbort;
    TlsOptions m_tls;
    NetworkOptions m_net;
    std::mutex m_lock; // guards m_files and m_fAborted
    std::vector<CHttpFile*> m_files;
    bool m_fAborted = false;
};

// One HTTP request and its response body, pulled by Read.
class CHttpFile : public CInternetFile {
public:
    ~CHttpFile() override;

    // Adds CRLF-terminated header lines. With HTTP_ADDREQ_FLAG_ADD_IF_NEW a line whose name
    // the request already carries is dropped. A line replaces the client's own header of the
    // same name (an Accept line replaces the client's default "Accept: */*").
    BOOL AddRequestHeaders(const char* pszHeaders, DWORD dwFlags = HTTP_ADDREQ_FLAG_ADD_IF_NEW);

    // Connects, sends the request and blocks until the final response's headers are in
    // (redirects followed, at most 10, also to other hosts; from http to https, never from
    // https to http). Throws CInternetException; a certificate that fails its checks or a
    // failed TLS handshake throws INET_ERROR_SECURE_FAILURE with the reason as its text.
    void SendRequest();

    // Sets the request going without waiting for anything: the first call prepares it and
    // begins to connect, each later one goes on as far as it can at once (sends the request
    // once the connection is up). SendRequest then waits for the rest, on any thread, the
    // limits counted from the first call. Throws CInternetException when the request was
    // aborted or the client fails; a failure of the transfer itself shows in SendRequest.
    void BeginRequest();

    // Does what BeginRequest's first call does that needs neither the network nor the request's
    // header lines: the client's handle with every option but the lines. No traffic; any
    // thread, once, before BeginRequest (which does it itself when it was not done).
    void PrepareRequest();

    // Before BeginRequest: hook runs once, on the thread that pumps the request, as soon as the
    // request's first connect (to the server, or to its proxy) has gone out: the connect call
    // returned, the connection may still be on its way up. It must return at once.
    void SetOnConnecting(std::function<void()> hook);

    // Before BeginRequest: the body is about this many bytes. A short body gets a smaller
    // receive buffer (fewer fresh pages to fault in, a working set that stays in the cache);
    // 0, the default, or a long body keeps the full one.
    void SetExpectedBodyLength(std::uint64_t qwBytes) { m_qwExpectedBody = qwBytes; }

    // Before BeginRequest or SendRequest: the request fails (INET_ERROR_TIMEOUT) when its final
    // headers are not in this long after SendRequest began, connecting included. 0, the default,
    // keeps the client's own limits (connect 30 s, headers 60 s). A shorter limit suits a request
    // whose answer is all headers, such as a HEAD. Set it before PrepareRequest.
    void SetResponseTimeout(std::chrono::milliseconds timeout) { m_responseTimeout = timeout; }

    // After SendRequest: the TLS protocol version ("TLSv1.3") and cipher suite of the
    // connection that carried the final response. FALSE when it was plain HTTP.
    BOOL QueryTlsInfo(std::string& strVersion, std::string& strCipher) const;

    // After SendRequest: the final response's status code.
    BOOL QueryInfoStatusCode(DWORD& dwStatus) const;

    // After SendRequest: the final response's Content-Length. Returns FALSE and leaves
    // the variable unchanged when the header is missing, is not a plain decimal number, or
    // appears twice with different values.
    BOOL QueryContentLength(std::uint64_t& qwLength) const;

    // After SendRequest: the digits of the final response's Content-Length when it is
    // 2^64 - 1 or more, too large for any file (the first 40, then "..."). FALSE when the
    // response has no such length.
    BOOL QueryContentLengthTooLarge(std::string& strDigits) const;

    // After SendRequest: the first byte of the final response's Content-Range
    // ("bytes FIRST-LAST/TOTAL"). FALSE when there is none or it has another form.
    BOOL QueryContentRangeStart(std::uint64_t& qwFirst) const;

    // After SendRequest: the TOTAL of the final response's Content-Range. FALSE when there is
    // no Content-Range of that form, or its total is "*".
    BOOL QueryContentRangeTotal(std::uint64_t& qwTotal) const;

    // After SendRequest: the address and port the final response came from ("127.0.0.1:8080",
    // "[::1]:80"); through a proxy, the proxy's. Empty when unknown.
    std::string GetRemoteAddress() const;

    // After SendRequest: SteadyNanoseconds() when the first request went out, its connection
    // up (and its TLS handshake done); 0 when none did.
    std::int64_t GetRequestSentTime() const;

    // After SendRequest: the final response's status line without its version: the code and
    // the reason as the server sent them ("503 Service Unavailable"), or the code alone.
    std::string GetStatusText() const;

    UINT Read(void* pBuffer, UINT nCount) override;
    UINT Discard(UINT nCount) override;
    size_t Buffered() const override;
    void Close() override;
    void Abort() override;

private:
    friend class CHttpConnection;
    struct Transfer;
    CHttpFile(CHttpConnection* pConnection, std::string strUrl, std::string strVerb,
              std::string strAgent, std::shared_ptr<const AbortSignal> pSessionAbort,
              TlsOptions tls, NetworkOptions net);
    // Read's and Discard's work: the bytes go to out, or nowhere when it is null.
    UINT take(char* out, UINT nCount);

    CHttpConnection* m_pConnection; // null once the connection is gone
    std::string m_strUrl;
    std::string m_strVerb;
    std::string m_strAgent;
    TlsOptions m_tls;
    NetworkOptions m_net;
    std::vector<std::string> m_headers;
    std::chrono::milliseconds m_responseTimeout{0}; // 0: the client's own limits
    std::uint64_t m_qwExpectedBody = 0;             // 0: not known
    std::unique_ptr<Transfer> m_transfer;
};
