#pragma once
// What tests ask of the machine they run on: the text of a file, the output of a command, and
// whether they run as root.
#include <cstdint>
#include <string>
#include <utility>

namespace testsupport {

// The bytes of the file from offset to its end; empty when it cannot be read.
std::string ReadFile(const std::string& path, std::uint64_t offset = 0);

// The exit status of a shell command and its output (stdout, then stderr, interleaved as
// written); bounded by timeout(1) to 30 s. Status -1 when it could not run or was killed.
std::pair<int, std::string> RunShell(const std::string& command);

// Empty when this process runs as root; otherwise why a test that starts `what` cannot run
// here: "<what> needs root".
std::string RootMissing(const std::string& what);

} // namespace testsupport

// Skips the running test, saying why, when whyNot (a std::string: a server's Unavailable(), say)
// is not empty. Use at the top of the test's body.
#define SKIP_IF_UNAVAILABLE(whyNot)                                                                \
    do {                                                                                           \
        if (const std::string skipReason = (whyNot); !skipReason.empty())                          \
            GTEST_SKIP() << skipReason;                                                            \
    } while (false)

// The one rule for tests that need root (vsftpd refuses to start otherwise): they skip, saying
// "<what> needs root", when the process is not root.
#define SKIP_UNLESS_ROOT(what) SKIP_IF_UNAVAILABLE(::testsupport::RootMissing(what))
