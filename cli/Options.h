#pragma once
// veltrano-cli's options: what the command line asks for, read from it, and the checks made
// before any test runs.
#include "engine/Downloader.h"

#include <string>

enum ExitCode {
    EXIT_COMPLETED = 0,
    EXIT_REFUSED = 1,
    EXIT_USAGE = 2,
    EXIT_TIMED_OUT = 3,
    EXIT_INCOMPLETE = 4,
    EXIT_METRICS_UNWRITTEN = 5, // the tests ran, and their metrics file could not be written
};
constexpr int EXIT_INTERRUPTED = 130;
constexpr int CONTINUE = -1; // parseArgs: run the tests

struct Options {
    bool fJson = false;
    bool fCsv = false;
    double dTimeoutSeconds = 0;  // 0: none
    double dDurationSeconds = 0; // 0: none
    int nConnections = MAX_SEGMENTS;
    int nRuns = 1;
    const char* pszUrl = nullptr;
    bool fInsecure = false;               // -k: no certificate checks
    const char* pszCaFile = nullptr;      // --cacert
    const char* pszMetricsFile = nullptr; // --metrics-file; "-" for stdout
    bool fProgress = false;               // --progress: progress lines also off a terminal
    bool fQuiet = false;                  // -q: the result alone
    double dProbeTimeoutSeconds = 15;     // --probe-timeout: the size probe's deadline
    NetworkOptions net;                   // -4, -6, --interface, -H
    bool fLatency = true;                 // --no-latency turns it off
};

// Reads the arguments (GNU long options, with "=" or a separate value, and curl's short forms).
// Returns CONTINUE, or the exit code after --help or --version, or EXIT_USAGE; error then says
// what is wrong.
int parseArgs(int argc, char** argv, Options& options, std::string& error);

// Whether the metrics file can be written, asked before any test runs: CONTINUE, or EXIT_USAGE
// after a line on stderr saying why not.
int checkMetricsFile(const Options& options);
