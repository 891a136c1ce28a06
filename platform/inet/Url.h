#pragma once
#include "platform/base/Types.h"

#include <string>
#include <string_view>

// Service types the URL splitter reports. FTP and HTTP are the two the program tests;
// every other recognised scheme has a value of its own so callers can refuse it.
inline constexpr DWORD INTERNET_SERVICE_UNKNOWN = 0;
inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_SERVICE_GOPHER = 2;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr DWORD INTERNET_SERVICE_HTTPS = 4;
inline constexpr DWORD INTERNET_SERVICE_FILE = 5;
inline constexpr DWORD INTERNET_SERVICE_MAILTO = 6;
inline constexpr DWORD INTERNET_SERVICE_NEWS = 7;
inline constexpr DWORD INTERNET_SERVICE_TELNET = 8;
inline constexpr DWORD INTERNET_SERVICE_OTHER = 9; // a scheme:// the client does not know

inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// The pieces of a URL, in the order the program declares them.
struct UrlParts {
    DWORD dwServiceType = INTERNET_SERVICE_UNKNOWN;
    std::string strServer;   // host name; an IPv6 literal without its brackets
    std::string strObject;   // path and query, canonical form, "/" when the URL has none
    INTERNET_PORT nPort = 0; // the URL's own or the scheme's default
    std::string strUser;     // decoded; empty when the URL has none
    std::string strPassword; // decoded; empty when the URL has none
};

// Canonicalises a URL (characters outside the URL alphabet escaped as %XX, "." and ".."
// path segments resolved, backslashes in the path turned into "/") and splits it.
// Returns FALSE, with `parts` cleared, for text that is not "scheme:" followed by a valid
// authority: no scheme, a bad port, a port of 0 or above 65535, or control characters.
// A URL with an empty host still splits (the caller checks strServer).
BOOL ParseUrl(const char* pszUrl, UrlParts& parts);

// Undoes %XX escapes; text that is not an escape stays as it is.
std::string PercentDecode(std::string_view text);

// The URL as typed with its password, if any, replaced by "****", for showing to a person or
// writing into a report. The password is found by a rule on the text alone, whatever ParseUrl
// makes of it (an unencoded "/", "?" or "#" in the password, a URL without the two slashes):
// after the scheme's colon and any slashes, the user name runs up to the first ":" (and holds
// no "/", "\", "?" or "#"), the password from there to the last "@" before the host, the host
// being what follows an "@" up to the next "/", "\", "?", "#" or the end. Text that reads as a
// host with a port ("h:8080/a@b", "[::1]:80/a@b") has no password: its "@" is in the path. An
// empty password is masked too. URLs further on in the text (in a query) are masked as
// MaskUrlPasswordsInText does.
std::string MaskUrlPassword(const std::string& url);

// Text (an error message, a server's reply) with the password of every URL in it masked as
// MaskUrlPassword does; a URL in text begins with its scheme and ends before a blank or a
// control character. Text without a URL comes back as it is.
std::string MaskUrlPasswordsInText(std::string_view text);
