// The display form of a URL on any bytes: a URL is either shown whole or as exactly
// URL_DISPLAY_MAX bytes made of its own head, "..." and its own tail from its last separator
// after the first byte.
#include "sitelist/SiteListFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program's URLs are C strings: the text ends at the first NUL.
    const auto* chars = reinterpret_cast<const char*>(data);
    const std::string_view url(chars, ::strnlen(chars, size));
    const std::string shown = AbbreviateUrl(url);
    if (shown == url)
        return 0;
    if (url.size() <= URL_DISPLAY_MAX || shown.size() != URL_DISPLAY_MAX)
        std::abort();
    const std::size_t sep = url.find_last_of("/\\");
    if (sep == std::string_view::npos || sep == 0)
        std::abort();
    const std::string_view tail = url.substr(sep);
    const std::size_t nHead = URL_DISPLAY_MAX - 3 - tail.size();
    if (shown.compare(0, nHead, url.substr(0, nHead)) != 0 || shown.compare(nHead, 3, "...") != 0 ||
        shown.compare(nHead + 3, tail.size(), tail) != 0)
        std::abort();
    return 0;
}
