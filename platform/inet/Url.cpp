#include "platform/inet/Url.h"

#include "platform/base/Decimal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

struct Scheme {
    std::string_view name;
    DWORD dwServiceType;
    INTERNET_PORT nDefaultPort;
    bool fHierarchical; // "//authority" follows the colon
};

constexpr std::array<Scheme, 8> SCHEMES{{
    {"ftp", INTERNET_SERVICE_FTP, INTERNET_DEFAULT_FTP_PORT, true},
    {"gopher", INTERNET_SERVICE_GOPHER, 70, true},
    {"http", INTERNET_SERVICE_HTTP, INTERNET_DEFAULT_HTTP_PORT, true},
    {"https", INTERNET_SERVICE_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true},
    {"file", INTERNET_SERVICE_FILE, 0, true},
    {"mailto", INTERNET_SERVICE_MAILTO, 0, false},
    {"news", INTERNET_SERVICE_NEWS, 0, false},
    {"telnet", INTERNET_SERVICE_TELNET, 23, true},
}};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isEscape(std::string_view s, size_t i) {
    return i + 2 < s.size() && s[i] == '%' && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0;
}

} // namespace

std::string PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isEscape(s, i)) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

// Escapes what may not stand in a URL path or query as %XX; keeps existing escapes.
std::string escapeUnsafe(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' ||
                            c == '`' || c == '{' || c == '}' || c == '|' || c == '^' ||
                            (c == '%' && !isEscape(s, i));
        if (unsafe) {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Resolves "." and ".." segments of an absolute path; never climbs above the root.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t pos = 1; // path starts with '/'
    bool trailingSlash = false;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string_view::npos)
            next = path.size();
        const std::string_view segment = path.substr(pos, next - pos);
        const bool last = next == path.size();
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
            trailingSlash = last;
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& segment : segments) {
        out += '/';
        out += segment;
    }
    if (out.empty() || trailingSlash)
        out += '/';
    return out;
}

bool parsePort(std::string_view text, INTERNET_PORT& nPort) {
    std::uint64_t value = 0;
    if (text.size() > 5 || !ParseDecimal(text, value) || value == 0 || value > 65535)
        return false;
    nPort = static_cast<INTERNET_PORT>(value);
    return true;
}

// Removes leading and trailing blanks: they are not part of a URL (a site list may put a space
// after its comma). False when any other control character is in it: then it is no URL at all.
bool trimUrl(std::string_view& url) {
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t'))
        url.remove_prefix(1);
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t'))
        url.remove_suffix(1);
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// The scheme before url's first colon, lower-cased, and that colon's position; false when the
// text does not begin with a scheme and a colon.
bool readScheme(std::string_view url, std::string& scheme, size_t& colon) {
    colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(url[0])))
        return false;
    for (char c : url.substr(0, colon)) {
        const auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.')
            return false;
        scheme += static_cast<char>(std::tolower(u));
    }
    return true;
}

const Scheme* findScheme(std::string_view name) {
    for (const auto& s : SCHEMES)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Where the authority lies when two slashes (either kind) follow the colon at `colon`: from
// after them up to the first "/", "\", "?" or "#", or the end. False without the two slashes.
bool findAuthority(std::string_view url, size_t colon, size_t& begin, size_t& end) {
    const auto isSlash = [](char c) { return c == '/' || c == '\\'; };
    if (url.size() < colon + 3 || !isSlash(url[colon + 1]) || !isSlash(url[colon + 2]))
        return false;
    begin = colon + 3;
    end = std::min(url.find_first_of("/\\?#", begin), url.size());
    return true;
}

// The user information of an authority: everything before its last "@" (at; npos when there
// is none); the password follows its first ":" (sep; npos when there is none).
struct UserInfo {
    size_t at = std::string_view::npos;
    size_t sep = std::string_view::npos;
};

UserInfo findUserInfo(std::string_view authority) {
    UserInfo info;
    info.at = authority.rfind('@');
    if (info.at != std::string_view::npos)
        info.sep = authority.substr(0, info.at).find(':');
    return info;
}

// Splits an authority into user, password, host and port (kept when the authority names
// none); false for a bracket that is not closed, characters no host has, or a bad port.
bool splitAuthority(std::string_view authority, UrlParts& parts) {
    if (const UserInfo info = findUserInfo(authority); info.at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, info.at);
        parts.strUser = PercentDecode(userinfo.substr(0, info.sep));
        if (info.sep != std::string_view::npos)
            parts.strPassword = PercentDecode(userinfo.substr(info.sep + 1));
        authority.remove_prefix(info.at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return false;
            port = after.substr(1);
        }
    } else if (const size_t sep = authority.rfind(':'); sep != std::string_view::npos) {
        host = authority.substr(0, sep);
        port = authority.substr(sep + 1);
    }
    for (char c : host)
        if (c == ' ' || c == '\t' || c == '[' || c == ']' || c == '@')
            return false;
    if (!port.empty() && !parsePort(port, parts.nPort))
        return false;
    parts.strServer = std::string(host);
    return true;
}

// The object of what follows the authority: path and query in canonical form, "/" for an
// empty path; the fragment never reaches the server.
std::string canonicalObject(std::string_view tail) {
    tail = tail.substr(0, tail.find('#'));
    const size_t query = tail.find('?');
    std::string path(tail.substr(0, query));
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty())
        path.push_back('/');
    std::string object = removeDotSegments(escapeUnsafe(path));
    if (query != std::string_view::npos)
        object += escapeUnsafe(tail.substr(query));
    return object;
}

