#include "engine/TestRun.h"

#include "engine/DownloadError.h"
#include "platform/base/SafeText.h"
#include "platform/base/TickCount.h"

#include <cstdio>

namespace {
constexpr const char* REFUSED_TEXT = "Connection refused";
constexpr const char* NO_SIZE_TEXT = "No Content-Length is returned from the server, test skipped";
constexpr const char* NOT_STARTED_TEXT = "The test could not be started";
} // namespace

CTestRun::CTestRun(const std::string& strUrl, const TestRunOptions& options)
    : m_options(options), m_report(strUrl) {
    UrlParts parts;
    ParseUrl(strUrl.c_str(), parts);
    DownloaderChoice choice =
        MakeDownloader(strUrl.c_str(), parts, m_options.rules, m_options.downloader);
    m_eRefusal = choice.eRefusal;
    if (choice.pszRefusal != nullptr)
        m_strRefusal = choice.pszRefusal;
    Init(std::move(choice.pDownloader));
}

CTestRun::CTestRun(const std::string& strUrl, std::unique_ptr<CDownloader> pDownloader,
                   const TestRunOptions& options)
    : m_options(options), m_report(strUrl) {
    Init(std::move(pDownloader));
}

void CTestRun::Init(std::unique_ptr<CDownloader> pDownloader) {
    m_pDownloader = std::move(pDownloader);
    m_report.m_nConnections = m_options.downloader.nConnections;
    m_report.m_fTlsVerified = m_options.downloader.tls.fVerify;
    // The run's clock starts before the size probe: --timeout and probe_seconds count from
    // here. The figures count from the probe's end, which the downloader records.
    m_nsStart = SteadyNanoseconds();
    if (!m_pDownloader) {
        m_eOutcome = StartOutcome::NOT_BUILT;
        EndRefused();
        return;
    }
    m_pDownloader->SetOnChange([this] { Wake(); });
    if (!m_options.fLatency)
        return;
    std::unique_ptr<CRoundTrip> pRoundTrip = m_pDownloader->MakeRoundTrip();
    if (!pRoundTrip)
        return;
    m_pLatency =
        std::make_unique<CLatencySampler>(std::move(pRoundTrip), [pCounting = m_pDownloader.get()] {
            if (!pCounting->Mark(MARK_TENTH).fReached)
                return LoadPhase::BEFORE;
            return pCounting->Mark(MARK_NINE_TENTHS).fReached ? LoadPhase::AFTER
                                                              : LoadPhase::LOADED;
        });
    // The round trips' connection opens, and its idle round trips run, beside the probe (control
    // traffic only, so the link is still idle); the segments' bulk data waits for them.
    m_pDownloader->SetBesideProbe([pLatency = m_pLatency.get()] { pLatency->BeginIdle(); });
    m_pDownloader->SetBeforeSegments([pLatency = m_pLatency.get()] { pLatency->MeasureIdle(); });
}

void CTestRun::EndLatency() {
    if (!m_pLatency)
        return;
    // An FTP log-on under way is out of the sampler's reach until the session's abort ends it;
    // the test is over, so the segments may go with it.
    m_pDownloader->Cancel();
    m_pLatency->Stop();
    // A test that never reached its segments (a failed probe, no size) measured no latency,
    // whatever round trips ran beside its probe.
    m_report.m_latency = m_pLatency->IdleAsked() ? m_pLatency->Result() : LatencyReport{};
}

CTestRun::~CTestRun() {
    if (m_starter.joinable()) {
        Cancel();
        m_starter.join();
    }
}

StartOutcome CTestRun::Start() {
    StartOutcome outcome = StartOutcome::STARTED;
    try {
        m_dwSize = m_pDownloader->Start();
        if (m_dwSize == SIZE_UNKNOWN)
            outcome = StartOutcome::NO_SIZE;
    } catch (const CDownloadError&) {
        outcome = StartOutcome::REFUSED;
    } catch (...) {
        // A segment's connection failed after the probe succeeded (a server that limits
        // log-ons, for instance): the test cannot reach its total.
        m_startFailure = std::current_exception();
        outcome = StartOutcome::FAILED;
    }
    m_eOutcome.store(outcome, std::memory_order_release);
    return outcome;
}

void CTestRun::Begin() {
    m_starter = std::thread([this] {
        Start();
        Wake();
    });
}

void CTestRun::Wake() {
    std::lock_guard guard(m_wakeLock);
    m_fWoken = true;
    m_wakeChanged.notify_all();
}

