// veltrano-cli: throughput tests of one URL from a terminal, on the window's engine. This file
// reads the arguments, runs the tests and prints; what a test measured is the engine's
// CTestReport.
#include "engine/DownloadError.h"
#include "engine/Downloader.h"
#include "engine/DownloaderChoice.h"
#include "engine/Progress.h"
#include "engine/TestReport.h"
#include "platform/base/SafeText.h"
#include "platform/inet/Url.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <memory>
#include <string>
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
        "      --metrics-file=PATH   write OpenMetrics text to PATH (- for stdout)\n"
        "      --cacert=FILE         trust the CAs of this PEM bundle for HTTPS\n"
        "  -k, --insecure            no certificate checks for HTTPS\n"
        "  -h, --help                print this help and exit\n"
        "  -V, --version             print the version and exit\n"
        "HTTPS certificates are verified against the system's CA store, or the bundle named\n"
        "by --cacert, CURL_CA_BUNDLE or SSL_CERT_FILE (in that order).\n"
        "Exit status: 0 completed (or ended by --duration), 1 refused, 2 usage, 3 timed out,\n"
        "4 incomplete (every connection ended short of the size), 130 interrupted; with\n"
        "--runs, the first run's status that is not 0.\n",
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

enum { OPT_JSON = 256, OPT_CSV, OPT_CONNECTIONS, OPT_RUNS, OPT_DURATION, OPT_METRICS, OPT_CACERT };
const option LONG_OPTIONS[] = {
    {"json", no_argument, nullptr, OPT_JSON},
    {"csv", no_argument, nullptr, OPT_CSV},
    {"connections", required_argument, nullptr, OPT_CONNECTIONS},
    {"runs", required_argument, nullptr, OPT_RUNS},
    {"duration", required_argument, nullptr, OPT_DURATION},
    {"timeout", required_argument, nullptr, 'm'},
    {"metrics-file", required_argument, nullptr, OPT_METRICS},
    {"cacert", required_argument, nullptr, OPT_CACERT},
    {"insecure", no_argument, nullptr, 'k'},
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
    case 'm':
        if (!parseSeconds(value, c == 'm' ? options.dTimeoutSeconds : options.dDurationSeconds))
            error = nameOf(c) + " needs a number of seconds above 0, not " + value;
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
                                                                  : " needs a number of seconds");
    }
    if (optopt >= OPT_JSON || (optopt != 0 && std::strchr("khV", optopt) != nullptr && fLong))
        return nameOf(optopt) + " takes no value";
    if (optopt != 0)
        return std::string("unknown option -") + static_cast<char>(optopt);
    return "unknown option " + arg.substr(0, arg.find('='));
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
    for (int c; (c = getopt_long(argc, argv, ":m:khV", LONG_OPTIONS, nullptr)) != -1;) {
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

// Shows a report's figures on stderr, the window's at the steady clock's precision, with the
// rate of its last interval: rewritten in place on a terminal, a line otherwise.
void showProgress(bool fTerminal, const CTestReport& r) {
    const ProgressFigures f = ComputeProgressAt(r.m_dwReceived, r.m_dwSize, r.m_dSeconds);
    std::string line = FormatThroughput(f.fThroughput) + "  " +
                       FormatProgress(f.dReceivedMB, f.dTotalMB, f.fPercent) + "  " +
                       FormatElapsed(f.fSeconds);
    if (const double now = r.CurrentBitsPerSecond(); std::isfinite(now)) {
        char text[48];
        std::snprintf(text, sizeof text, " (now %.1f Mbit/s)", now / 1e6);
        line += text;
    }
    if (fTerminal)
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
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

bool everySegmentEnded(const CDownloader& d) {
    for (int i = 0; i < d.m_nSegments; ++i) {
        const auto& pSegment = d.m_pSegments[static_cast<size_t>(i)];
        if (!pSegment || pSegment->eEnded.load(std::memory_order_acquire) == SegmentEnd::RUNNING)
            return false;
    }
    return true;
}

// The tests of one invocation and their printing.
class Session {
public:
    explicit Session(const Options& options)
        : m_options(options), m_fMetricsOnStdout(options.pszMetricsFile != nullptr &&
                                                 std::strcmp(options.pszMetricsFile, "-") == 0),
          m_pText(m_fMetricsOnStdout ? stderr : stdout),
          m_fTerminal(!options.fJson && !options.fCsv && isatty(STDERR_FILENO) != 0) {}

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
    // returns exitCode, or EXIT_REFUSED when the metrics cannot be written.
    int Finish(int exitCode) {
        if (m_options.fJson)
            std::printf("%s\n", m_options.nRuns == 1 ? m_reports.front().Json().c_str()
                                                     : CTestReport::RunsJson(m_reports).c_str());
        else if (TextMode() && m_options.nRuns > 1)
            PrintSummary();
        if (m_options.pszMetricsFile != nullptr) {
            const std::string text = CTestReport::Metrics(m_reports);
            if (m_fMetricsOnStdout) {
                std::fputs(text.c_str(), stdout);
            } else if (const std::string failure =
                           WriteFileAtomically(m_options.pszMetricsFile, text);
                       !failure.empty()) {
                std::fprintf(stderr, "veltrano-cli: %s\n", failure.c_str());
                if (exitCode == EXIT_COMPLETED)
                    exitCode = EXIT_REFUSED;
            }
        }
        std::fflush(nullptr);
        return exitCode;
    }

    void PrintSummary() const {
        const RunsSummary s = Summarize(m_reports);
        std::fprintf(m_pText, "Runs: %d, measured: %d\n", s.nRuns, s.nMeasured);
        const auto fmt = [](double bitsPerS) {
            return FormatThroughput(static_cast<float>(bitsPerS / BITS_PER_MIBIT));
        };
        if (s.nMeasured > 0)
            std::fprintf(m_pText, "Throughput: median %s, min %s, max %s\n", fmt(s.dMedian).c_str(),
                         fmt(s.dMin).c_str(), fmt(s.dMax).c_str());
        if (std::isfinite(s.dMedianSteady))
            std::fprintf(m_pText, "Steady: median %s, min %s, max %s\n",
                         fmt(s.dMedianSteady).c_str(), fmt(s.dMinSteady).c_str(),
                         fmt(s.dMaxSteady).c_str());
    }

    // Ends a run: keeps its report, prints what is printed per run; returns exitCode.
    int EndRun(CTestReport report, int exitCode) {
        if (m_options.fCsv)
            std::printf("%s\n", report.CsvLine().c_str());
        m_reports.push_back(std::move(report));
        std::fflush(nullptr);
        return exitCode;
    }

    int Refuse(CTestReport report, const std::string& strMessage) {
        report.End(TestEnd::REFUSED, report.m_dSeconds, report.m_dwReceived, strMessage);
        std::fprintf(stderr, "veltrano-cli: %s\n", report.m_strError.c_str());
        if (!report.m_strCause.empty())
            std::fprintf(stderr, "cause: %s\n", report.m_strCause.c_str());
        return EndRun(std::move(report), EXIT_REFUSED);
    }

    // One test: returns its exit code.
    int RunOnce();

    // How Start ended: it returned (dwSize is its result), or threw.
    struct Started {
        enum Outcome { RUNNING, STARTED, REFUSED, FAILED } eOutcome = RUNNING;
        DWORD dwSize = SIZE_UNKNOWN;
        std::string strFailure; // FAILED: what was thrown
    };
    // Runs d.Start() on a thread of its own, so that Ctrl-C and --timeout end the program at
    // once meanwhile: the process then exits, after its report, without waiting for Start.
    Started StartTest(CDownloader& d, CTestReport& report, std::int64_t nsStart);

    // How the counting of a started test ended, and the figures it ended with.
    struct Counted {
        TestEnd eEnd = TestEnd::COMPLETED;
        std::string strError;
        double dSeconds = 0; // from the probe's end
        DWORD dwReceived = 0;
    };
    // Watches the count of a started test of dwSize bytes every few milliseconds until it
    // ends, showing its figures every PROGRESS_INTERVAL_MS in text mode.
    Counted CountUntilEnd(const CDownloader& d, CTestReport& report, DWORD dwSize,
                          std::int64_t nsStart);
    // Whether the count ends at this look (now.dwReceived at now.dSeconds, with every worker
    // ended or not), and why, in now; a completed test's dSeconds becomes its last byte's.
    bool Ended(const CDownloader& d, DWORD dwSize, bool fAllEnded, std::int64_t nsStart,
               Counted& now) const;

    // Prints a counted test's result; returns its exit code.
    int PrintRun(CTestReport report, const Counted& counted);

    // Whether --timeout has passed since the run's start nsStart (never without one).
    bool TimedOut(std::int64_t nsStart) const {
        return m_options.dTimeoutSeconds > 0 &&
               CDownloader::SecondsBetween(nsStart, CDownloader::SteadyNow()) >=
                   m_options.dTimeoutSeconds;
    }

    const Options& m_options;
    const bool m_fMetricsOnStdout;
    std::FILE* const m_pText; // where text mode prints its results
    const bool m_fTerminal;
    std::vector<CTestReport> m_reports;
};

int Session::RunOnce() {
    CTestReport report(m_options.pszUrl);
    report.m_nConnections = m_options.nConnections;
    UrlParts parts;
    ParseUrl(m_options.pszUrl, parts);
    DownloaderRules rules;
    rules.http.fAllowHttps = true;
    rules.http.tls.fVerify = !m_options.fInsecure;
    rules.http.tls.strCaFile = caBundle(m_options);
    report.m_fTlsVerified = rules.http.tls.fVerify;
    DownloaderChoice choice = MakeDownloader(m_options.pszUrl, parts, rules);
    if (!choice.pDownloader)
        return Refuse(std::move(report), choice.pszRefusal);
    std::unique_ptr<CDownloader> pDownloader = std::move(choice.pDownloader);
    pDownloader->m_nConnections = m_options.nConnections;

    // The run's clock starts before the size probe: --timeout and probe_seconds count from
    // here. The figures count from the probe's end (the moment the segments' preparations
    // begin), which the downloader records: the probe's round trips are not the link's rate.
    const std::int64_t nsStart = CDownloader::SteadyNow();
    const Started started = StartTest(*pDownloader, report, nsStart);
    if (started.eOutcome != Started::STARTED || started.dwSize == SIZE_UNKNOWN) {
        // What was known stays in the report: the probe's size and time, opened segments.
        report.Collect(*pDownloader, nsStart);
        report.m_dSeconds = CDownloader::SecondsBetween(nsStart, CDownloader::SteadyNow());
        if (started.eOutcome == Started::REFUSED)
            return Refuse(std::move(report), "Connection refused");
        if (started.eOutcome == Started::FAILED)
            return Refuse(std::move(report), SafeText(started.strFailure));
        return Refuse(std::move(report),
                      "No Content-Length is returned from the server, test skipped");
    }
    report.CollectProbe(*pDownloader, nsStart); // the size, for the progress lines
    const Counted counted = CountUntilEnd(*pDownloader, report, started.dwSize, nsStart);
    report.Collect(*pDownloader, nsStart);
    report.End(counted.eEnd, counted.dSeconds, counted.dwReceived, counted.strError);
    pDownloader.reset(); // stops and joins every worker
    return PrintRun(std::move(report), counted);
}

Session::Started Session::StartTest(CDownloader& d, CTestReport& report, std::int64_t nsStart) {
    // Start probes the size and launches the workers; against a server that stalls it blocks
    // up to the client's limits (tens of seconds). Exiting the process closes every connection.
    std::atomic<Started::Outcome> outcome{Started::RUNNING};
    Started started;
    std::thread starter([&] {
        Started::Outcome result = Started::STARTED;
        try {
            started.dwSize = d.Start();
        } catch (const CDownloadError&) {
            result = Started::REFUSED;
        } catch (const std::exception& e) {
            // A segment's connection failed after the probe succeeded (a server that limits
            // log-ons, for instance): the test cannot reach its total.
            started.strFailure = e.what();
            result = Started::FAILED;
        } catch (...) {
            started.strFailure = "The test could not be started";
            result = Started::FAILED;
        }
        outcome = result;
    });
    while (outcome == Started::RUNNING) {
        if (g_fInterrupted || TimedOut(nsStart)) {
            const bool fTimedOut = !g_fInterrupted;
            std::fprintf(stderr, "%s\n",
                         fTimedOut ? "Timed out before the test started" : "Stopped");
            // Only what the probe published: the record table is still being filled.
            report.CollectProbe(d, nsStart);
            report.End(fTimedOut ? TestEnd::TIMED_OUT : TestEnd::INTERRUPTED,
                       CDownloader::SecondsBetween(nsStart, CDownloader::SteadyNow()), 0,
                       fTimedOut ? "timed out" : "stopped");
            EndRun(std::move(report), 0);
            std::_Exit(Finish(fTimedOut ? EXIT_TIMED_OUT : EXIT_INTERRUPTED));
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    starter.join();
    started.eOutcome = outcome;
    return started;
}

Session::Counted Session::CountUntilEnd(const CDownloader& d, CTestReport& report, DWORD dwSize,
                                        std::int64_t nsStart) {
    const std::int64_t nsClock = d.m_nsProbeEnded.load();
    DWORD dwNextTick = PROGRESS_INTERVAL_MS;
    Counted now;
    for (;;) {
        // The clock is read before the count, so that a count belongs to its moment or after.
        now.dSeconds = CDownloader::SecondsBetween(nsClock, CDownloader::SteadyNow());
        // Ended workers are looked at before the count: once all have ended the count is final.
        const bool fAllEnded = everySegmentEnded(d);
        now.dwReceived = d.m_dwReceived.load();
        if (Ended(d, dwSize, fAllEnded, nsStart, now))
            return now;
        const auto dwElapsed = static_cast<DWORD>(now.dSeconds * 1000.0); // the test's clock
        if (dwElapsed >= dwNextTick) {
            report.Tick(now.dSeconds, now.dwReceived);
            report.m_dwReceived = now.dwReceived;
            report.m_dSeconds = now.dSeconds;
            if (TextMode())
                showProgress(m_fTerminal, report);
            dwNextTick = dwElapsed - dwElapsed % PROGRESS_INTERVAL_MS + PROGRESS_INTERVAL_MS;
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
}

bool Session::Ended(const CDownloader& d, DWORD dwSize, bool fAllEnded, std::int64_t nsStart,
                    Counted& now) const {
    if (now.dwReceived == dwSize) {
        // Timed to the last byte, not to this look at the count.
        const auto& mark = d.m_marks[CDownloader::MARK_COMPLETE];
        if (mark.fReached.load(std::memory_order_acquire))
            now.dSeconds = CDownloader::SecondsBetween(d.m_nsProbeEnded.load(), mark.nsSteady);
        now.eEnd = TestEnd::COMPLETED;
    } else if (fAllEnded) {
        now.eEnd = TestEnd::INCOMPLETE;
        now.strError = std::to_string(now.dwReceived) + " of " + std::to_string(dwSize) +
                       " bytes arrived: every connection ended before the test completed";
    } else if (m_options.dDurationSeconds > 0 && now.dSeconds >= m_options.dDurationSeconds) {
        now.eEnd = TestEnd::DURATION;
    } else if (g_fInterrupted) {
        now.eEnd = TestEnd::INTERRUPTED;
        now.strError = "stopped";
    } else if (TimedOut(nsStart)) {
        now.eEnd = TestEnd::TIMED_OUT;
        now.strError = "timed out";
    } else {
        return false;
    }
    return true;
}

int Session::PrintRun(CTestReport report, const Counted& counted) {
    static constexpr int EXIT_OF[] = {EXIT_COMPLETED, EXIT_COMPLETED,   EXIT_INCOMPLETE,
                                      EXIT_TIMED_OUT, EXIT_INTERRUPTED, EXIT_REFUSED};
    const TestEnd eEnd = counted.eEnd;
    if (TextMode()) {
        showProgress(m_fTerminal, report);
        if (m_fTerminal)
            std::fputc('\n', stderr);
    }
    warn(report); // in every mode: stderr is for people
    if (TextMode()) {
        const std::string figure =
            FormatThroughput(static_cast<float>(report.BitsPerSecond() / BITS_PER_MIBIT));
        if (eEnd == TestEnd::COMPLETED) {
            std::fprintf(m_pText, "Download completed\nThroughput: %s\n", figure.c_str());
            if (!report.m_strTlsVersion.empty())
                std::fprintf(m_pText, "TLS: %s, %s, %s\n", report.m_strTlsVersion.c_str(),
                             report.m_strTlsCipher.c_str(),
                             report.m_fTlsVerified ? "certificate verified"
                                                   : "certificate NOT verified (--insecure)");
        } else if (eEnd == TestEnd::DURATION) {
            std::fprintf(m_pText, "Ended after %g seconds (--duration)\nThroughput: %s\n",
                         m_options.dDurationSeconds, figure.c_str());
        } else if (eEnd == TestEnd::INCOMPLETE) {
            std::fprintf(stderr, "Incomplete: %s\n", counted.strError.c_str());
        } else if (eEnd == TestEnd::TIMED_OUT) {
            std::fprintf(stderr, "Timed out before the test completed\n");
        } else {
            std::fprintf(stderr, "Stopped\n");
        }
    }
    return EndRun(std::move(report), EXIT_OF[static_cast<int>(eEnd)]);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (const int code = parseArgs(argc, argv, options, error); code != CONTINUE) {
        if (!error.empty()) {
            std::fprintf(stderr, "veltrano-cli: %s\n", error.c_str());
            usage(stderr);
        }
        return code;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return Session(options).Run();
}
