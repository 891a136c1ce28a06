/*
 * Turns a caught CInternetException into one sentence for a person, with the wording chosen by its
 * error code. Where the exception's text is already a full sentence it passes through unchanged;
 * elsewhere a lead-in names the server or the kind of failure.
 */
#include "platform/inet/InternetException.h"

#include <strings.h>

namespace {

// Case-insensitive search. Adding n to i, rather than subtracting n from the size, keeps the
// unsigned arithmetic from wrapping when text is shorter than the word.
bool mentions(const std::string& text, const char* pszWord) {
    const size_t n = std::char_traits<char>::length(pszWord);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (::strncasecmp(text.c_str() + i, pszWord, n) == 0)
            return true;
    return false;
}

} // namespace

std::string HostAndPort(const std::string& strHost, unsigned nPort) {
    // A colon marks an IPv6 literal, so strHost must come without brackets: "fe80::1" with port 21
    // gives "[fe80::1]:21".
    const std::string host = strHost.find(':') != std::string::npos ? "[" + strHost + "]" : strHost;
    return host + ":" + std::to_string(nPort);
}

std::string ProbeCause(const CInternetException& e, const std::string& strServer,
                       INTERNET_PORT nPort) {
    const std::string& text = e.GetErrorText();
    const std::string where = HostAndPort(strServer, nPort);
    switch (e.GetErrorCode()) {
    case INET_ERROR_NAME_NOT_RESOLVED:
        return "could not resolve host " + strServer;
    // These failures happened at the proxy or the FTP data port, so adding the probed server's
    // address would point at the wrong end.
    case INET_ERROR_PROXY_NAME_NOT_RESOLVED:
    case INET_ERROR_PROXY_CANNOT_CONNECT:
    case INET_ERROR_PROXY_REFUSED:
    case INET_ERROR_DATA_CANNOT_CONNECT:
        return text;
    case INET_ERROR_CANNOT_CONNECT:
        // A refused connection says so; anything else (unreachable, a greeting that turns the
        // client away) gives its own words.
        if (mentions(text, "refused"))
            return "connection refused by " + where;
        return "could not connect to " + where + ": " + text;
    case INET_ERROR_TIMEOUT:
        return "no answer in time from " + where + ": " + text;
    case INET_ERROR_CONNECTION_ABORTED:
    case INET_ERROR_CONNECTION_RESET:
        return "the connection to " + where + " broke off: " + text;
    case INET_ERROR_LOGIN_FAILURE:
        return "the log-on was refused: " + text;
    case INET_ERROR_FTP_COMMAND:
        return "the server refused a command: " + text;
    case INET_ERROR_BAD_RESPONSE:
        return "the server's answer could not be read: " + text;
    case INET_ERROR_TOO_MANY_REDIRECTS:
        return "too many redirects: " + text;
    case INET_ERROR_OPERATION_CANCELLED:
        return "stopped";
    default:
        return text;
    }
}