bool splitUrl(std::string_view url, UrlParts& parts) {
    std::string scheme;
    size_t colon = 0;
    if (!trimUrl(url) || !readScheme(url, scheme, colon))
        return false;
    const Scheme* pKnown = findScheme(scheme);
    size_t begin = 0;
    size_t end = 0;
    if (!findAuthority(url, colon, begin, end)) {
        // Only a scheme without an authority ("mailto:", "news:") may stand so.
        if (pKnown == nullptr || pKnown->fHierarchical)
            return false;
        parts.dwServiceType = pKnown->dwServiceType;
        parts.strObject = escapeUnsafe(url.substr(colon + 1));
        return true;
    }
    parts.dwServiceType = pKnown != nullptr ? pKnown->dwServiceType : INTERNET_SERVICE_OTHER;
    parts.nPort = pKnown != nullptr ? pKnown->nDefaultPort : 0;
    if (!splitAuthority(url.substr(begin, end - begin), parts))
        return false;
    parts.strObject = canonicalObject(url.substr(end));
    return true;
}

} // namespace

BOOL ParseUrl(const char* pszUrl, UrlParts& parts) {
    parts = UrlParts{};
    if (pszUrl != nullptr && splitUrl(pszUrl, parts))
        return TRUE;
    parts = UrlParts{};
    return FALSE;
}

namespace {

bool isDelimiter(char c) {
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool isSchemeChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

bool isBlankOrControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

// Whether text without an "@" is a host with an optional port: "h", "h:", "h:8080", "[::1]",
// "[::1]:80". A single colon followed by anything but a port is a user name and a password.
bool isHostAndPort(std::string_view text) {
    INTERNET_PORT nPort = 0;
    const auto isPort = [&](std::string_view port) {
        return port.empty() || parsePort(port, nPort);
    };
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string_view after = text.substr(close + 1);
        return after.empty() || (after[0] == ':' && isPort(after.substr(1)));
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return true;
    return text.find(':', colon + 1) == std::string_view::npos && isPort(text.substr(colon + 1));
}

// What the rule of MaskUrlPassword finds in the URL whose scheme ends with the colon at `colon`:
// the password, if any, as [begin, end), end at the "@" before the host; and where a further URL
// may begin: after the host, at the last colon of a host and port, or else after the colon. A
// URL further on never masks text that what was found here depends on.
struct PasswordRun {
    bool fFound = false;
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
};

PasswordRun findPassword(std::string_view url, size_t colon) {
    PasswordRun run;
    run.next = colon + 1;
    size_t pos = colon + 1;
    while (pos < url.size() && (url[pos] == '/' || url[pos] == '\\'))
        ++pos;
    const std::string_view rest = url.substr(pos);
    const size_t firstEnd = std::find_if(rest.begin(), rest.end(), isDelimiter) - rest.begin();
    const std::string_view first = rest.substr(0, firstEnd);
    if (first.find('@') == std::string_view::npos && isHostAndPort(first)) {
        // A further URL may begin at the host's last colon ("Location:http://..."), no sooner.
        const size_t lastColon = first.rfind(':');
        run.next = pos + (lastColon == std::string_view::npos ? firstEnd : lastColon);
        return run;
    }
    const size_t sep = first.find(':'); // the user name holds no delimiter
    const size_t at = sep == std::string_view::npos ? sep : rest.find('@', sep + 1);
    if (at == std::string_view::npos)
        return run;
    const size_t hostEnd =
        std::find_if(rest.begin() + static_cast<std::ptrdiff_t>(at), rest.end(), isDelimiter) -
        rest.begin();
    run.fFound = true;
    run.begin = pos + sep + 1;
    run.end = pos + rest.substr(0, hostEnd).rfind('@');
    run.next = pos + hostEnd;
    return run;
}

// text with the password of every URL in it masked. The URL whose scheme ends with the colon
// at `whole` (npos: none) runs to the end of text; every other one begins with a scheme and
// ends before a blank or a control character.
std::string maskUrls(std::string_view text, size_t whole) {
    std::string out;
    size_t done = 0;   // text before this is in out
    size_t urlEnd = 0; // where the URL around text[i] would end
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ':')
            continue;
        if (i != whole) {
            size_t scheme = i;
            while (scheme > 0 && isSchemeChar(text[scheme - 1]))
                --scheme;
            if (scheme == i || !std::isalpha(static_cast<unsigned char>(text[scheme])))
                continue;
            if (urlEnd <= i)
                urlEnd = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                                      isBlankOrControl) -
                         text.begin();
        }
        const PasswordRun run = findPassword(text.substr(0, i == whole ? text.size() : urlEnd), i);
        if (run.fFound) {
            out.append(text.substr(done, run.begin - done));
            out += "****";
            done = run.end;
        }
        i = run.next - 1;
    }
    out.append(text.substr(done));
    return out;
}

} // namespace

std::string MaskUrlPasswordsInText(std::string_view text) {
    return maskUrls(text, std::string_view::npos);
}

std::string MaskUrlPassword(const std::string& url) {
    // The URL as typed runs to the end of the text, blanks and all: its password may hold any
    // character. Its path and query may hold further URLs.
    const size_t scheme = url.find_first_not_of(" \t");
    const size_t colon = url.find(':', scheme == std::string::npos ? url.size() : scheme);
    const bool fScheme =
        colon != std::string::npos && colon != scheme &&
        std::isalpha(static_cast<unsigned char>(url[scheme])) &&
        std::all_of(url.begin() + static_cast<std::ptrdiff_t>(scheme),
                    url.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar);
    return maskUrls(url, fScheme ? colon : std::string::npos);
}