void CTestRun::WaitForChange(std::chrono::milliseconds limit) {
    std::unique_lock guard(m_wakeLock);
    m_wakeChanged.wait_for(guard, limit, [this] { return m_fWoken; });
    m_fWoken = false;
}

void CTestRun::Cancel() {
    if (m_pDownloader)
        m_pDownloader->Cancel();
}

std::string CTestRun::Message() const {
    switch (Outcome()) {
    case StartOutcome::NOT_BUILT:
        return m_strRefusal;
    case StartOutcome::REFUSED:
        return REFUSED_TEXT;
    case StartOutcome::NO_SIZE:
        return NO_SIZE_TEXT;
    case StartOutcome::FAILED:
        try {
            std::rethrow_exception(m_startFailure);
        } catch (const std::exception& e) {
            return SafeText(e.what());
        } catch (...) {
        }
        return NOT_STARTED_TEXT;
    case StartOutcome::STARTING:
    case StartOutcome::STARTED:
        break;
    }
    return "";
}

bool CTestRun::TimedOut(std::int64_t nsNow) const {
    return m_options.dTimeoutSeconds > 0 &&
           CDownloader::SecondsBetween(m_nsStart, nsNow) >= m_options.dTimeoutSeconds;
}

void CTestRun::EndRefused() {
    // What was known stays in the report: the probe's size and time, opened segments.
    if (m_pDownloader)
        m_report.Collect(m_pDownloader->Snapshot(), m_nsStart);
    const double dSeconds =
        m_pDownloader ? CDownloader::SecondsBetween(m_nsStart, SteadyNanoseconds()) : 0;
    m_report.End(TestEnd::REFUSED, dSeconds, m_report.m_dwReceived, Message());
    if (m_pDownloader)
        EndLatency();
    m_last.fEnded = true;
    m_last.eEnd = TestEnd::REFUSED;
}

void CTestRun::EndEarly(TestEnd eEnd, const std::string& strError) {
    // Only what the probe published: the test never counted.
    m_report.CollectProbe(m_pDownloader->Snapshot(), m_nsStart);
    m_report.End(eEnd, CDownloader::SecondsBetween(m_nsStart, SteadyNanoseconds()), 0, strError);
    m_last.fEnded = true;
    m_last.eEnd = eEnd;
    m_fEndedEarly = true;
    Cancel(); // Start returns promptly, should the front end wait for it
    EndLatency();
}

RunLook CTestRun::LookWhileStarting() {
    const std::int64_t nsNow = SteadyNanoseconds();
    if (m_fInterrupted) {
        EndEarly(TestEnd::INTERRUPTED, "stopped");
    } else if (TimedOut(nsNow)) {
        EndEarly(TestEnd::TIMED_OUT, "timed out");
    } else if (const DownloaderSnapshot s = m_pDownloader->Snapshot();
               m_options.dDurationSeconds > 0 && s.fProbeEnded &&
               CDownloader::SecondsBetween(s.nsProbeEnded, nsNow) >= m_options.dDurationSeconds) {
        // The budget ran out while connections were still being set up: the test ends at its
        // moment, with what was counted.
        Cancel();
        if (m_starter.joinable())
            m_starter.join();
        RunLook look;
        look.eEnd = TestEnd::DURATION;
        look.dSeconds = CDownloader::SecondsBetween(s.nsProbeEnded, nsNow);
        look.dwReceived = m_pDownloader->Received();
        look.dwSize = s.dwTotalSize;
        Finish(m_pDownloader->Snapshot(), look, "");
    }
    return m_last;
}

RunLook CTestRun::Look() {
    if (m_last.fEnded) {
        m_last.fIntervalClosed = false;
        return m_last;
    }
    const StartOutcome outcome = Outcome();
    if (outcome == StartOutcome::STARTING)
        return LookWhileStarting();
    if (m_starter.joinable())
        m_starter.join(); // it has returned, or is about to
    if (outcome != StartOutcome::STARTED) {
        EndRefused();
        return m_last;
    }
    if (m_report.m_dwSize == SIZE_UNKNOWN)
        m_report.CollectProbe(m_pDownloader->Snapshot(), m_nsStart); // the size, for the figures

    RunLook look;
    look.dwSize = m_dwSize;
    // The clock is read before the count, so that a count belongs to its moment or after; the
    // ended workers are looked at before the count: once all have ended the count is final.
    const std::int64_t nsNow = SteadyNanoseconds();
    const DownloaderSnapshot s = m_pDownloader->Snapshot();
    look.dSeconds = CDownloader::SecondsBetween(s.nsProbeEnded, nsNow);
    look.dwReceived = m_pDownloader->Received();
    std::string strError;
    if (Ends(s, nsNow, look, strError)) {
        Finish(m_pDownloader->Snapshot(), look, strError);
        return m_last;
    }
    const auto dwElapsed = static_cast<DWORD>(look.dSeconds * 1000.0);
    if (dwElapsed >= m_dwNextTick) {
        m_report.Tick(look.dSeconds, look.dwReceived);
        m_report.m_dwReceived = look.dwReceived;
        m_report.m_dSeconds = look.dSeconds;
        look.fIntervalClosed = true;
        m_dwNextTick = dwElapsed - dwElapsed % PROGRESS_INTERVAL_MS + PROGRESS_INTERVAL_MS;
    }
    m_last = look;
    return look;
}

