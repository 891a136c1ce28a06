// veltrano-cli: throughput tests of one URL from a terminal, on the window's engine. This file
// drives the engine's test runs from its loop and prints their reports; cli/Options.* read the
// arguments.
#include "cli/Options.h"
#include "engine/Progress.h"
#include "engine/TestReport.h"
#include "engine/TestRun.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The longest wait between two looks at a running test; the test's end wakes the wait at once.
constexpr auto COMPLETION_POLL = std::chrono::milliseconds(5);

std::atomic<bool> g_fInterrupted{false};

void onSignal(int) {
    g_fInterrupted = true;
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
        run.WaitForChange(COMPLETION_POLL);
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
