// The password mask on text the splitter may refuse. Any text masked twice is masked once. A
// URL made of the input's pieces, scheme:[slashes]user:password@host[path], whose pieces read
// one way only, comes out as scheme:[slashes]user:****@host, alone and inside a message.
#include "platform/inet/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view DELIMITERS = "/\\?#";

bool hasAny(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

bool hasBlankOrControl(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return true;
    return false;
}

// Whether the pieces read as a user name and a password only. Not so: a user name with a colon
// or a delimiter; a host with an "@" or a delimiter; a path that does not begin with a
// delimiter; a password whose "@" has a delimiter after it (the host is then the text after
// that "@"); a user name and a password that read as a host and a port up to the password's
// first delimiter ("h:80/x@y"), or a bracketed host ("[::1]:80/x@y").
bool readsOneWay(std::string_view user, std::string_view password, std::string_view host,
                 std::string_view path) {
    if (hasAny(user, DELIMITERS) || hasAny(user, ":") || hasAny(host, DELIMITERS) ||
        hasAny(host, "@") || (!path.empty() && !hasAny(path.substr(0, 1), DELIMITERS)))
        return false;
    const size_t at = password.find('@');
    if (at != std::string_view::npos && hasAny(password.substr(at), DELIMITERS))
        return false;
    const size_t delimiter = password.find_first_of(DELIMITERS);
    if (delimiter == std::string_view::npos || hasAny(user, "@") ||
        hasAny(password.substr(0, delimiter), "@"))
        return true;
    const std::string_view port = password.substr(0, delimiter);
    const bool fPortLike =
        port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos;
    return !fPortLike && (user.empty() || user[0] != '[');
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string once = MaskUrlPassword(raw);
    const std::string inText = MaskUrlPasswordsInText(raw);
    if (MaskUrlPassword(once) != once || MaskUrlPasswordsInText(inText) != inText)
        std::abort();
    if (raw.find('@') == std::string::npos && (once != raw || inText != raw))
        std::abort(); // no "@", no password

    FuzzedDataProvider in(data, size);
    static constexpr const char* SCHEMES[] = {"http", "ftp", "HTTPS", "a+b.c-1"};
    static constexpr const char* SLASHES[] = {"", "/", "//", "\\\\", "///"};
    const std::string scheme = in.PickValueInArray(SCHEMES);
    const std::string slashes = in.PickValueInArray(SLASHES);
    const std::string user = in.ConsumeRandomLengthString(24);
    const std::string password = in.ConsumeRandomLengthString(24);
    const std::string host = in.ConsumeRandomLengthString(24);
    const std::string path = in.ConsumeRemainingBytesAsString();
    if (!readsOneWay(user, password, host, path))
        return 0;
    const std::string url = scheme + ":" + slashes + user + ":" + password + "@" + host + path;
    const std::string masked = scheme + ":" + slashes + user + ":****@" + host;
    if (!startsWith(MaskUrlPassword(url), masked))
        std::abort();
    // In a message a URL ends at a blank: only pieces without one stay whole there.
    if (hasBlankOrControl(user) || hasBlankOrControl(password) || hasBlankOrControl(host))
        return 0;
    if (!startsWith(MaskUrlPasswordsInText("failed: " + url + " (x)"), "failed: " + masked))
        std::abort();
    return 0;
}
