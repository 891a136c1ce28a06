// The site-list fetch's loop (CopySiteListBody) on any body, cut into any reads and ended in any
// way: with or without a length (right, short, long, or over the bound), by its end or by a
// failure, or never. Whatever comes, the list is taken whole exactly when it is (its end
// reached without failure, its length met, within its bounds of bytes and sites), what is
// written is the body's start and never more than the bound, a failure of the transfer is
// never taken for an end, and nothing is read after the end or past a length over the bound.
// The bounds are small ones the input chooses, so that every run is quick.
//
// Input: flags, a length delta, a repeat count, the two bounds, eight read lengths, then the
// body.
#include "platform/inet/InternetException.h"
#include "sitelist/SiteListFetch.h"
#include "sitelist/SiteListFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t HEADER = 13; // flags, delta, repeat, two bounds, eight read lengths

void check(bool fHolds) {
    if (!fHolds)
        std::abort();
}

// The body's bytes, repeated, in reads of the lengths given in turn; then the end, a failure,
// or (endless) no end at all.
struct Transfer {
    std::string_view body;
    std::uint64_t qwSize = 0; // bytes before the end; unused when endless
    bool fEndless = false;
    bool fFails = false;
    const std::uint8_t* pReads = nullptr;
    std::uint64_t qwPos = 0;
    std::size_t nReads = 0;
    bool fEnded = false;

    UINT operator()(char* pBuffer, UINT nCount) {
        check(!fEnded && nCount > 0);
        const std::uint64_t qwLeft = fEndless ? UINT64_MAX : qwSize - qwPos;
        if (qwLeft == 0) {
            fEnded = true;
            if (fFails)
                throw CInternetException(INET_ERROR_CONNECTION_RESET, "reset");
            return 0;
        }
        const std::uint8_t b = pReads[nReads++ % 8];
        const std::uint64_t qwWant = b < 32 ? b + 1u : b * 8u; // 1 to 32, or 256 to 2040
        const UINT n = static_cast<UINT>(std::min<std::uint64_t>({qwWant, nCount, qwLeft}));
        for (UINT i = 0; i < n; ++i)
            pBuffer[i] = body[(qwPos + i) % body.size()];
        qwPos += n;
        return n;
    }
};

// Sites the whole stream gives when split at once.
std::size_t sitesIn(const std::string& stream) {
    std::size_t nSites = 0;
    SiteLineSplitter lines(
        [&](std::string_view line) { nSites += ParseSiteEntry(line) != nullptr; });
    lines.Feed(stream);
    return nSites;
}

// The Content-Length the flags choose: none, right (qwSize), short or long by delta, or over
// the bound.
std::optional<std::uint64_t> lengthOf(std::uint8_t flags, std::uint8_t delta, std::uint64_t qwSize,
                                      const SiteListBounds& bounds) {
    if (!(flags & 1))
        return std::nullopt;
    switch ((flags >> 3) & 3) {
    case 0:
        return qwSize;
    case 1:
        return qwSize - std::min<std::uint64_t>(delta, qwSize);
    case 2:
        return qwSize + delta;
    default:
        return bounds.qwMaxBytes + 1 + delta * 16u;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= HEADER)
        return 0;
    const std::uint8_t flags = data[0], delta = data[1];
    const SiteListBounds bounds{16u + data[3] * 16u, data[4] % 64u}; // to 4096 bytes, 63 sites
    Transfer t;
    t.body = std::string_view(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
    t.fEndless = flags & 4;
    t.fFails = (flags & 2) && !t.fEndless;
    t.qwSize = t.body.size() * (1u + data[2] % 64u); // up to 64 copies
    t.pReads = data + 5;
    const std::optional<std::uint64_t> qwLength =
        lengthOf(flags, delta, t.fEndless ? bounds.qwMaxBytes : t.qwSize, bounds);

    std::string written;
    std::string cause;
    bool fThrew = false;
    try {
        cause = CopySiteListBody(
            std::ref(t), qwLength, [&](const char* p, std::size_t n) { written.append(p, n); },
            bounds);
    } catch (const CInternetException&) {
        fThrew = true;
    }
    check(!fThrew || t.fFails);
    check(written.size() <= bounds.qwMaxBytes);
    for (std::size_t i = 0; i < written.size(); ++i)
        check(written[i] == t.body[i % t.body.size()]);
    if (qwLength && *qwLength > bounds.qwMaxBytes)
        check(t.nReads == 0 && !fThrew && !cause.empty());

    const bool fWhole = !fThrew && cause.empty();
    bool fShouldBeWhole = !t.fEndless && !t.fFails && t.qwSize <= bounds.qwMaxBytes &&
                          (!qwLength || *qwLength == t.qwSize);
    if (fShouldBeWhole) {
        std::string stream;
        for (std::uint64_t i = 0; i < t.qwSize; i += t.body.size())
            stream += t.body;
        fShouldBeWhole = sitesIn(stream) <= bounds.nMaxSites;
        if (fWhole)
            check(written == stream);
    }
    check(fWhole == fShouldBeWhole);
    return 0;
}
