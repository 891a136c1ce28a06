// veltrano-cli: throughput tests of one URL from a terminal, on the window's engine. This file
// reads the arguments, drives the engine's test runs from its loop and prints their reports.
#include "engine/Progress.h"
#include "engine/TestReport.h"
#include "engine/TestRun.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <getopt.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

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
constexpr auto COMPLETION_POLL = std::chrono::milliseconds(5);
constexpr int MAX_RUNS = 100;

std::atomic<bool> g_fInterrupted{false};

void onSignal(int) {
    g_fInterrupted = true;
}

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

void usage(std::FILE* out) {
    std::fputs(
        "usage: veltrano-cli [OPTION]... URL\n"
        "Measures the download throughput of one HTTP, HTTPS or FTP URL over parallel byte "
        "ranges.\n"
        "      --json                print one JSON report on stdout instead of text\n"
        "      --csv                 print a CSV header and a line per run instead of text\n"
        "      --connections=N       plan the test for N connections, 1 to 10 (default 10)\n"
        "      --runs=N              run N tests one after another, then their summary\n"
        "      --duration=SECONDS    end each test after SECONDS of counting, with its rate\n"
        "  -m, --timeout=SECONDS     fail a test that has not completed after SECONDS\n"
        "      --probe-timeout=SECONDS  fail the size probe after SECONDS without an answer\n"
        "                            (default 15)\n"
        "      --progress            show the progress also when stderr is no terminal\n"
        "  -q, --quiet               print the result alone: no progress, no warnings\n"
        "      --metrics-file=PATH   write OpenMetrics text to PATH (- for stdout)\n"
        "      --no-latency          no round trips to the server, idle and under load\n"
        "      --cacert=FILE         trust the CAs of this PEM bundle for HTTPS\n"
        "  -k, --insecure            no certificate checks for HTTPS\n"
        "  -4, --ipv4                connect over IPv4 only\n"
        "  -6, --ipv6                connect over IPv6 only\n"
        "      --interface=NAME      bind every connection to this interface or address\n"
        "  -H, --header=LINE         send \"Name: value\" with every HTTP(S) request\n"
        "  -h, --help                print this help and exit\n"
        "  -V, --version             print the version and exit\n"
        "HTTPS certificates are verified against the system's CA store, or the bundle named\n"
        "by --cacert, CURL_CA_BUNDLE or SSL_CERT_FILE (in that order).\n"
        "Exit status: 0 completed (or ended by --duration), 1 refused, 2 usage (also a\n"
        "metrics file that cannot be written, found before any test), 3 timed out,\n"
        "4 incomplete (every connection ended short of the size, or --duration counted\n"
        "nothing), 5 the metrics file could not be written after the tests (whatever\n"
        "their outcome), 130 interrupted; with --runs, the first run's status that is not 0.\n",
        out);
}

// A number of seconds above 0 from text, or false.
bool parseSeconds(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value > 0 && std::isfinite(value);
}

// A whole number from low to high from text, or false.
bool parseCount(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high)
        return false;
    value = static_cast<int>(n);
    return true;
}

enum {
    OPT_JSON = 256,
    OPT_CSV,
    OPT_CONNECTIONS,
    OPT_RUNS,
    OPT_DURATION,
    OPT_METRICS,
    OPT_CACERT,
    OPT_PROBE_TIMEOUT,
    OPT_PROGRESS,
    OPT_INTERFACE,
    OPT_NO_LATENCY,
};
const option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, OPT_JSON},
    {"csv", no_argument, nullptr, OPT_CSV},
    {"connections", required_argument, nullptr, OPT_CONNECTIONS},
    {"runs", required_argument, nullptr, OPT_RUNS},
    {"duration", required_argument, nullptr, OPT_DURATION},
    {"timeout", required_argument, nullptr, 'm'},
    {"probe-timeout", required_argument, nullptr, OPT_PROBE_TIMEOUT},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"quiet", no_argument, nullptr, 'q'},
    {"metrics-file", required_argument, nullptr, OPT_METRICS},
    {"cacert", required_argument, nullptr, OPT_CACERT},
    {"no-latency", no_argument, nullptr, OPT_NO_LATENCY},
    {"insecure", no_argument, nullptr, 'k'},
    {"ipv4", no_argument, nullptr, '4'},
    {"ipv6", no_argument, nullptr, '6'},
    {"interface", required_argument, nullptr, OPT_INTERFACE},
    {"header", required_argument, nullptr, 'H'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The long name of an option ("--timeout"), or its short one ("-m") when it has none.
std::string nameOf(int val) {
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o)
        if (o->val == val)
            return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(val);
}

