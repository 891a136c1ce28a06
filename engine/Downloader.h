#pragma once
#include "engine/DownloadSegment.h"
#include "engine/RoundTrip.h"
#include "platform/base/Types.h"
#include "platform/inet/RequestIdentity.h" // DOWNLOADER_AGENT
#include "platform/inet/Session.h"
#include "platform/inet/Url.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr int MAX_SEGMENTS = 10;

// What a downloader is told when it is built: how it plans, how long its probe may take, and
// how its HTTPS connections check the server.
struct DownloaderOptions {
    // How many connections the plan is made for, 1 to MAX_SEGMENTS (see CDownloader::Start).
    // The window keeps MAX_SEGMENTS.
    int nConnections = MAX_SEGMENTS;
    // With ten connections, the window's plan: segments of size / 9 bytes and a tenth of what
    // is left. Without it, ten connections get ten nearly equal segments, as fewer do.
    bool fNinthsPlan = true;
    // When above 0, the size probe fails (as a probe that cannot connect does) when its server
    // does not answer within this: the HEAD request as a whole, or the whole FTP probe
    // (connecting, the log-on, the look-up and the listing's data). The segments keep the
    // connections' own limits.
    std::chrono::milliseconds probeTimeout{0};
    bool fAllowHttps = false; // test https:// URLs too (HTTP/1.1 over TLS); else not valid
    TlsOptions tls;           // the certificate checks of every TLS connection
    NetworkOptions net;       // the family, the local interface, extra HTTP header lines
};

// A moment in the life of the count: when it first reached a given share of the size.
struct CountMarkValue {
    bool fReached = false;
    DWORD dwTick = 0;          // GetTickCount() then, in milliseconds
    std::int64_t nsSteady = 0; // SteadyNanoseconds() then
    DWORD dwCount = 0;         // the count just after that addition
};
enum { MARK_TENTH, MARK_NINE_TENTHS, MARK_COMPLETE, MARK_COUNT };

// One segment as its record stood at a snapshot.
struct SegmentSnapshot {
    DWORD dwStart = 0;
    DWORD dwEnd = 0;
    DWORD dwReceived = 0;
    SegmentRange eRange = SegmentRange::UNKNOWN;
    SegmentEnd eEnded = SegmentEnd::RUNNING;
    std::string strError;           // FAILED only, as the worker wrote it
    std::uint64_t qwRangeTotal = 0; // OTHER_SIZE only
    std::int64_t nsRequestSent = 0; // SteadyNanoseconds() when its request went out; 0: not yet
};

// What a downloader knows at one moment, copied: safe to take from any thread at any time,
// also while Start runs on another. The probe's facts are there once fProbeEnded is.
struct DownloaderSnapshot {
    DWORD dwReceived = 0;
    int nConnections = MAX_SEGMENTS;
    bool fProbeEnded = false;
    // SteadyNanoseconds() at the figures' clock's start: the probe's end, or the end of the idle
    // round trips when they end later (SetBeforeSegments).
    std::int64_t nsProbeEnded = 0;
    DWORD dwProbeEndTick = 0;         // the same moment as a tick count
    std::int64_t nsProbeAnswered = 0; // SteadyNanoseconds() when the size probe itself ended
    DWORD dwTotalSize = SIZE_UNKNOWN;
    std::uint64_t qwFileSize = FILE_SIZE_UNKNOWN; // what the server gave, before any cut
    std::string strCause;                         // why Start refused the test, when it did
    int nSessionsAllowed = -1;    // connections logged on before a server turned one away
    std::string strProbeStatus;   // the answer that ended the probe
    std::string strRemoteAddress; // "host:port" the probe reached, or empty
    std::string strTlsVersion;    // the probe's TLS, empty without
    std::string strTlsCipher;
    int nSegments = 0;                              // planned (0 until the plan is made)
    DWORD dwSegmentSize = 0;                        // the plan's segment length
    std::vector<SegmentSnapshot> segments;          // the launched ones, in segment order
    std::array<CountMarkValue, MARK_COUNT> marks{}; // MARK_TENTH ... MARK_COMPLETE
    // Whether every planned segment was launched and its worker has ended: the count is final.
    bool AllEnded() const;
};

// One throughput test of one URL. Built with its options, started once with Start(), then
// read through Received() or Snapshot() until it equals the total; deleting it stops and frees
// everything. Deletion returns within a few milliseconds whatever the server does: it aborts
// every segment's transfer and connection, then joins every worker before it frees anything.
class CDownloader {
public:
    CDownloader(const char* pszUrl, const DownloaderOptions& options);
    virtual ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // Probes the size and plans the segments. Returns the total size, or SIZE_UNKNOWN with no
    // segment planned. The plan for N connections: with N = MAX_SEGMENTS (ten) and the
    // ninths plan, segments of size / 9 bytes and a last one of what is left (nine or ten
    // segments, the tenth of at most 8 bytes); otherwise segments of size / N bytes rounded up
    // and a last one of what is left (N segments). Segments are at least 1024 bytes long, so a
    // small file gets fewer; a file of 0 bytes gets none. Lets the probe's CInternetException pass.
    // Variants override it to launch their workers and turn a probe failure into a CDownloadError
    // "Internet error".
    virtual DWORD Start();

