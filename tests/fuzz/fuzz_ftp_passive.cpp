// The passive-reply readers (229 and 227) on any bytes: a port they give is not 0 and its
// numbers stand in the text, and a line break after the text changes nothing.
#include "platform/inet/FtpText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void checkStands(std::string_view text, unsigned value) {
    if (text.find(std::to_string(value)) == std::string_view::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string longer = std::string(text) + "\n";
    for (auto parse : {&ParseEpsvPort, &ParsePasvPort}) {
        INTERNET_PORT port = 0, again = 0;
        const bool ok = parse(text, port);
        if (parse(longer, again) != ok || again != port || (ok && port == 0))
            std::abort();
        if (!ok)
            continue;
        if (parse == &ParseEpsvPort) {
            checkStands(text, port);
        } else {
            checkStands(text, port / 256);
            checkStands(text, port % 256);
        }
    }
    return 0;
}