// What is wrong with a header line given with -H, or "".
std::string headerError(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t", 0) < colon ||
        line.find_first_of("\r\n") != std::string::npos)
        return "--header needs \"Name: value\" on one line, not " + line;
    const std::string name = line.substr(0, colon);
    for (const char* own : {"Range", "Host", "Content-Length"})
        if (::strcasecmp(name.c_str(), own) == 0)
            return "--header cannot set " + name + ": the test sets it itself";
    return "";
}

// The long options that begin with prefix, as "--a, --b", when more than one does.
std::string prefixedOptions(const std::string& prefix) {
    std::string names;
    int n = 0;
    for (const option* o = LONG_OPTIONS; o->name != nullptr; ++o) {
        if (prefix.empty() || std::strncmp(o->name, prefix.c_str(), prefix.size()) != 0)
            continue;
        names += std::string(n++ == 0 ? "" : " or ") + "--" + o->name;
    }
    return n > 1 ? names : "";
}

// Stores option c, with its value when it takes one. False, with error, for a value it
// does not take.
bool takeOption(int c, const char* value, Options& options, std::string& error) {
    switch (c) {
    case OPT_JSON:
        options.fJson = true;
        break;
    case OPT_CSV:
        options.fCsv = true;
        break;
    case OPT_CONNECTIONS:
        if (!parseCount(value, 1, MAX_SEGMENTS, options.nConnections))
            error = std::string("--connections needs a number from 1 to 10, not ") + value;
        break;
    case OPT_RUNS:
        if (!parseCount(value, 1, MAX_RUNS, options.nRuns))
            error = std::string("--runs needs a number from 1 to 100, not ") + value;
        break;
    case OPT_DURATION:
    case OPT_PROBE_TIMEOUT:
    case 'm':
        if (!parseSeconds(value, c == 'm'            ? options.dTimeoutSeconds
                                 : c == OPT_DURATION ? options.dDurationSeconds
                                                     : options.dProbeTimeoutSeconds))
            error = nameOf(c) + " needs a number of seconds above 0, not " + value;
        break;
    case OPT_PROGRESS:
        options.fProgress = true;
        break;
    case 'q':
        options.fQuiet = true;
        break;
    case OPT_METRICS:
    case OPT_CACERT:
        if (*value == '\0')
            error = nameOf(c) + " needs a file";
        else
            (c == OPT_METRICS ? options.pszMetricsFile : options.pszCaFile) = value;
        break;
    case 'k':
        options.fInsecure = true;
        break;
    case '4':
    case '6':
        options.net.eFamily = c == '4' ? IpFamily::V4 : IpFamily::V6;
        break;
    case OPT_INTERFACE:
        if (!InterfaceExists(value))
            error = std::string("--interface: this machine has no interface or address ") + value;
        else
            options.net.strInterface = value;
        break;
    case 'H':
        error = headerError(value);
        if (error.empty())
            options.net.headers.emplace_back(value);
        break;
    case OPT_NO_LATENCY:
        options.fLatency = false;
        break;
    default:
        break;
    }
    return error.empty();
}

