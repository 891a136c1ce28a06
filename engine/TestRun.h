#pragma once
// The run of one throughput test, for the window and the CLI alike: the downloader under its
// limits, Start, the clock, the figures at any moment, how the test ended and its report.
#include "engine/DownloaderChoice.h"
#include "engine/Latency.h"
#include "engine/Progress.h"
#include "engine/TestReport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What a front end asks of a test run.
struct TestRunOptions {
    DownloaderRules rules;        // which URLs it accepts
    DownloaderOptions downloader; // the plan, the probe's limit, TLS
    // End the count this many seconds after the probe's end and take the rate so far; 0: none.
    double dDurationSeconds = 0;
    // Fail a test that has not completed this many seconds after the run's start; 0: none.
    double dTimeoutSeconds = 0;
    // When every worker has ended short of the size, the test ends as incomplete. Without it
    // (the window) the run goes on showing its figures until it is stopped.
    bool fEndWhenAllEnded = true;
    // Latency under load: round trips on a connection of the test's own, idle before the
    // segments start and while they fill the link (CLatencySampler); the report's latency.
    // Off, no extra connection is opened (the window).
    bool fLatency = false;
};

// How Start ended.
enum class StartOutcome {
    STARTING, // Start has not returned yet
    STARTED,  // the segments are launched (or the file is empty): the count runs
    NO_SIZE,  // the probe found no size: nothing launched
    REFUSED,  // the probe failed, or the start was cancelled
    FAILED,   // a segment's connection failed after the probe: StartFailure() says why
    NOT_BUILT // the URL was refused before anything was sent: Refusal() says why
};

// One look at a running test: the clock read once, then the count.
struct RunLook {
    bool fEnded = false;
    TestEnd eEnd = TestEnd::COMPLETED; // when fEnded
    double dSeconds = 0;               // the figures' clock; a completed test: to its last byte
    DWORD dwReceived = 0;
    DWORD dwSize = SIZE_UNKNOWN;
    // A PROGRESS_INTERVAL_MS boundary of the figures' clock has passed since the last look:
    // the report closed an interval at this look.
    bool fIntervalClosed = false;
};

// A window tick's figures: the counter read once per figure and once more for the completion
// test, on the tick clock in whole milliseconds and single precision.
struct TickFigures {
    ProgressFigures figures;  // throughput, elapsed, total and percentage
    ProgressFigures received; // the megabytes received
    bool fComplete = false;   // the count equals the size
};

// One test of one URL. Built on the front end's thread with its options, started once (Start on
// any thread, or Begin for a thread of the run's own), then looked at (Look, LookAtTick) until
// it ends; its report is whole once it has. Deleting it stops the test and frees everything
// within milliseconds, whatever the server does (a Start still under way is cancelled first).
class CTestRun {
public:
    CTestRun(const std::string& strUrl, const TestRunOptions& options);
    // A run of a downloader the caller built (tests): accepted as it is.
    CTestRun(const std::string& strUrl, std::unique_ptr<CDownloader> pDownloader,
             const TestRunOptions& options);
    ~CTestRun();
    CTestRun(const CTestRun&) = delete;
    CTestRun& operator=(const CTestRun&) = delete;

    // Why the URL was refused before anything was sent; NONE when a downloader was built.
    DownloaderChoice::Refusal Refusal() const { return m_eRefusal; }

    // Probes the size and launches the segments, blocking the calling thread until the
    // downloader's Start returns. Once.
    StartOutcome Start();
    // Start on a thread of the run's own; Outcome() and Look() tell when it has returned.
    void Begin();
    // How Start ended, STARTING while it runs. Any thread.
    StartOutcome Outcome() const { return m_eOutcome.load(std::memory_order_acquire); }
    // FAILED: what Start threw, to be thrown again by a front end that reports it as it is.
    std::exception_ptr StartFailure() const { return m_startFailure; }
    // What a person reads for an outcome that is not STARTED: "Connection refused", "No
    // Content-Length is returned from the server, test skipped", the refusal of the URL, or
    // the failure's text made safe.
    std::string Message() const;

