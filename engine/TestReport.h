#pragma once
#include "engine/DownloadSegment.h"
#include "engine/Downloader.h"
#include "engine/Latency.h"
#include "platform/base/Types.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// Why a test ended: the reason every report carries ("ended_by").
enum class TestEnd {
    COMPLETED,   // every byte was counted
    DURATION,    // the time budget for counting ran out: the rate so far is the result
    INCOMPLETE,  // every connection ended, and the count stayed short of the size
    TIMED_OUT,   // the failure limit expired
    INTERRUPTED, // stopped by the user
    REFUSED,     // refused before or while the segments were opened
};

// What one segment did, copied from its record while the downloader still exists.
struct SegmentReport {
    DWORD dwOffset = 0;
    DWORD dwLength = 0;
    DWORD dwCounted = 0;
    SegmentRange eRange = SegmentRange::UNKNOWN;
    SegmentEnd eEnded = SegmentEnd::RUNNING;
    std::string strError;           // FAILED only; made safe, password masked
    std::uint64_t qwRangeTotal = 0; // OTHER_SIZE: the size the server's answer gave
};

// The count between two ticks of the run loop, on the figures' clock (seconds from the end of
// the size probe).
struct IntervalReport {
    double dStart = 0;
    double dEnd = 0;
    DWORD dwBytes = 0;
    double BitsPerSecond() const;
};

// Figures over several runs of a test, in bits per second: of the rate of every run that
// measured one (CTestReport::Measured), and of the steady rate of those that have one; NaN for
// none.
struct RunsSummary {
    int nRuns = 0;
    int nMeasured = 0;
    double dMedian = 0, dMin = 0, dMax = 0;
    double dMedianSteady = 0, dMinSteady = 0, dMaxSteady = 0;
    // The median over the runs of each run's median round trip, in milliseconds: idle, and
    // under load; NaN for none.
    double dMedianIdleMs = 0, dMedianLoadedMs = 0;
};

// The latency figures as a person reads them: "50.4 ms idle, 143.1 ms under load (+92.7 ms)";
// "none" for a phase without a figure, and no difference then.
std::string FormatLatency(double dIdleMs, double dLoadedMs);

class CTestReport;
RunsSummary Summarize(const std::vector<CTestReport>& runs);

// What one test measured: filled from a downloader's snapshots by its test run (Collect, Tick,
// End) and written as JSON, a CSV line or OpenMetrics text. Owns copies only: it outlives the
// downloader. Every time is in seconds, every rate in bits per second unless its name says
// otherwise; NaN where the test did not get there.
class CTestReport {
public:
    static constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

    explicit CTestReport(const std::string& strUrl); // the password is masked here

    // Copies what the probe published (its end, the sizes, its answer). nsStart is the run's
    // start on the program's clock (SteadyNanoseconds).
    void CollectProbe(const DownloaderSnapshot& d, std::int64_t nsStart);

    // Copies everything the snapshot holds: the probe, the plan, the count, the steady rate,
    // the launched segments, the cause of a refusal, the probe's TLS details. Server text is
    // made safe (SafeText) as it is copied, the password of any URL in it masked
    // (MaskUrlPasswordsInText).
    void Collect(const DownloaderSnapshot& d, std::int64_t nsStart);

    // One tick of the run loop at dSeconds on the figures' clock with the count dwCount: closes
    // the interval since the previous tick (or since 0).
    void Tick(double dSeconds, DWORD dwCount);

    // Ends the report: the final count at dSeconds on the figures' clock closes the last
    // interval (when it lasted at all; none for a test that never counted), and eEnd says why
    // the test ended; strError is the text of a test that did not complete ("timed out"), empty
    // otherwise (kept with the password of any URL in it masked). However the test ended, the
    // intervals add up to dwCount. A refused test's dSeconds count from the run's start,
    // m_dProbeSeconds before the figures' clock.
    void End(TestEnd eEnd, double dSeconds, DWORD dwCount, const std::string& strError = "");

