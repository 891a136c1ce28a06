// The site-list reader and line splitter on any bytes: the file reader and the stream splitter
// fed in two pieces see the same lines, every line is non-empty and holds no CR or LF, and
// every entry has a name and a URL without comma, NUL, CR or LF. The first input byte chooses
// where the stream is cut in two.
#include "sitelist/SiteListFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The bytes go to an in-memory file, read back through its /proc path as the window reads its
// local copy.
const std::string& memoryFilePath() {
    static const std::string path = [] {
        const int fd = ::memfd_create("site-list", 0);
        if (fd < 0)
            std::abort();
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeMemoryFile(std::string_view bytes) {
    const int fd = std::stoi(memoryFilePath().substr(sizeof "/proc/self/fd/" - 1));
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
}

void checkField(const char* psz) {
    const std::string_view field(psz);
    if (field.empty() || field.find_first_of(",\r\n") != std::string_view::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = data[0] % (bytes.size() + 1);

    std::vector<std::string> fromFile;
    writeMemoryFile(bytes);
    ReadSiteLines(memoryFilePath().c_str(),
                  [&](std::string_view line) { fromFile.emplace_back(line); });

    std::vector<std::string> fromPieces;
    SiteLineSplitter splitter([&](std::string_view line) { fromPieces.emplace_back(line); });
    splitter.Feed(bytes.substr(0, cut));
    splitter.Feed(bytes.substr(cut));
    if (fromFile != fromPieces)
        std::abort();

    std::size_t nEnds = 0;
    for (char c : bytes)
        nEnds += c == '\r' || c == '\n';
    if (fromFile.size() > nEnds)
        std::abort();
    for (const std::string& line : fromFile) {
        if (line.empty() || line.find_first_of("\r\n") != std::string::npos)
            std::abort();
        if (auto pEntry = ParseSiteEntry(line)) {
            checkField(pEntry->pszName.get());
            checkField(pEntry->pszUrl.get());
            // The name is the first field: the line starts with it after its commas.
            const std::string_view rest(line);
            if (rest.substr(rest.find_first_not_of(',')).rfind(pEntry->pszName.get(), 0) != 0)
                std::abort();
        }
    }
    return 0;
}
