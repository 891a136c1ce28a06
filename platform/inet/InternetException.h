#pragma once
#include "platform/base/Types.h"

#include <exception>
#include <string>

// Error codes carried by CInternetException. Values are the client's own.
enum : DWORD {
    INET_ERROR_GENERIC = 1, // anything not listed below
    INET_ERROR_TIMEOUT = 2, // connect, reply or data stalled past its limit
    INET_ERROR_NAME_NOT_RESOLVED = 3,
    INET_ERROR_CANNOT_CONNECT = 4, // refused, unreachable
    INET_ERROR_CONNECTION_ABORTED = 5,
    INET_ERROR_CONNECTION_RESET = 6,
    INET_ERROR_OPERATION_CANCELLED = 7, // Abort() was called
    INET_ERROR_INVALID_URL = 8,
    INET_ERROR_UNSUPPORTED_SCHEME = 9,
    INET_ERROR_BAD_RESPONSE = 10, // the server's answer could not be understood
    INET_ERROR_LOGIN_FAILURE = 11,
    INET_ERROR_FTP_COMMAND = 12, // the FTP server refused a command
    INET_ERROR_TOO_MANY_REDIRECTS = 13,
    // The server's certificate failed verification, or the TLS handshake failed; the text
    // says which ("certificate has expired", "TLS handshake failed: ...").
    INET_ERROR_SECURE_FAILURE = 14,
    INET_ERROR_INSECURE_REDIRECT = 15, // a redirect from https to plain http, refused
    // An FTP data connection could not be made (refused, unreachable, timed out). The text is
    // the whole sentence and names the data port: "the data connection to 127.0.0.1:40001 was
    // refused".
    INET_ERROR_DATA_CANNOT_CONNECT = 16,
    // The HTTP proxy: its name did not resolve, or it could not be reached. The text is the
    // whole sentence ("the proxy 127.0.0.1:1 refused the connection").
    INET_ERROR_PROXY_NAME_NOT_RESOLVED = 20,
    INET_ERROR_PROXY_CANNOT_CONNECT = 21,
    // The HTTP proxy answered CONNECT, the tunnel to an https server, with a refusal (403,
    // 407, ...); the text is the whole sentence and names the proxy.
    INET_ERROR_PROXY_REFUSED = 22,
};

// A failure of the internet client: a code from the list above and a text a person can read
// (for FTP, the server's reply). Thrown by value; whoever catches it owns it.
class CInternetException : public std::exception {
public:
    // strReply: the server's reply that the failure is, when it is one (FTP: the line that
    // ended it, "530 Login incorrect."); empty otherwise.
    CInternetException(DWORD dwError, std::string text, std::string strReply = {})
        : m_dwError(dwError), m_strText(std::move(text)), m_strReply(std::move(strReply)) {}
    const char* what() const noexcept override { return m_strText.c_str(); }
    DWORD GetErrorCode() const noexcept { return m_dwError; }
    const std::string& GetErrorText() const noexcept { return m_strText; }
    const std::string& GetServerReply() const noexcept { return m_strReply; }

private:
    DWORD m_dwError;
    std::string m_strText;
    std::string m_strReply;
};

// Why a probe failed, as a person reads it, from the failure's code and text: "could not
// resolve host nonexistent.invalid", "connection refused by 127.0.0.1:9", "the proxy
// 127.0.0.1:1 refused the connection". strServer and nPort are the server the probe asked.
// Server text in it (an FTP reply) comes as sent: make it safe before showing it.
std::string ProbeCause(const CInternetException& e, const std::string& strServer,
                       INTERNET_PORT nPort);

// "host:port", with an IPv6 literal in brackets: "[::1]:8080".
std::string HostAndPort(const std::string& strHost, unsigned nPort);
