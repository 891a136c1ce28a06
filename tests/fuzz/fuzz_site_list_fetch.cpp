// The site-list fetch's loop (CopySiteListBody) on any body, cut into any reads and ended in any
// way: with or without a length (right, short, long, or over the bound), by its end or by a
// failure, or never. Whatever comes, the list is taken whole exactly when it is (its end
// reached without failure, its length met, within 1 MiB and 10,000 sites), what is written is
// the body's start and never more than 1 MiB, a failure of the transfer is never taken for an
// end, and nothing is read after the end or past a length over the bound.
//
// Input: flags, a length delta, a repeat count, eight read lengths, then the body.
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

constexpr std::size_t HEADER = 11; // flags, delta, repeat, eight read lengths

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= HEADER)
        return 0;
    const std::uint8_t flags = data[0], delta = data[1];
    Transfer t;
    t.body = std::string_view(reinterpret_cast<const char*>(data + HEADER), size - HEADER);
    t.fEndless = flags & 4;
    t.fFails = (flags & 2) && !t.fEndless;
    t.qwSize = t.body.size() * (1u + data[2] * 16u); // up to 4081 copies
    t.pReads = data + 3;
    std::optional<std::uint64_t> qwLength;
    if (flags & 1) {
        const std::uint64_t qwBase = t.fEndless ? SITE_LIST_MAX_BYTES : t.qwSize;
        switch ((flags >> 3) & 3) {
        case 0:
            qwLength = qwBase;
            break;
        case 1:
            qwLength = qwBase - std::min<std::uint64_t>(delta, qwBase);
            break;
        case 2:
            qwLength = qwBase + delta;
            break;
        default:
            qwLength = SITE_LIST_MAX_BYTES + 1 + delta * 4096u;
            break;
        }
    }

    std::string written;
    std::string cause;
    bool fThrew = false;
    try {
        cause = CopySiteListBody(
            std::ref(t), qwLength, [&](const char* p, std::size_t n) { written.append(p, n); });
    } catch (const CInternetException&) {
        fThrew = true;
    }
    check(!fThrew || t.fFails);
    check(written.size() <= SITE_LIST_MAX_BYTES);
    for (std::size_t i = 0; i < written.size(); ++i)
        check(written[i] == t.body[i % t.body.size()]);
    if (qwLength && *qwLength > SITE_LIST_MAX_BYTES)
        check(t.nReads == 0 && !fThrew && !cause.empty());

    const bool fWhole = !fThrew && cause.empty();
    bool fShouldBeWhole = !t.fEndless && !t.fFails && t.qwSize <= SITE_LIST_MAX_BYTES &&
                          (!qwLength || *qwLength == t.qwSize);
    if (fShouldBeWhole) {
        std::string stream;
        for (std::uint64_t i = 0; i < t.qwSize; i += t.body.size())
            stream += t.body;
        fShouldBeWhole = sitesIn(stream) <= SITE_LIST_MAX_SITES;
        if (fWhole)
            check(written == stream);
    }
    check(fWhole == fShouldBeWhole);
    return 0;
}
