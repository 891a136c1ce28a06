#pragma once
#include "engine/DownloadSegment.h"
#include "platform/base/Types.h"
#include "platform/inet/Session.h"
#include "platform/inet/Url.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

inline constexpr int MAX_SEGMENTS = 10;
inline constexpr const char* DOWNLOADER_AGENT = "Corvantis/1.0";

// One throughput test of one URL. Built on the UI thread, started once with Start(), then read
// through m_dwReceived until it equals the total; deleting it stops and frees everything.
// Deletion returns within a few milliseconds whatever the server does: it aborts every
// segment's transfer and connection, then joins every worker before it frees anything.
class CDownloader {
public:
    explicit CDownloader(const char* pszUrl);
    virtual ~CDownloader();
    CDownloader(const CDownloader&) = delete;
    CDownloader& operator=(const CDownloader&) = delete;

    // Probes the size and plans the segments. Returns the total size, or SIZE_UNKNOWN with no
    // segment planned. The plan for m_nConnections = N: with N = MAX_SEGMENTS (ten), segments
    // of size / 9 bytes and a last one of what is left (nine or ten segments, the tenth of at
    // most 8 bytes); with N below ten, segments of size / N bytes rounded up and a last one of
    // what is left (N segments). Segments are at least 1024 bytes long, so a small file gets
    // fewer; a file of 0 bytes gets none. Lets the probe's CInternetException pass. Variants
    // override it to launch their workers and turn a probe failure into a CDownloadError
    // "Internet error".
    virtual DWORD Start();

    // Asks every worker to end before its next read.
    virtual void Stop();

    // Any thread, also while Start runs on another: ends the test at once. Every connection
    // the downloader has opened or is opening (the probe's, the segments' preparations, the
    // workers') is aborted, so that a running Start returns promptly by throwing its
    // CDownloadError and every worker ends. Final. Delete the downloader as usual afterwards, once
    // Start has returned.
    void Cancel();

    // Stores the test file's size in m_dwTotalSize, or leaves SIZE_UNKNOWN there.
    virtual void ProbeSize() = 0;

    // On the worker's thread: makes pSegment->pFile ready to read. Throws on failure.
    virtual void OpenSegment(DownloadSegment* pSegment) = 0;

    // Adds n to m_dwReceived under m_hReceivedLock; waits at most 1000 ms for the lock and
    // drops the n bytes when it cannot be had. The addition that makes the count pass a tenth,
    // nine tenths or the whole of the size records that moment (m_marks) before the new count
    // can be read.
    void AddReceived(DWORD n);

    // A moment in the life of the count: when it first reached a given share of the size.
    struct CountMark {
        std::atomic<bool> fReached{false}; // set last: the other fields are valid once it is
        DWORD dwTick = 0;                  // GetTickCount() then, in milliseconds
        std::int64_t nsSteady = 0;         // steady clock then, in nanoseconds since its epoch
        DWORD dwCount = 0;                 // the count just after that addition
    };
    enum { MARK_TENTH, MARK_NINE_TENTHS, MARK_COMPLETE, MARK_COUNT };

    // The moment the count equalled the size (the last byte of the test), or false while it
    // has not. A file of 0 bytes is complete when its probe ends. Any thread.
    bool GetCompletionTick(DWORD& dwTick) const;

    // The steady clock in nanoseconds since its epoch, the clock of every nsSteady figure.
    static std::int64_t SteadyNow();
    // The seconds from nsFrom to nsTo, two SteadyNow readings.
    static double SecondsBetween(std::int64_t nsFrom, std::int64_t nsTo) {
        return static_cast<double>(nsTo - nsFrom) / 1e9;
    }

    BOOL m_fUrlValid = FALSE;
    UrlParts m_urlParts;
    // How many connections the plan is made for, 1 to MAX_SEGMENTS; set before Start. The
    // window keeps MAX_SEGMENTS. See CDownloader::Start for the plan.
    int m_nConnections = MAX_SEGMENTS;
    DWORD m_dwTotalSize = SIZE_UNKNOWN;
    int m_nSegments = 0;
    DWORD m_dwSegmentSize = 0;
    std::array<std::thread, MAX_SEGMENTS> m_hThreads;
    std::array<std::unique_ptr<DownloadSegment>, MAX_SEGMENTS> m_pSegments;
    std::atomic<BOOL> m_fStop{FALSE};
    std::atomic<bool> m_fCancelled{false};
    std::atomic<DWORD> m_dwReceived{0}; // read by the UI thread without the lock
    std::timed_mutex m_hReceivedLock;   // held for every change of m_dwReceived
    CInternetSession m_session;
    // When above 0, the size probe fails (as a probe that cannot connect does) when its server
    // does not answer within this: the HEAD request as a whole, or the whole FTP probe
    // (connecting, the log-on, the look-up and the listing's data). The segments keep the
    // connections' own limits. Set before Start.
    std::chrono::milliseconds m_probeTimeout{0};

    // The size the server gave for the file, in bytes, before any cut to MAX_TEST_SIZE;
    // FILE_SIZE_UNKNOWN when the probe found none. Written by the probe.
    std::uint64_t m_qwFileSize = FILE_SIZE_UNKNOWN;
    // Why Start refused the test (it threw "Internet error" or returned SIZE_UNKNOWN), as a
    // person reads it: "could not resolve host nonexistent.invalid", "HTTP 404 Not Found",
    // "no Content-Length". Empty otherwise. The server's own words in it come as sent.
    std::string m_strCause;
    // Set when Start threw because the server turned away a segment's log-on while others were
    // logged on (a server that limits sessions): how many of the segments' connections had
    // logged on by then. -1 otherwise.
    int m_nSessionsAllowed = -1;
    // The answer that ended the probe: the HEAD's status line without its version
    // ("200 OK"), or the FTP reply that ended the probe. Empty when there was none.
    std::string m_strProbeStatus;
    // The TLS version and cipher suite of the size probe's final response; empty when it came
    // without TLS (plain HTTP, FTP). Written by the probe.
    std::string m_strTlsVersion;
    std::string m_strTlsCipher;

    // When the size probe ended (also when it failed), on the steady clock in nanoseconds;
    // 0 until then. The figures' clock starts here: the segments' preparations begin at this
    // moment, and the probe (one or more round trips, a log-on) is not the link's rate.
    std::atomic<std::int64_t> m_nsProbeEnded{0};
    // The same moment as a GetTickCount() value; valid once m_nsProbeEnded is not 0.
    DWORD m_dwProbeEndTick = 0;
    std::array<CountMark, MARK_COUNT> m_marks;

protected:
    // Stops the test: sets the stop flag, aborts every segment's transfer and connection so
    // that a worker blocked in connect, send or read returns at once, and joins every worker.
    // Idempotent. Every variant's destructor calls it first, while the variant's operations
    // (OpenSegment) are still there for workers that have not finished.
    void Shutdown();

    // The first step of every variant's Start: the base Start, with a failed probe (any
    // CInternetException) turned into a CDownloadError "Internet error". False, with no
    // segment planned, when the size is unknown.
    bool ProbeAndPlan();

    // Throws CDownloadError "Internet error" once Cancel has been called.
    void ThrowIfCancelled() const;

    // Records the moment of mark i with the count dwCount, once.
    void RecordMark(int i, DWORD dwCount);

    // First and one-past-last byte of segment i of the plan.
    void GetSegmentBounds(int i, DWORD& dwStart, DWORD& dwEnd) const;

    // Stores the record as m_pSegments[i], then starts its worker as m_hThreads[i].
    void LaunchSegment(int i, std::unique_ptr<DownloadSegment> pSegment);
};
