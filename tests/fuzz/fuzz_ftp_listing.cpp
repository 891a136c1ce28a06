// The size probe's and the find's readings of a directory listing, on any bytes: the first
// input byte chooses how much of the rest is the file name, the remainder is the listing.
#include "engine/FtpDownloader.h"
#include "platform/inet/FtpText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 32, size - 1);
    const std::string_view name(reinterpret_cast<const char*>(data + 1), nameLength);
    const std::string_view listing(reinterpret_cast<const char*>(data + 1 + nameLength),
                                   size - 1 - nameLength);
    const std::string_view probed = listing.substr(0, FTP_LIST_BUFFER_SIZE);
    const DWORD dwSize = ListedFileSize(probed, name);
    // A size comes from digits in the listing: below the cut, its decimal text is there.
    if (dwSize != SIZE_UNKNOWN && dwSize != MAX_TEST_SIZE &&
        listing.find(std::to_string(dwSize)) == std::string_view::npos)
        std::abort();
    // A listing that gives a size names an entry: the find finds what the probe sizes.
    if (dwSize != SIZE_UNKNOWN && !ListingNamesEntry(probed))
        std::abort();
    return 0;
}