// What is wrong with the argument getopt_long did not take (it returned c, ':' or '?', for
// the argument before optind).
std::string optionError(int c, char** argv) {
    const std::string arg = argv[optind - 1];
    const bool fLong = arg.rfind("--", 0) == 0;
    if (c == ':') {
        // Named as it was written: "-m", or "--timeout" (also for a prefix, "--time").
        return (fLong ? nameOf(optopt) : std::string("-") + static_cast<char>(optopt)) +
               (optopt == OPT_CACERT || optopt == OPT_METRICS     ? " needs a file"
                : optopt == OPT_CONNECTIONS || optopt == OPT_RUNS ? " needs a number"
                : optopt == OPT_INTERFACE                         ? " needs a name or address"
                : optopt == 'H'                                   ? " needs a header line"
                                                                  : " needs a number of seconds");
    }
    if (optopt >= OPT_JSON || (optopt != 0 && std::strchr("khq46V", optopt) != nullptr && fLong))
        return nameOf(optopt) + " takes no value";
    if (optopt != 0)
        return std::string("unknown option -") + static_cast<char>(optopt);
    const std::string name = arg.substr(0, arg.find('='));
    if (const std::string candidates = prefixedOptions(name.substr(2));
        fLong && !candidates.empty())
        return "ambiguous option " + name + ": " + candidates;
    return "unknown option " + name;
}

// What is wrong with the arguments as a whole once the options are read, or "".
std::string operandsError(int argc, const Options& options) {
    if (optind == argc)
        return "no URL given";
    if (optind + 1 != argc)
        return "one URL at a time";
    if (options.fJson && options.fCsv)
        return "--json and --csv exclude each other";
    if (options.pszMetricsFile != nullptr && std::strcmp(options.pszMetricsFile, "-") == 0 &&
        (options.fJson || options.fCsv))
        return "--metrics-file - takes stdout, which --json and --csv print on";
    return "";
}

// Reads the arguments (GNU long options, with "=" or a separate value, and curl's short forms).
// Returns CONTINUE, or the exit code after --help or --version; error says what is wrong.
int parseArgs(int argc, char** argv, Options& options, std::string& error) {
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, ":m:H:kq46hV", LONG_OPTIONS, nullptr)) != -1;) {
        if (c == 'h') {
            usage(stdout);
            return EXIT_COMPLETED;
        }
        if (c == 'V') {
            std::printf("veltrano-cli %s\n", VELTRANO_VERSION);
            return EXIT_COMPLETED;
        }
        if (c == ':' || c == '?')
            error = optionError(c, argv);
        if (!error.empty() || !takeOption(c, optarg, options, error))
            return EXIT_USAGE;
    }
    error = operandsError(argc, options);
    if (!error.empty())
        return EXIT_USAGE;
    options.pszUrl = argv[optind];
    return CONTINUE;
}

// A rate in decimal megabits per second, "146.46 Mbit/s": the unit of every figure of the
// text mode.
std::string mbits(double bitsPerS) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f Mbit/s", bitsPerS / 1e6);
    return text;
}

// A result's rate: decimal, with the window's binary figure in parentheses.
std::string resultRate(double bitsPerS) {
    char text[48];
    std::snprintf(text, sizeof text, " (%.2f Mibit/s)", bitsPerS / BITS_PER_MIBIT);
    return mbits(bitsPerS) + text;
}

// The share of the size and the elapsed time of the run's last look.
std::string shareText(const CTestRun& run) {
    const ProgressFigures f = run.Figures();
    return FormatProgress(f.dReceivedMB, f.dTotalMB, f.fPercent) + "  " + FormatElapsed(f.fSeconds);
}