    // Asks every worker to end before its next read.
    virtual void Stop();

    // Stores the test file's size in m_dwTotalSize, or leaves SIZE_UNKNOWN there.
    virtual void ProbeSize() = 0;

    // On the worker's thread: makes pSegment->pFile ready to read. Throws on failure.
    virtual void OpenSegment(DownloadSegment* pSegment) = 0;

    // The round trip of latency under load to this test's server, on a connection of its own
    // opened from this downloader's session (so Cancel aborts it), not opened yet; null when
    // the variant has none. Delete it before the downloader.
    virtual std::unique_ptr<CRoundTrip> MakeRoundTrip() { return nullptr; }

    // Before Start: hook runs once on Start's thread when the probe has found a size and the
    // plan has segments, before the figures' clock starts and before any segment's bulk data
    // (an HTTP segment's connection, an FTP segment's retrieval): it waits for the idle round
    // trips of latency under load. FTP segments may log on, change directory, set binary, open
    // their data connection and restart meanwhile. It must return promptly once Cancel is
    // called.
    void SetBeforeSegments(std::function<void()> hook) { m_beforeSegments = std::move(hook); }

    // Before Start: hook runs each time a worker ends, on its thread (the count is final once
    // the last has), so that whoever waits for the test's end hears of it at once. It must
    // return promptly.
    void SetOnChange(std::function<void()> hook) { m_onChange = std::move(hook); }

    // Before Start: hook runs once on Start's thread as the probe begins (FTP) or once the
    // probe's connect has gone out (HTTP), while the probe goes on: the round trips' connection
    // opens and its idle round trips run beside the probe, control traffic only. It must
    // return at once. The segments' bulk data waits for SetBeforeSegments' hook all the same.
    void SetBesideProbe(std::function<void()> hook) { m_besideProbe = std::move(hook); }

    // Any thread, also while Start runs on another: ends the test at once. Every connection
    // the downloader has opened or is opening (the probe's, the segments' preparations, the
    // workers') is aborted, so that a running Start returns promptly by throwing its
    // CDownloadError and every worker ends. Final. Delete the downloader as usual afterwards, once
    // Start has returned.
    void Cancel();

    // Adds n to the count under its lock; waits at most 1000 ms on the program's clock for the
    // lock and drops the n bytes when it cannot be had. The addition that makes the count pass
    // a tenth, nine tenths or the whole of the size records that moment (the marks) before the
    // new count can be read.
    void AddReceived(DWORD n);

    // Mark i (MARK_TENTH ...) as it stands now, fReached false until it is. Any thread.
    CountMarkValue Mark(int i) const;

    // The count of received bytes, read without the lock. Any thread.
    DWORD Received() const { return m_dwReceived.load(std::memory_order_acquire); }

    // Whether the stop flag is set: the workers end before their next read.
    bool Stopping() const { return m_fStop.load(std::memory_order_relaxed) != FALSE; }

    // What the downloader knows now. Any thread, any time.
    DownloaderSnapshot Snapshot() const;

    // The seconds from nsFrom to nsTo, two SteadyNanoseconds() readings.
    static double SecondsBetween(std::int64_t nsFrom, std::int64_t nsTo) {
        return static_cast<double>(nsTo - nsFrom) / 1e9;
    }

protected:
    // Stops the test: sets the stop flag, aborts every segment's transfer and connection so
    // that a worker blocked in connect, send or read returns at once, and joins every worker.
    // Idempotent. Every variant's destructor calls it first, while the variant's operations
    // (OpenSegment) are still there for workers that have not finished.
    void Shutdown();

    // The first step of every variant's Start: the base Start, with a failed probe (any
    // CInternetException) turned into a CDownloadError "Internet error". False, with no
    // segment planned, when the size is unknown. afterPlan (may be empty) runs once the probe
    // has found a size and the plan has segments, before SetBeforeSegments' hook: the
    // variant's preparations may go on while that hook waits. It must return at once.
    bool ProbeAndPlan(const std::function<void()>& afterPlan = {});

    // Runs SetBesideProbe's hook, once; the variant's probe calls it as it begins, or once its
    // connect has gone out.
    void BesideProbe();

    // After the probe, while Start launches: why the start failed (m_strCause) and, for a server
    // that limits sessions, how many had logged on. Snapshots may read them meanwhile.
    void SetStartCause(std::string strCause, int nSessionsAllowed = -1);

    // Throws CDownloadError "Internet error" once Cancel has been called.
    void ThrowIfCancelled() const;

    // Records the moment of mark i with the count dwCount, once.
    void RecordMark(int i, DWORD dwCount);

