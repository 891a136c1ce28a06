#include "platform/base/SafeText.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 character at p[0..n), or 0 when there is none there; then
// *pInvalid is the length of the maximal invalid part to replace (at least 1).
std::size_t characterLength(const unsigned char* p, std::size_t n, std::size_t* pInvalid) {
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    std::size_t nLength = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        nLength = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        nLength = 3;
        if (b == 0xE0)
            lo = 0xA0; // no overlong form
        else if (b == 0xED)
            hi = 0x9F; // no surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        nLength = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        *pInvalid = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < nLength && i < n; ++i) {
        const unsigned char c = p[i];
        const unsigned char cLo = i == 1 ? lo : 0x80;
        const unsigned char cHi = i == 1 ? hi : 0xBF;
        if (c < cLo || c > cHi)
            break;
    }
    if (i == nLength)
        return nLength;
    *pInvalid = i;
    return 0;
}

void appendHex(std::string& out, unsigned char c) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out += "\\x";
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0x0F];
}

// Walks text one character (or invalid part) at a time; each is appended to out by fAppend
// (true for a safe rendering, false for UTF-8 repair alone). Stops before the piece that would
// take out past nMaxBytes and returns the offset in text where it stopped.
std::size_t render(std::string_view text, bool fSafe, std::size_t nMaxBytes, std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t at = 0;
    std::string piece;
    while (at < text.size()) {
        piece.clear();
        std::size_t nInvalid = 0;
        const std::size_t n = characterLength(p + at, text.size() - at, &nInvalid);
        const unsigned char b = p[at];
        if (n == 0) {
            piece = REPLACEMENT;
        } else if (fSafe && n == 1 && (b < 0x20 || b == 0x7F)) {
            appendHex(piece, b);
        } else if (fSafe && n == 2 && b == 0xC2 && p[at + 1] < 0xA0) {
            appendHex(piece, b); // U+0080 to U+009F: 8-bit terminal controls
            appendHex(piece, p[at + 1]);
        } else {
            piece.assign(text.substr(at, n));
        }
        if (out.size() + piece.size() > nMaxBytes)
            return at;
        out += piece;
        at += n != 0 ? n : nInvalid;
    }
    return at;
}

} // namespace

std::string SafeText(std::string_view text, std::size_t nMaxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), nMaxBytes) + 16);
    const std::size_t at = render(text, true, nMaxBytes, out);
    if (at < text.size())
        out += " [... " + std::to_string(text.size() - at) + " bytes cut]";
    return out;
}

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    render(text, false, SIZE_MAX, out);
    return out;
}
