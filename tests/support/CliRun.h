#pragma once
// veltrano-cli run as a user runs it, from a test: its exit status and what it wrote.
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct CliRun {
    int status = -1;    // exit code, or 128 + signal
    std::string output; // stdout, then stderr
    std::string out;    // stdout alone
    std::string err;    // stderr alone
};

// Runs the CLI at path cli with args, with the environment variables env ("NAME=value") added
// to the test's own, less CURL_CA_BUNDLE and SSL_CERT_FILE unless env names them; sends SIGINT
// after interruptAfter when given. Bounded: a CLI that does not end within 20 s is killed and
// reported as 137.
CliRun RunCli(const std::string& cli, const std::vector<std::string>& args,
              std::chrono::milliseconds interruptAfter = {},
              const std::vector<std::string>& env = {});

} // namespace testsupport
