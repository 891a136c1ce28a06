// Server text made safe, on any bytes: the result is valid UTF-8 without a control character,
// no longer than the limit and the cut mark, and text that needs nothing comes out unchanged.
#include "platform/base/SafeText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Valid UTF-8 without C0, DEL or C1 controls; checked apart from the code under test.
bool isSafe(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                return false;
            ++i;
            continue;
        }
        size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        std::uint32_t cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0)
            return false;
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t limit = size == 0 ? 0 : data[0] % 64;
    const std::string safe = SafeText(text, limit);
    if (!isSafe(safe) || safe.size() > limit + 32)
        std::abort();
    const std::string whole = SafeText(text, SIZE_MAX);
    if (!isSafe(whole))
        std::abort();
    if (isSafe(std::string(text)) && whole != text)
        std::abort();
    return 0;
}
