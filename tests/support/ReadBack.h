#pragma once
// Report files read back by the programs their users read them with (read_report.py): Python's
// csv module and the OpenMetrics parser of prometheus_client. For tests that link nlohmann_json.
#include "Host.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// What the reader of kind ("csv" or "openmetrics") makes of each file, a list per file in order
// (read_report.py says of what); a test failure with the reader's words, and null, when it
// refuses one. Python is $VELTRANO_PYTHON, else /usr/bin/python3 (Debian's, with its modules).
inline nlohmann::json ReadBack(const std::string& kind, const std::vector<std::string>& paths) {
    const char* python = std::getenv("VELTRANO_PYTHON");
    std::string command = python != nullptr && *python != '\0' ? python : "/usr/bin/python3";
    command += " " VELTRANO_SOURCE_DIR "/tests/support/read_report.py " + kind;
    for (const std::string& path : paths)
        command += " '" + path + "'";
    const auto [status, output] = RunShell(command);
    if (status == 0) {
        nlohmann::json j = nlohmann::json::parse(output, nullptr, false);
        if (!j.is_discarded())
            return j;
    }
    ADD_FAILURE() << kind << " reader, status " << status << ": " << output;
    return nullptr;
}

} // namespace testsupport
