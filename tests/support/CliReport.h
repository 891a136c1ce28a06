#pragma once
// Reading veltrano-cli's JSON report in a test: for the tests that link nlohmann_json.
#include "CliRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

// The JSON on a run's stdout; a test failure with the output, and null, when it is not JSON.
inline nlohmann::json ReportJson(const CliRun& run) {
    nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
    if (!j.is_discarded())
        return j;
    ADD_FAILURE() << "stdout is not JSON:\n" << run.output;
    return nullptr;
}

// The report's warnings, in order; none when it has none (or is no report).
inline std::vector<std::string> WarningsOf(const nlohmann::json& j) {
    std::vector<std::string> out;
    if (j.is_object() && j.contains("warnings"))
        for (const auto& w : j["warnings"])
            out.push_back(w.get<std::string>());
    return out;
}

// How often needle occurs in text, overlapping occurrences included.
inline int Occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace testsupport