    // Whether the test was stopped or timed out while Start still ran (then the report holds
    // only what the probe published, and Start may still be returning).
    bool EndedWhileStarting() const { return m_fEndedEarly; }

    // Any thread: cancels a Start under way (it returns REFUSED promptly).
    void Cancel();
    // Any thread: the test ends, stopped by its user, at the next look.
    void Interrupt() { m_fInterrupted = true; }

    // The CLI's look, every few milliseconds from the start on: decides whether the test ended
    // (completed, incomplete, duration, stopped, timed out; in every phase), and closes the
    // report's interval at each PROGRESS_INTERVAL_MS of the figures' clock. An ending found
    // while Start still runs cancels it. Once it has ended, every look returns the end.
    RunLook Look();
    // Waits until something may have ended the test since the last wait (Start returned, a
    // worker ended), or for limit at most: a front end that looks
    // after each wait hears of the test's end at once, of the clock's limits within limit.
    void WaitForChange(std::chrono::milliseconds limit);

    // The figures of the last look, at the clock's precision (the CLI's progress lines).
    ProgressFigures Figures() const;

    // The window's tick: the figures of a started test on the tick clock. The elapsed time runs
    // from the probe's end (StartTick) to now, or to the last byte for a complete count.
    TickFigures LookAtTick() const;
    // The tick count at the probe's end: the window's clock starts there.
    DWORD StartTick() const;

    // What the downloader knows now (empty once the test has ended). Any thread.
    DownloaderSnapshot Snapshot() const {
        return m_pDownloader ? m_pDownloader->Snapshot() : DownloaderSnapshot{};
    }

    // The report: during the test what the looks so far gave; whole once the test has ended
    // (Look returned fEnded) or was refused. Made final by the look that ends the test.
    const CTestReport& Report() const { return m_report; }

private:
    // Ends the report of a test stopped or timed out while Start still runs, with what the
    // probe published, and cancels the Start.
    void EndEarly(TestEnd eEnd, const std::string& strError);
    void Init(std::unique_ptr<CDownloader> pDownloader);
    // Whether the count ends at this look (look.dwReceived at look.dSeconds, with every worker
    // ended or not), and why; a completed test's dSeconds becomes its last byte's.
    bool Ends(const DownloaderSnapshot& s, std::int64_t nsNow, RunLook& look,
              std::string& strError) const;
    // The look while Start still runs: only the limits can end the test.
    RunLook LookWhileStarting();
    void EndRefused();
    // Ends the round trips and puts what they found in the report. Before the downloader goes.
    void EndLatency();
    void Finish(const DownloaderSnapshot& s, const RunLook& look, const std::string& strError);
    bool TimedOut(std::int64_t nsNow) const;

    // Wakes WaitForChange.
    void Wake();

    const TestRunOptions m_options;
    // Wake's state, declared before the downloader, whose threads call Wake, so that it
    // outlives them.
    std::mutex m_wakeLock;
    std::condition_variable m_wakeChanged;
    bool m_fWoken = false; // guarded by m_wakeLock
    std::unique_ptr<CDownloader> m_pDownloader;
    DownloaderChoice::Refusal m_eRefusal = DownloaderChoice::NONE;
    std::string m_strRefusal;
    std::int64_t m_nsStart = 0; // the run's start on the program's clock
    std::atomic<StartOutcome> m_eOutcome{StartOutcome::STARTING};
    std::exception_ptr m_startFailure;
    DWORD m_dwSize = SIZE_UNKNOWN; // what Start returned
    std::atomic<bool> m_fInterrupted{false};
    bool m_fEndedEarly = false;
    CTestReport m_report;
    RunLook m_last; // the last look
    DWORD m_dwNextTick = PROGRESS_INTERVAL_MS;
    // The round trips, when asked for; after the downloader, so that it goes first: its
    // connection is opened from the downloader's session.
    std::unique_ptr<CLatencySampler> m_pLatency;
    std::thread m_starter; // Begin's thread
};
