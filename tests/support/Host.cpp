/*
 * Reads a file from an offset to its end, captures what a shell command prints, and words the
 * reason for skipping a root-only test.
 */
#include "Host.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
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

std::pair<int, std::string> RunShell(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, ""};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        output.append(buf, n);
    const int status = ::pclose(pipe);
    // timeout itself exits with 124 when the limit ends the command, so that case gives 124 here,
    // not -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string RootMissing(const std::string& what) {
    return ::geteuid() == 0 ? "" : what + " needs root";
}

} // namespace testsupport
