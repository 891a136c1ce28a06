// veltrano-cli: throughput tests of one URL from a terminal, on the window's engine. This file
// reads the arguments, runs the tests and prints; what a test measured is the engine's
// CTestReport.
#include "engine/Downloader.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"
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
constexpr DWORD PROGRESS_INTERVAL_MS = 300;
constexpr auto COMPLETION_POLL = std::chrono::milliseconds(5);
constexpr double BITS_PER_MIBIT = 1048576.0;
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

// Reads the arguments (GNU long options, with "=" or a separate value, and curl's short forms).
// Returns CONTINUE, or the exit code after --help or --version; error says what is wrong.
int parseArgs(int argc, char** argv, Options& options, std::string& error) {
    enum { JSON = 256, CSV, CONNECTIONS, RUNS, DURATION, METRICS, CACERT };
    static const option LONG[] = {
        {"json", no_argument, nullptr, JSON},
        {"csv", no_argument, nullptr, CSV},
        {"connections", required_argument, nullptr, CONNECTIONS},
        {"runs", required_argument, nullptr, RUNS},
        {"duration", required_argument, nullptr, DURATION},
        {"timeout", required_argument, nullptr, 'm'},
        {"metrics-file", required_argument, nullptr, METRICS},
        {"cacert", required_argument, nullptr, CACERT},
        {"insecure", no_argument, nullptr, 'k'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    const auto nameOf = [](int val) -> std::string {
        for (const option* o = LONG; o->name != nullptr; ++o)
            if (o->val == val)
                return std::string("--") + o->name;
        return std::string("-") + static_cast<char>(val);
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":m:khV", LONG, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case JSON:
            options.fJson = true;
            break;
        case CSV:
            options.fCsv = true;
            break;
        case CONNECTIONS:
            if (!parseCount(optarg, 1, MAX_SEGMENTS, options.nConnections)) {
                error = std::string("--connections needs a number from 1 to 10, not ") + optarg;
                return EXIT_USAGE;
            }
            break;
        case RUNS:
            if (!parseCount(optarg, 1, MAX_RUNS, options.nRuns)) {
                error = std::string("--runs needs a number from 1 to 100, not ") + optarg;
                return EXIT_USAGE;
            }
            break;
        case DURATION:
        case 'm':
            if (!parseSeconds(optarg,
                              c == 'm' ? options.dTimeoutSeconds : options.dDurationSeconds)) {
                error = nameOf(c) + " needs a number of seconds above 0, not " + optarg;
                return EXIT_USAGE;
            }
            break;
        case METRICS:
        case CACERT:
            if (*optarg == '\0') {
                error = nameOf(c) + " needs a file";
                return EXIT_USAGE;
            }
            (c == METRICS ? options.pszMetricsFile : options.pszCaFile) = optarg;
            break;
        case 'k':
            options.fInsecure = true;
            break;
        case 'h':
            usage(stdout);
            return EXIT_COMPLETED;
        case 'V':
            std::printf("veltrano-cli %s\n", VELTRANO_VERSION);
            return EXIT_COMPLETED;
        case ':': {
            // Named as it was written: "-m", or "--timeout" (also for a prefix, "--time").
            const bool fLong = std::string(argv[optind - 1]).rfind("--", 0) == 0;
            error = (fLong ? nameOf(optopt) : std::string("-") + static_cast<char>(optopt)) +
                    (optopt == CACERT || optopt == METRICS     ? " needs a file"
                     : optopt == CONNECTIONS || optopt == RUNS ? " needs a number"
                                                               : " needs a number of seconds");
            return EXIT_USAGE;
        }
        default: { // '?'
            std::string arg = argv[optind - 1];
            if (optopt >= JSON ||
                (optopt != 0 && std::strchr("khV", optopt) != nullptr && arg.rfind("--", 0) == 0))
                error = nameOf(optopt) + " takes no value";
            else if (optopt != 0)
                error = std::string("unknown option -") + static_cast<char>(optopt);
            else
                error = "unknown option " + arg.substr(0, arg.find('='));
            return EXIT_USAGE;
        }
        }
    }
    if (optind == argc)
        error = "no URL given";
    else if (optind + 1 != argc)
        error = "one URL at a time";
    else if (options.fJson && options.fCsv)
        error = "--json and --csv exclude each other";
    else if (options.pszMetricsFile != nullptr && std::strcmp(options.pszMetricsFile, "-") == 0 &&
             (options.fJson || options.fCsv))
        error = "--metrics-file - takes stdout, which --json and --csv print on";
    if (!error.empty())
        return EXIT_USAGE;
    options.pszUrl = argv[optind];
    return CONTINUE;
}

double secondsBetween(std::int64_t nsFrom, std::int64_t nsTo) {
    return static_cast<double>(nsTo - nsFrom) / 1e9;
}

// The window's figures for dwReceived of dwSize bytes in dSeconds, with the seconds and the
// throughput at the steady clock's precision rather than whole milliseconds.
ProgressFigures figuresAt(DWORD dwReceived, DWORD dwSize, double dSeconds) {
    ProgressFigures f = ComputeProgress(dwReceived, dwSize, static_cast<DWORD>(dSeconds * 1000.0));
    f.fSeconds = static_cast<float>(dSeconds);
    f.fThroughput =
        static_cast<float>(static_cast<double>(dwReceived) * 8.0 / dSeconds / BITS_PER_MIBIT);
    return f;
}

// Shows a report's figures on stderr, with the rate of its last interval: rewritten in place
// on a terminal, a line otherwise.
void showProgress(bool fTerminal, const CTestReport& r) {
    const ProgressFigures f = figuresAt(r.m_dwReceived, r.m_dwSize, r.m_dSeconds);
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
        std::fprintf(stderr, "veltrano-cli: %s\n", strMessage.c_str());
        if (!report.m_strCause.empty())
            std::fprintf(stderr, "cause: %s\n", report.m_strCause.c_str());
        report.End(TestEnd::REFUSED, report.m_dSeconds, report.m_dwReceived, strMessage);
        return EndRun(std::move(report), EXIT_REFUSED);
    }

    int RunOnce();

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
    if (parts.strServer.empty())
        return Refuse(std::move(report), "Invalid URL");
    HttpOptions http;
    http.fAllowHttps = true;
    http.tls.fVerify = !m_options.fInsecure;
    http.tls.strCaFile = caBundle(m_options);
    report.m_fTlsVerified = http.tls.fVerify;
    std::unique_ptr<CDownloader> pDownloader;
    if (parts.dwServiceType == INTERNET_SERVICE_HTTP ||
        parts.dwServiceType == INTERNET_SERVICE_HTTPS)
        pDownloader = std::make_unique<CHttpDownloader>(m_options.pszUrl, http);
    else if (parts.dwServiceType == INTERNET_SERVICE_FTP)
        pDownloader = std::make_unique<CFtpDownloader>(m_options.pszUrl);
    else
        return Refuse(std::move(report), "It is not an valid URL");
    pDownloader->m_nConnections = m_options.nConnections;

    // The run's clock starts before the size probe: --timeout and probe_seconds count from
    // here. The figures count from the probe's end (the moment the segments' preparations
    // begin), which the downloader records: the probe's round trips are not the link's rate.
    const std::int64_t nsStart = CDownloader::SteadyNow();
    const auto secondsNow = [&] { return secondsBetween(nsStart, CDownloader::SteadyNow()); };
    const auto timedOut = [&] {
        return m_options.dTimeoutSeconds > 0 && secondsNow() >= m_options.dTimeoutSeconds;
    };
    // Start probes the size and launches the workers; against a server that stalls it blocks
    // up to the client's limits (tens of seconds). It runs on a thread of its own so that
    // Ctrl-C and --timeout end the program at once meanwhile: the process then exits without
    // waiting for it, which closes every connection.
    enum class Outcome { RUNNING, STARTED, REFUSED, FAILED };
    std::atomic<Outcome> outcome{Outcome::RUNNING};
    std::string strFailure;
    DWORD dwSize = SIZE_UNKNOWN;
    std::thread starter([&] {
        Outcome result = Outcome::STARTED;
        try {
            dwSize = pDownloader->Start();
        } catch (const char*) {
            result = Outcome::REFUSED;
        } catch (const std::exception& e) {
            // A segment's connection failed after the probe succeeded (a server that limits
            // log-ons, for instance): the test cannot reach its total.
            strFailure = e.what();
            result = Outcome::FAILED;
        } catch (...) {
            strFailure = "The test could not be started";
            result = Outcome::FAILED;
        }
        outcome = result;
    });
    while (outcome == Outcome::RUNNING) {
        if (g_fInterrupted || timedOut()) {
            const bool fTimedOut = !g_fInterrupted;
            std::fprintf(stderr, "%s\n",
                         fTimedOut ? "Timed out before the test started" : "Stopped");
            // Only what the probe published: the record table is still being filled.
            report.CollectProbe(*pDownloader, nsStart);
            report.End(fTimedOut ? TestEnd::TIMED_OUT : TestEnd::INTERRUPTED, secondsNow(), 0,
                       fTimedOut ? "timed out" : "stopped");
            EndRun(std::move(report), 0);
            std::_Exit(Finish(fTimedOut ? EXIT_TIMED_OUT : EXIT_INTERRUPTED));
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    starter.join();
    if (outcome != Outcome::STARTED || dwSize == SIZE_UNKNOWN) {
        // What was known stays in the report: the probe's size and time, opened segments.
        report.Collect(*pDownloader, nsStart);
        report.m_dSeconds = secondsNow();
        if (outcome == Outcome::REFUSED)
            return Refuse(std::move(report), "Connection refused");
        if (outcome == Outcome::FAILED)
            return Refuse(std::move(report), SafeText(strFailure));
        return Refuse(std::move(report),
                      "No Content-Length is returned from the server, test skipped");
    }
    report.Collect(*pDownloader, nsStart);
    const std::int64_t nsClock = pDownloader->m_nsProbeEnded.load();
    const auto clockNow = [&] { return secondsBetween(nsClock, CDownloader::SteadyNow()); };

    DWORD dwNextTick = PROGRESS_INTERVAL_MS;
    TestEnd eEnd = TestEnd::COMPLETED;
    std::string strError;
    double dSeconds = 0;
    DWORD dwReceived = 0;
    for (;;) {
        // The clock is read before the count, so that a count belongs to its moment or after.
        dSeconds = clockNow();
        // Ended workers are looked at before the count: once all have ended the count is final.
        const bool fAllEnded = everySegmentEnded(*pDownloader);
        dwReceived = pDownloader->m_dwReceived.load();
        if (dwReceived == dwSize) {
            // Timed to the last byte, not to this look at the count.
            const auto& mark = pDownloader->m_marks[CDownloader::MARK_COMPLETE];
            if (mark.fReached.load(std::memory_order_acquire))
                dSeconds = secondsBetween(nsClock, mark.nsSteady);
            break;
        }
        if (fAllEnded) {
            eEnd = TestEnd::INCOMPLETE;
            strError = std::to_string(dwReceived) + " of " + std::to_string(dwSize) +
                       " bytes arrived: every connection ended before the test completed";
            break;
        }
        if (m_options.dDurationSeconds > 0 && dSeconds >= m_options.dDurationSeconds) {
            eEnd = TestEnd::DURATION;
            break;
        }
        if (g_fInterrupted) {
            eEnd = TestEnd::INTERRUPTED;
            strError = "stopped";
            break;
        }
        if (timedOut()) {
            eEnd = TestEnd::TIMED_OUT;
            strError = "timed out";
            break;
        }
        const auto dwElapsed = static_cast<DWORD>(dSeconds * 1000.0); // one clock: the test's
        if (dwElapsed >= dwNextTick) {
            report.Tick(dSeconds, dwReceived);
            report.m_dwReceived = dwReceived;
            report.m_dSeconds = dSeconds;
            if (TextMode())
                showProgress(m_fTerminal, report);
            dwNextTick = dwElapsed - dwElapsed % PROGRESS_INTERVAL_MS + PROGRESS_INTERVAL_MS;
        }
        std::this_thread::sleep_for(COMPLETION_POLL);
    }
    report.Collect(*pDownloader, nsStart);
    report.End(eEnd, dSeconds, dwReceived, strError);
    pDownloader.reset(); // stops and joins every worker

    static constexpr int EXIT_OF[] = {EXIT_COMPLETED, EXIT_COMPLETED,   EXIT_INCOMPLETE,
                                      EXIT_TIMED_OUT, EXIT_INTERRUPTED, EXIT_REFUSED};
    const int exitCode = EXIT_OF[static_cast<int>(eEnd)];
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
            std::fprintf(stderr, "Incomplete: %s\n", strError.c_str());
        } else if (eEnd == TestEnd::TIMED_OUT) {
            std::fprintf(stderr, "Timed out before the test completed\n");
        } else {
            std::fprintf(stderr, "Stopped\n");
        }
    }
    return EndRun(std::move(report), exitCode);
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