    // Bits per second over the whole test; NaN before a moment of counting.
    double BitsPerSecond() const;
    // The rate of the last closed interval; NaN before the first.
    double CurrentBitsPerSecond() const;
    // Whether the test gave a figure worth keeping: completed, or ended by its time budget
    // with some bytes counted (a budget that counted nothing measured nothing).
    bool Measured() const {
        return m_eEnd == TestEnd::COMPLETED || (m_eEnd == TestEnd::DURATION && m_dwReceived > 0);
    }
    // Whether the test read its whole size.
    bool Completed() const { return m_eEnd == TestEnd::COMPLETED; }

    int RangesIgnored() const;
    int Refused() const;   // segments the server answered with an error
    int BrokenOff() const; // segments that ended short or failed, the refused ones aside

    // What makes the figure mean less than it seems, one sentence each: certificates not
    // checked, byte ranges ignored, connections refused or broken off, a file of another size,
    // a file cut to what fits, a server that limits sessions (with the --connections to use).
    std::vector<std::string> Warnings() const;

    // "Latency: 50.4 ms idle, 143.1 ms under load (+92.7 ms)"; empty when latency was not
    // measured.
    std::string LatencyText() const;

    // The report as one JSON object on one line, without a line end.
    std::string Json() const;
    // The CSV header line and this test's line, each without a line end. A text cell that a
    // spreadsheet would run as a formula begins with "'".
    static std::string CsvHeader();
    std::string CsvLine() const;

    // The reports of several runs as one JSON object: {"runs": [...], "summary": {...}}.
    static std::string RunsJson(const std::vector<CTestReport>& runs);

    // OpenMetrics text for a textfile collector of one or several runs (several: the median
    // rates and round trips, the summed bytes and seconds; up only when every run measured),
    // ending in # EOF.
    static std::string Metrics(const std::vector<CTestReport>& runs);

    std::string m_strUrl;         // password masked
    std::string m_strError;       // password masked
    std::string m_strCause;       // why the test was refused, when known; made safe, masked
    std::string m_strProbeStatus; // the answer that ended the probe; made safe, masked
    std::string m_strTlsVersion;  // empty: no TLS
    std::string m_strTlsCipher;
    bool m_fTlsVerified = true;
    DWORD m_dwSize = SIZE_UNKNOWN;
    std::uint64_t m_qwFileSize = FILE_SIZE_UNKNOWN; // what the server said, before any cut
    DWORD m_dwReceived = 0;
    double m_dSeconds = 0;         // figures' clock; from the run's start when refused early
    double m_dProbeSeconds = NONE; // the run's start to the end of the size probe
    // The end of the size probe to the moment the last segment's request went out; NONE when
    // no segment's did.
    double m_dLaunchSeconds = NONE;
    double m_dSteadyBitsPerS = NONE; // between a tenth and nine tenths of the size
    int m_nSegments = 0;
    int m_nConnections = MAX_SEGMENTS; // what the plan was made for
    int m_nSessionsAllowed = -1;       // DownloaderSnapshot::nSessionsAllowed
    TestEnd m_eEnd = TestEnd::REFUSED;
    double m_dStartedAt = 0;        // wall clock, seconds since 1970, when the test began
    double m_dEndedAt = 0;          // wall clock, seconds since 1970, when the report ended
    std::string m_strRemoteAddress; // the address and port the probe reached; empty: unknown
    std::vector<SegmentReport> m_segments;
    std::vector<IntervalReport> m_intervals;
    LatencyReport m_latency; // round trips idle and under load; not measured unless asked for

private:
    double m_dLastTick = 0;
    DWORD m_dwLastCount = 0;
};

// Summary statistics of a list of values, NaN for an empty list.
double Median(std::vector<double> values);

// Writes text to path so that a reader sees the old file or the new one, never a part: a
// temporary file in the same folder, flushed to disk, then renamed over path (readable by
// everyone, as a collector running as another user must read it). Returns an empty text, or
// what failed.
std::string WriteFileAtomically(const std::string& path, const std::string& text);