    // First and one-past-last byte of segment i of the plan.
    void GetSegmentBounds(int i, DWORD& dwStart, DWORD& dwEnd) const;

    // Stores the record as segment i, then starts its worker (hands it to worker i when that
    // one was started ahead). Segments are launched in order, from 0 on.
    void LaunchSegment(int i, std::unique_ptr<DownloadSegment> pSegment);

    // Before the probe: starts nWorkers workers (at most MAX_SEGMENTS), worker i running
    // prepare(i) on its thread, then waiting for LaunchSegment(i) to give it its record, or
    // for ReleaseIdleWorkers. What a worker needs that does not depend on the size (its
    // thread, its stack, what prepare makes) is then made while the probe's answer is awaited,
    // not on the figures' clock. prepare must not wait on the network; what it throws is
    // dropped. Once per downloader, on Start's thread.
    void PrestartWorkers(int nWorkers, std::function<void(int)> prepare);

    // Waits until worker i, started ahead, has run its prepare; returns at once for a worker
    // that was not.
    void WaitPrepared(int i);

    // Ends every worker started ahead that has no record (a failed probe, fewer segments than
    // workers). Idempotent; any thread.
    void ReleaseIdleWorkers();

    const DownloaderOptions m_options;
    BOOL m_fUrlValid = FALSE;
    UrlParts m_urlParts;
    CInternetSession m_session;

    // Written by the probe (the variant's ProbeSize), before the probe's end is published.
    DWORD m_dwTotalSize = SIZE_UNKNOWN;
    std::uint64_t m_qwFileSize = FILE_SIZE_UNKNOWN; // before any cut to MAX_TEST_SIZE
    // Why Start refused the test (it threw "Internet error" or returned SIZE_UNKNOWN), as a
    // person reads it: "could not resolve host nonexistent.invalid", "HTTP 404 Not Found",
    // "no Content-Length". Empty otherwise. The server's own words in it come as sent.
    std::string m_strCause;
    // Set when Start threw because the server turned away a segment's log-on while others were
    // logged on (a server that limits sessions): how many of the segments' connections had
    // logged on by then. -1 otherwise. Written by Start before it throws.
    int m_nSessionsAllowed = -1;
    // The answer that ended the probe: the HEAD's status line without its version
    // ("200 OK"), or the FTP reply that ended the probe. Empty when there was none.
    std::string m_strProbeStatus;
    // The address and port the probe reached ("127.0.0.1:8080"); empty when unknown.
    std::string m_strRemoteAddress;
    // The TLS version and cipher suite of the size probe's final response; empty when it came
    // without TLS (plain HTTP, FTP).
    std::string m_strTlsVersion;
    std::string m_strTlsCipher;

    int m_nSegments = 0;
    DWORD m_dwSegmentSize = 0;

    std::timed_mutex m_receivedLock; // held for every change of the count

private:
    // A mark as the adding thread writes it: fReached is set last, with release.
    struct CountMark {
        std::atomic<bool> fReached{false};
        DWORD dwTick = 0;
        std::int64_t nsSteady = 0;
        DWORD dwCount = 0;
    };

    // Where a worker started ahead waits for its record.
    struct WorkerGate {
        std::mutex lock;
        std::condition_variable changed;
        bool fPrepared = false;
        bool fReleased = false;
        DownloadSegment* pRecord = nullptr;
    };

    // A worker's thread: the segment's routine, then the change hook (SetOnChange).
    void RunWorker(DownloadSegment* pRecord) const;

    std::array<std::thread, MAX_SEGMENTS> m_workers;
    std::array<WorkerGate, MAX_SEGMENTS> m_gates;
    int m_nPrestarted = 0; // workers 0 .. m_nPrestarted - 1 were started ahead
    std::array<std::unique_ptr<DownloadSegment>, MAX_SEGMENTS> m_pSegments;
    std::atomic<int> m_nLaunched{0}; // m_pSegments[0 .. m_nLaunched) are set, for readers
    std::atomic<BOOL> m_fStop{FALSE};
    std::atomic<bool> m_fCancelled{false};
    std::atomic<DWORD> m_dwReceived{0}; // read by the front ends without the lock
    mutable std::mutex m_causeLock;     // m_strCause and m_nSessionsAllowed after the probe
    // When the size probe ended (also when it failed), SteadyNanoseconds(); the idle round
    // trips, when asked for, come after it.
    std::int64_t m_nsProbeAnswered = 0;
    // The probe's end, or the idle round trips' when they end later. The figures' clock
    // starts here: the probe (one or more round trips, a log-on) is not the
    // link's rate.
    std::int64_t m_nsProbeEnded = 0;
    std::function<void()> m_beforeSegments;
    std::function<void()> m_onChange;
    std::function<void()> m_besideProbe; // run once by BesideProbe
    // Published last: the probe's fields above and m_nsProbeEnded are valid once it is set.
    std::atomic<bool> m_fProbeEnded{false};
    std::array<CountMark, MARK_COUNT> m_marks;
};