bool CTestRun::Ends(const DownloaderSnapshot& s, std::int64_t nsNow, RunLook& look,
                    std::string& strError) const {
    if (look.dwReceived == look.dwSize) {
        // Timed to the last byte, not to this look at the count (its mark may be newer than
        // the snapshot, which was taken before the count was read).
        const CountMarkValue mark = m_pDownloader->Snapshot().marks[MARK_COMPLETE];
        if (mark.fReached)
            look.dSeconds = CDownloader::SecondsBetween(s.nsProbeEnded, mark.nsSteady);
        look.eEnd = TestEnd::COMPLETED;
    } else if (m_options.fEndWhenAllEnded && s.AllEnded()) {
        look.eEnd = TestEnd::INCOMPLETE;
        strError = std::to_string(look.dwReceived) + " of " + std::to_string(look.dwSize) +
                   " bytes arrived: every connection ended before the test completed";
    } else if (m_options.dDurationSeconds > 0 && look.dSeconds >= m_options.dDurationSeconds) {
        look.eEnd = TestEnd::DURATION;
    } else if (m_fInterrupted) {
        look.eEnd = TestEnd::INTERRUPTED;
        strError = "stopped";
    } else if (TimedOut(nsNow)) {
        look.eEnd = TestEnd::TIMED_OUT;
        strError = "timed out";
    } else {
        return false;
    }
    return true;
}

void CTestRun::Finish(const DownloaderSnapshot& s, const RunLook& look,
                      const std::string& strError) {
    std::string strText = strError;
    if (look.eEnd == TestEnd::DURATION && look.dwReceived == 0) {
        // A budget that counted nothing measured nothing: no rate, and a failure that says so.
        char text[96];
        std::snprintf(text, sizeof text, "no byte arrived within %g seconds",
                      m_options.dDurationSeconds);
        strText = text;
    }
    m_report.Collect(s, m_nsStart);
    m_report.End(look.eEnd, look.dSeconds, look.dwReceived, strText);
    m_last = look;
    m_last.fEnded = true;
    EndLatency();
    if (m_starter.joinable())
        m_starter.join();
    m_pLatency.reset();
    m_pDownloader.reset(); // stops and joins every worker
}

ProgressFigures CTestRun::Figures() const {
    return ComputeProgressAt(m_report.m_dwReceived, m_report.m_dwSize, m_report.m_dSeconds);
}

DWORD CTestRun::StartTick() const {
    return m_pDownloader ? m_pDownloader->Snapshot().dwProbeEndTick : 0;
}

TickFigures CTestRun::LookAtTick() const {
    // Tick counts are subtracted modulo 2^32, so a wrap of the clock does not matter. The
    // counter is read without its lock, once per figure, and once more for the completion
    // test, which sees the newest.
    const DWORD dwStartTick = StartTick();
    const DWORD dwNow = GetTickCount();
    DWORD dwFigures = m_pDownloader->Received();
    DWORD dwShown = m_pDownloader->Received();
    TickFigures t;
    t.fComplete = m_pDownloader->Received() == m_dwSize;
    DWORD dwElapsedMs = dwNow - dwStartTick;
    if (const CountMarkValue mark = m_pDownloader->Snapshot().marks[MARK_COMPLETE];
        t.fComplete && mark.fReached) {
        // The test ended at its last byte, not at this tick: a test shorter than a tick would
        // otherwise be credited with the whole tick. The tick clock counts whole
        // milliseconds; a test that took less than one is given one.
        dwElapsedMs = mark.dwTick - dwStartTick;
        if (dwElapsedMs == 0)
            dwElapsedMs = 1;
        dwFigures = dwShown = m_dwSize;
    }
    t.figures = ComputeProgress(dwFigures, m_dwSize, dwElapsedMs);
    t.received = ComputeProgress(dwShown, m_dwSize, dwElapsedMs);
    return t;
}
