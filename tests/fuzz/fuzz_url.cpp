// The URL splitter and the password mask on any bytes: no crash, no read past the input, a
// consistent split, and a mask that hides every password the splitter finds.
#include "platform/inet/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program's URLs are C strings: the text ends at the first NUL.
    const auto* chars = reinterpret_cast<const char*>(data);
    const std::string text(chars, ::strnlen(chars, size));
    UrlParts parts;
    if (!ParseUrl(text.c_str(), parts)) {
        if (!parts.strServer.empty() || !parts.strObject.empty() || parts.nPort != 0)
            std::abort(); // a rejected URL leaves the parts empty
        return 0;
    }
    if (parts.dwServiceType == INTERNET_SERVICE_UNKNOWN)
        std::abort();
    for (char c : parts.strObject) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F)
            std::abort(); // the canonical form escapes these
    }
    if (!parts.strPassword.empty()) {
        UrlParts masked;
        if (!ParseUrl(MaskUrlPassword(text).c_str(), masked) || masked.strPassword != "****" ||
            masked.strServer != parts.strServer || masked.strUser != parts.strUser)
            std::abort();
    }
    return 0;
}
