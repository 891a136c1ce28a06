#include "Host.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testsupport {

std::string ReadFile(const std::string& path, std::uint64_t offset) {
    std::ifstream in(path, std::ios::binary);
    if (offset != 0)
        in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string RootMissing(const std::string& what) {
    return ::geteuid() == 0 ? "" : what + " needs root";
}

} // namespace testsupport