// Shows a line on stderr: rewritten in place on a terminal, a line of its own otherwise.
void showLine(bool fTerminal, const std::string& line) {
    if (fTerminal)
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Shows the run's figures with the rate of its last interval.
void showProgress(bool fTerminal, const CTestRun& run) {
    std::string line = mbits(run.Report().BitsPerSecond()) + "  " + shareText(run);
    if (const double now = run.Report().CurrentBitsPerSecond(); std::isfinite(now)) {
        char text[48];
        std::snprintf(text, sizeof text, " (now %.1f Mbit/s)", now / 1e6);
        line += text;
    }
    showLine(fTerminal, line);
}

// Says on stderr what makes the figure mean less than it seems (CTestReport::Warnings).
void warn(const CTestReport& r) {
    for (const std::string& warning : r.Warnings())
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
}

// The CA bundle to trust instead of the system's store, as curl picks it: --cacert, else
// CURL_CA_BUNDLE, else SSL_CERT_FILE; empty for the system's store.
std::string caBundle(const Options& options) {
    if (options.pszCaFile != nullptr)
        return options.pszCaFile;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return value;
    return "";
}

// The exit status of a test that ended so.
int exitCodeOf(const CTestReport& r) {
    switch (r.m_eEnd) {
    case TestEnd::COMPLETED:
        return EXIT_COMPLETED;
    case TestEnd::DURATION:
        return r.Measured() ? EXIT_COMPLETED : EXIT_INCOMPLETE;
    case TestEnd::INCOMPLETE:
        return EXIT_INCOMPLETE;
    case TestEnd::TIMED_OUT:
        return EXIT_TIMED_OUT;
    case TestEnd::INTERRUPTED:
        return EXIT_INTERRUPTED;
    case TestEnd::REFUSED:
        break;
    }
    return EXIT_REFUSED;
}

// What the options ask of each test run.
TestRunOptions runOptions(const Options& options) {
    TestRunOptions o;
    o.rules.fAllowHttps = true;
    o.downloader.nConnections = options.nConnections;
    o.downloader.fNinthsPlan = false; // ten connections, ten streams
    o.downloader.probeTimeout = std::chrono::milliseconds(
        static_cast<long long>(std::ceil(options.dProbeTimeoutSeconds * 1000)));
    o.downloader.fAllowHttps = true;
    o.downloader.tls.fVerify = !options.fInsecure;
    o.downloader.tls.strCaFile = caBundle(options);
    o.downloader.net = options.net;
    o.dDurationSeconds = options.dDurationSeconds;
    o.dTimeoutSeconds = options.dTimeoutSeconds;
    o.fLatency = options.fLatency;
    return o;
}

// The tests of one invocation and their printing.
class TestSeries {
public:
    explicit TestSeries(const Options& options)
        : m_options(options), m_fMetricsOnStdout(options.pszMetricsFile != nullptr &&
                                                 std::strcmp(options.pszMetricsFile, "-") == 0),
          m_pText(m_fMetricsOnStdout ? stderr : stdout), m_fTerminal(isatty(STDERR_FILENO) != 0),
          m_fProgress(!options.fJson && !options.fCsv && !options.fQuiet &&
                      (m_fTerminal || options.fProgress)) {}

    // Runs the tests; returns the exit code.
    int Run() {
        if (m_options.fCsv)
            std::printf("%s\n", CTestReport::CsvHeader().c_str());
        int exitCode = EXIT_COMPLETED;
        for (int i = 0; i < m_options.nRuns && !g_fInterrupted; ++i) {
            const int code = RunOnce();
            if (exitCode == EXIT_COMPLETED)
                exitCode = code;
        }
        if (g_fInterrupted)
            exitCode = EXIT_INTERRUPTED;
        return Finish(exitCode);
    }

private:
    bool TextMode() const { return !m_options.fJson && !m_options.fCsv; }

    // Prints what is printed once all runs have ended (the JSON, the summary, the metrics);
    // returns exitCode, or EXIT_METRICS_UNWRITTEN when the metrics cannot be written, whatever
    // the tests' outcome: a service that runs the tests must fail then.
    int Finish(int exitCode) {
        if (m_options.fJson)
            std::printf("%s\n", m_options.nRuns == 1 ? m_reports.front().Json().c_str()
                                                     : CTestReport::RunsJson(m_reports).c_str());
        else if (TextMode() && m_options.nRuns > 1)
            PrintSummary();
        if (m_options.pszMetricsFile != nullptr) {
            const std::string text = CTestReport::Metrics(m_reports);
            std::string failure;
            if (!m_fMetricsOnStdout)
                failure = WriteFileAtomically(m_options.pszMetricsFile, text);
            else if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
                failure =
                    std::string("cannot write the metrics on stdout: ") + std::strerror(errno);
            if (!failure.empty()) {
                std::fprintf(stderr, "veltrano-cli: %s\n", failure.c_str());
                exitCode = EXIT_METRICS_UNWRITTEN;
            }
        }
        std::fflush(nullptr);
        return exitCode;
    }

    void PrintSummary() const {
        const RunsSummary s = Summarize(m_reports);
        std::fprintf(m_pText, "Runs: %d, measured: %d\n", s.nRuns, s.nMeasured);
        const auto fmt = [](double bitsPerS) { return mbits(bitsPerS); };
        if (s.nMeasured > 0)
            std::fprintf(m_pText, "Throughput: median %s, min %s, max %s\n", fmt(s.dMedian).c_str(),
                         fmt(s.dMin).c_str(), fmt(s.dMax).c_str());
        if (std::isfinite(s.dMedianSteady))
            std::fprintf(m_pText, "Steady: median %s, min %s, max %s\n",
                         fmt(s.dMedianSteady).c_str(), fmt(s.dMinSteady).c_str(),
                         fmt(s.dMaxSteady).c_str());
        if (std::isfinite(s.dMedianIdleMs) || std::isfinite(s.dMedianLoadedMs))
            std::fprintf(m_pText, "Latency: median %s\n",
                         FormatLatency(s.dMedianIdleMs, s.dMedianLoadedMs).c_str());
    }

    // Ends a run: keeps its report, prints what is printed per run; returns exitCode.
    int EndRun(const CTestReport& report, int exitCode) {
        if (m_options.fCsv)
            std::printf("%s\n", report.CsvLine().c_str());
        m_reports.push_back(report);
        std::fflush(nullptr);
        return exitCode;
    }

    // One test: returns its exit code.
    int RunOnce();

    // Prints a refused test (its message and cause); returns its exit code.
    // The first line says what happened: the cause when one is known, then the message.
    int PrintRefusal(const CTestReport& report) {
        if (m_fProgress && m_fTerminal)
            showLine(true, ""); // the probing line goes
        if (report.m_strCause.empty())
            std::fprintf(stderr, "veltrano-cli: %s\n", report.m_strError.c_str());
        else
            std::fprintf(stderr, "veltrano-cli: %s (%s)\n", report.m_strCause.c_str(),
                         report.m_strError.c_str());
        if (!m_options.fQuiet)
            warn(report); // a server that limits sessions: the --connections it allows
        return EndRun(report, EXIT_REFUSED);
    }

    // On a terminal, before the first figure: what the run is doing.
    void ShowState(const CTestRun& run) {
        const DownloaderSnapshot s = run.Snapshot();
        std::string line = "Probing " + run.Report().m_strUrl;
        if (s.fProbeEnded && s.dwTotalSize != SIZE_UNKNOWN) {
            const ProgressFigures f = ComputeProgressAt(0, s.dwTotalSize, 0);
            char text[96];
            std::snprintf(text, sizeof text, "Testing %.2fM over %d connection%s", f.dTotalMB,
                          s.nSegments, s.nSegments == 1 ? "" : "s");
            line = text;
        }
        showLine(true, line);
    }

    // Prints a counted test's result; returns its exit code.
    int PrintRun(const CTestRun& run);
    // The text mode's result lines.
    void PrintResult(const CTestRun& run) const;

    const Options& m_options;
    const bool m_fMetricsOnStdout;
    std::FILE* const m_pText; // where text mode prints its results
    const bool m_fTerminal;   // stderr is a terminal
    const bool m_fProgress;   // progress lines on stderr
    std::vector<CTestReport> m_reports;
};

int TestSeries::RunOnce() {
    CTestRun run(m_options.pszUrl, runOptions(m_options));
    if (run.Outcome() != StartOutcome::NOT_BUILT)
        run.Begin(); // Start on a thread of its own: Ctrl-C and the limits are heard meanwhile
    bool fFigures = false; // a figure was shown
    for (;;) {
        if (g_fInterrupted)
            run.Interrupt();
        const RunLook look = run.Look();
        if (look.fEnded)
            break;
        if (look.fIntervalClosed && m_fProgress) {
            showProgress(m_fTerminal, run);
            fFigures = true;
        } else if (m_fProgress && m_fTerminal && !fFigures) {
            ShowState(run);
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    const CTestReport& report = run.Report();
    if (report.m_eEnd == TestEnd::REFUSED)
        return PrintRefusal(report);
    if (run.EndedWhileStarting()) {
        // Stopped or timed out while Start still runs: against a server that stalls, Start
        // blocks up to the client's limits (tens of seconds). The process exits after its
        // report, which closes every connection, without waiting for it.
        const bool fTimedOut = report.m_eEnd == TestEnd::TIMED_OUT;
        if (m_fProgress && m_fTerminal)
            showLine(true, "");
        std::fprintf(stderr, "%s\n", fTimedOut ? "Timed out before the test started" : "Stopped");
        EndRun(report, 0);
        std::_Exit(Finish(fTimedOut ? EXIT_TIMED_OUT : EXIT_INTERRUPTED));
    }
    return PrintRun(run);
}

int TestSeries::PrintRun(const CTestRun& run) {
    const CTestReport& report = run.Report();
    if (m_fProgress) {
        showProgress(m_fTerminal, run);
        if (m_fTerminal)
            std::fputc('\n', stderr);
    }
    if (!m_options.fQuiet)
        warn(report); // in every mode: stderr is for people
    if (TextMode()) {
        PrintResult(run);
        if (const std::string latency = report.LatencyText(); report.Measured() && !latency.empty())
            std::fprintf(m_pText, "%s\n", latency.c_str());
    }
    return EndRun(report, exitCodeOf(report));
}

void TestSeries::PrintResult(const CTestRun& run) const {
    const CTestReport& report = run.Report();
    const std::string figure = resultRate(report.BitsPerSecond());
    switch (report.m_eEnd) {
    case TestEnd::COMPLETED:
        std::fprintf(m_pText, "Download completed\nThroughput: %s\n", figure.c_str());
        if (!report.m_strTlsVersion.empty())
            std::fprintf(m_pText, "TLS: %s, %s, %s\n", report.m_strTlsVersion.c_str(),
                         report.m_strTlsCipher.c_str(),
                         report.m_fTlsVerified ? "certificate verified"
                                               : "certificate NOT verified (--insecure)");
        return;
    case TestEnd::DURATION:
        if (report.Measured()) {
            std::fprintf(m_pText, "Ended after %g seconds (--duration)\nThroughput: %s\n",
                         m_options.dDurationSeconds, figure.c_str());
            return;
        }
        [[fallthrough]];
    case TestEnd::INCOMPLETE:
        std::fprintf(stderr, "Incomplete: %s\n", report.m_strError.c_str());
        return;
    case TestEnd::TIMED_OUT:
    case TestEnd::INTERRUPTED:
        std::fprintf(stderr, "%s\n",
                     report.m_eEnd == TestEnd::TIMED_OUT ? "Timed out before the test completed"
                                                         : "Stopped");
        // The figures so far, as the reports carry them.
        std::fprintf(m_pText, "Throughput so far: %s, %s\n", figure.c_str(),
                     shareText(run).c_str());
        return;
    case TestEnd::REFUSED:
        break;
    }
}

// Whether the metrics file can be written, asked before any test runs, so that a run whose
// result would be lost measures nothing: its folder must take a new file (one is made there
// and removed), and the path must not name a folder. Returns CONTINUE, or EXIT_USAGE after a
// line on stderr saying why not. "-" (stdout) and no metrics file always continue.
int checkMetricsFile(const Options& options) {
    const char* pszPath = options.pszMetricsFile;
    if (pszPath == nullptr || std::strcmp(pszPath, "-") == 0)
        return CONTINUE;
    const std::filesystem::path path(pszPath);
    int nError = 0;
    struct stat st {};
    if (!path.has_filename() || (::stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode))) {
        nError = EISDIR;
    } else {
        const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
        std::string probe = (folder / ".veltrano-cli-check.XXXXXX").string();
        const int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            nError = errno;
        } else {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    if (nError == 0)
        return CONTINUE;
    std::fprintf(stderr, "veltrano-cli: cannot write the metrics file %s: %s\n", pszPath,
                 std::strerror(nError));
    return EXIT_USAGE;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (const int code = parseArgs(argc, argv, options, error); code != CONTINUE) {
        if (!error.empty())
            std::fprintf(stderr, "veltrano-cli: %s (see --help)\n", error.c_str());
        return code;
    }
    if (const int code = checkMetricsFile(options); code != CONTINUE)
        return code;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return TestSeries(options).Run();
}
