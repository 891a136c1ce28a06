/*
 * Splits a file of probed size into byte ranges, runs one worker thread per range and adds the
 * received bytes into one shared count. A variant's Start goes through ProbeAndPlan, which probes,
 * plans and sets the start of the figures' clock, and then launches the segments in order. Other
 * threads may watch meanwhile: plain fields are written first and published by an atomic stored
 * with release, which Snapshot and Mark load with acquire. Shutdown must end and join the workers
 * before their records, or the variant they call into, are destroyed.
 */
#include "engine/Downloader.h"

#include "engine/DownloadError.h"
#include "platform/base/TickCount.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <chrono>
#include <utility>

CDownloader::CDownloader(const char* pszUrl, const DownloaderOptions& options)
    : m_options(options), m_session(DOWNLOADER_AGENT) {
    // A URL that does not parse throws nothing here; the result is only kept in m_fUrlValid.
    m_fUrlValid = ParseUrl(pszUrl != nullptr ? pszUrl : "", m_urlParts);
    m_session.SetTlsOptions(options.tls);
    m_session.SetNetworkOptions(options.net);
}

void CDownloader::Shutdown() {
    m_fStop = TRUE;
    // A worker blocked in connect, send or read sees the stop flag only when that call
    // returns: abort every transfer and connection so that it returns now, then join.
    for (auto& pSegment : m_pSegments)
        if (pSegment && pSegment->pConnection)
            pSegment->pConnection->Abort();
    // A worker started ahead that never got a record sleeps on its gate, where no abort reaches
    // it; without this the join below would wait for ever.
    ReleaseIdleWorkers();
    for (auto& thread : m_workers)
        if (thread.joinable())
            thread.join();
}

CDownloader::~CDownloader() {
    Shutdown();
    for (auto& pSegment : m_pSegments) {
        // Slots are filled only by LaunchSegment, so a test with fewer than ten segments leaves
        // null ones.
        if (!pSegment)
            continue;
        // The transfer is closed before the connection it runs on.
        if (pSegment->pFile) {
            pSegment->pFile->Close();
            pSegment->pFile.reset();
        }
        if (pSegment->pConnection) {
            pSegment->pConnection->Close();
            pSegment->pConnection.reset();
        }
        pSegment.reset();
    }
}

DWORD CDownloader::Start() {
    m_fStop = FALSE;
    ProbeSize();
    // Leaves m_nSegments at 0, so nothing can be launched.
    if (m_dwTotalSize == SIZE_UNKNOWN)
        return SIZE_UNKNOWN;
    const auto n = static_cast<DWORD>(std::clamp(m_options.nConnections, 1, MAX_SEGMENTS));
    // For 100000 bytes the ninths plan gives segments of 11111 bytes: nine full ones and a tenth
    // of 1 byte. Four connections and 100001 bytes give 25001, rounded up so that the remainder
    // does not make a fifth segment.
    if (n == MAX_SEGMENTS && m_options.fNinthsPlan)
        m_dwSegmentSize = m_dwTotalSize / (MAX_SEGMENTS - 1); // the window's plan, as it was
    else
        m_dwSegmentSize = m_dwTotalSize / n + (m_dwTotalSize % n != 0 ? 1 : 0);
    // 5000 bytes over ten connections would be 555 each; raised to 1024, the plan becomes four
    // full segments and one of 904. It also keeps the divisor below from being zero for an empty
    // file.
    if (m_dwSegmentSize < 1024)
        m_dwSegmentSize = 1024;
    m_nSegments = static_cast<int>(m_dwTotalSize / m_dwSegmentSize) +
                  (m_dwTotalSize % m_dwSegmentSize != 0 ? 1 : 0);
    return m_dwTotalSize;
}

// Aborts nothing: a worker blocked in a read notices the flag only after that read returns.
void CDownloader::Stop() {
    m_fStop = TRUE;
}

void CDownloader::Cancel() {
    // Kept apart from m_fStop because Start clears that flag, while a cancellation has to last. It
    // is set before the abort, so a thread whose call the abort ends already finds it.
    m_fCancelled = true;
    m_fStop = TRUE;
    m_session.Abort();
}

void CDownloader::SetStartCause(std::string strCause, int nSessionsAllowed) {
    std::lock_guard guard(m_causeLock);
    m_strCause = std::move(strCause);
    m_nSessionsAllowed = nSessionsAllowed;
}

void CDownloader::ThrowIfCancelled() const {
    if (m_fCancelled.load())
        throw CDownloadError(START_ERROR_TEXT);
}

void CDownloader::BesideProbe() {
    // The exchange empties the member before the hook runs, so a second call finds nothing to run.
    // A cancelled test uses the hook up without running it.
    if (std::function<void()> hook = std::exchange(m_besideProbe, nullptr); hook && !m_fCancelled)
        hook();
}

bool CDownloader::ProbeAndPlan(const std::function<void()>& afterPlan) {
    const auto probeEnded = [this] {
        m_nsProbeEnded = SteadyNanoseconds();
        m_fProbeEnded.store(true, std::memory_order_release);
    };
    try {
        // The qualified call bypasses virtual dispatch, which would lead back into the variant's
        // own Start. ProbeSize inside it still reaches the variant.
        CDownloader::Start();
    } catch (const CInternetException& e) {
        m_nsProbeAnswered = SteadyNanoseconds();
        // Written without m_causeLock: readers do not touch the cause until probeEnded publishes
        // it.
        m_strCause = ProbeCause(e, m_urlParts.strServer, m_urlParts.nPort);
        probeEnded();
        throw CDownloadError(START_ERROR_TEXT);
    }
    m_nsProbeAnswered = SteadyNanoseconds();
    if (afterPlan && m_nSegments > 0 && !m_fCancelled.load())
        afterPlan();
    // This hook may wait, and the probe's end is stamped only after it, so that wait stays out of
    // the measured time.
    if (m_beforeSegments && m_nSegments > 0 && !m_fCancelled.load())
        m_beforeSegments();
    probeEnded();
    // Comes after probeEnded, so a snapshot of a cancelled test still shows the probe as ended.
    ThrowIfCancelled();
    if (m_dwTotalSize == SIZE_UNKNOWN)
        return false; // nothing was planned
    if (m_dwTotalSize == 0) {
        // Nothing to fetch: every byte is in now.
        for (int i = 0; i < MARK_COUNT; ++i)
            RecordMark(i, 0);
    }
    return true;
}

void CDownloader::RecordMark(int i, DWORD dwCount) {
    CountMark& mark = m_marks[static_cast<size_t>(i)];
    // The first moment stays; later calls change nothing. Relaxed is enough here because recording
    // calls do not overlap: they hold the count's lock or, for an empty file, run before there are
    // workers.
    if (mark.fReached.load(std::memory_order_relaxed))
        return;
    mark.nsSteady = SteadyNanoseconds();
    // Derived from the same clock reading, so both values name one moment.
    mark.dwTick = TickOf(mark.nsSteady);
    mark.dwCount = dwCount;
    mark.fReached.store(true, std::memory_order_release);
}

DownloaderSnapshot CDownloader::Snapshot() const {
    DownloaderSnapshot s;
    // The marks before the count: a count that reached a mark is then seen with its mark.
    for (int i = 0; i < MARK_COUNT; ++i)
        s.marks[static_cast<size_t>(i)] = Mark(i);
    s.dwReceived = Received();
    s.nConnections = m_options.nConnections;
    s.fProbeEnded = m_fProbeEnded.load(std::memory_order_acquire);
    // Until the flag is seen, the probe's fields may still be changing, so the snapshot keeps its
    // defaults for them.
    if (!s.fProbeEnded)
        return s;
    s.nsProbeEnded = m_nsProbeEnded;
    s.nsProbeAnswered = m_nsProbeAnswered;
    s.dwProbeEndTick = TickOf(s.nsProbeEnded);
    s.dwTotalSize = m_dwTotalSize;
    s.qwFileSize = m_qwFileSize;
    {
        std::lock_guard guard(m_causeLock);
        s.strCause = m_strCause;
        s.nSessionsAllowed = m_nSessionsAllowed;
    }
    s.strProbeStatus = m_strProbeStatus;
    s.strRemoteAddress = m_strRemoteAddress;
    s.strTlsVersion = m_strTlsVersion;
    s.strTlsCipher = m_strTlsCipher;
    s.nSegments = m_nSegments;
    s.dwSegmentSize = m_dwSegmentSize;
    // Pairs with the release in LaunchSegment: each slot below this number holds a complete
    // record.
    const int nLaunched = m_nLaunched.load(std::memory_order_acquire);
    for (int i = 0; i < nLaunched; ++i) {
        const DownloadSegment& record = *m_pSegments[static_cast<size_t>(i)];
        SegmentSnapshot seg;
        seg.dwStart = record.dwStart;
        seg.dwEnd = record.dwEnd;
        seg.eEnded = record.eEnded.load(std::memory_order_acquire);
        seg.eRange = record.eRange.load(std::memory_order_acquire);
        seg.dwReceived = record.dwReceived.load(std::memory_order_relaxed);
        seg.nsRequestSent = record.nsRequestSent.load(std::memory_order_relaxed);
        // qwRangeTotal and strError are plain fields, readable only once the atomic written after
        // them has the matching value.
        if (seg.eRange == SegmentRange::OTHER_SIZE)
            seg.qwRangeTotal = record.qwRangeTotal;
        if (seg.eEnded == SegmentEnd::FAILED)
            seg.strError = record.strError;
        s.segments.push_back(std::move(seg));
    }
    return s;
}

CountMarkValue CDownloader::Mark(int i) const {
    const CountMark& mark = m_marks[static_cast<size_t>(i)];
    if (!mark.fReached.load(std::memory_order_acquire))
        return {};
    return {true, mark.dwTick, mark.nsSteady, mark.dwCount};
}

bool DownloaderSnapshot::AllEnded() const {
    // An empty file or a failed probe plans 0 segments and so counts as ended. A worker ended by a
    // stop stays RUNNING and keeps the answer false.
    if (!fProbeEnded || static_cast<int>(segments.size()) != nSegments)
        return false;
    for (const SegmentSnapshot& seg : segments)
        if (seg.eEnded == SegmentEnd::RUNNING)
            return false;
    return true;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

namespace {
// Waits at most 1000 ms of the program's clock for the counter's lock, in short waits that
// look at the clock in between (so that a test's clock decides the limit). An uncontended
// lock is taken without reading the clock: that is the common case, once per read of every
// worker.
bool lockCounter(std::timed_mutex& lock) {
    if (lock.try_lock())
        return true;
    constexpr std::int64_t LIMIT_NS = 1000 * 1000000LL;
    constexpr auto SLICE = std::chrono::milliseconds(5);
    const std::int64_t nsStart = SteadyNanoseconds();
    do {
#if defined(__SANITIZE_THREAD__)
        // The thread checker does not see the steady-clock wait that try_lock_for uses and
        // then reports every unlock as wrong; the system-clock wait is one it sees.
        if (lock.try_lock_until(std::chrono::system_clock::now() + SLICE))
            return true;
#else
        if (lock.try_lock_for(SLICE))
            return true;
#endif
    } while (SteadyNanoseconds() - nsStart < LIMIT_NS);
    return false;
}
} // namespace

void CDownloader::AddReceived(DWORD n) {
    if (!lockCounter(m_receivedLock))
        return;
    // Relaxed suffices, since the count changes only under the lock held here.
    const DWORD dwOld = m_dwReceived.load(std::memory_order_relaxed);
    const DWORD dwNew = dwOld + n;
    if (n != 0 && m_dwTotalSize != SIZE_UNKNOWN) {
        // The marks are written before the new count is published, so whoever reads a count
        // that reached a mark also sees the mark's moment.
        const std::uint64_t qwSize = m_dwTotalSize;
        const auto reaches = [&](std::uint64_t qwThreshold) {
            return dwOld < qwThreshold && dwNew >= qwThreshold;
        };
        // Thresholds round up: for 25 bytes they are 3 and 23. The 64-bit size keeps the
        // multiplication by 9 from overflowing a DWORD. One large addition can record several
        // marks, each with the same count.
        if (reaches((qwSize + 9) / 10))
            RecordMark(MARK_TENTH, dwNew);
        if (reaches((qwSize * 9 + 9) / 10))
            RecordMark(MARK_NINE_TENTHS, dwNew);
        // Tests for equality, so a test in which a segment ends short never gets this mark.
        if (dwNew == m_dwTotalSize)
            RecordMark(MARK_COMPLETE, dwNew);
    }
    m_dwReceived.store(dwNew, std::memory_order_release);
    m_receivedLock.unlock();
}

void CDownloader::GetSegmentBounds(int i, DWORD& dwStart, DWORD& dwEnd) const {
    dwStart = static_cast<DWORD>(i) * m_dwSegmentSize;
    // The last segment ends at the file's size, not at a full length: with 100000 bytes in
    // segments of 11111, segment 9 runs from 99999 to 100000.
    dwEnd = (i == m_nSegments - 1) ? m_dwTotalSize : dwStart + m_dwSegmentSize;
}

void CDownloader::LaunchSegment(int i, std::unique_ptr<DownloadSegment> pSegment) {
    DownloadSegment* pRecord = pSegment.get();
    m_pSegments[static_cast<size_t>(i)] = std::move(pSegment);
    // Stored after the slot is filled; the number vouches for all lower slots too, hence the
    // launching in order.
    m_nLaunched.store(i + 1, std::memory_order_release);
    if (i >= m_nPrestarted) {
        m_workers[static_cast<size_t>(i)] = std::thread([this, pRecord] { RunWorker(pRecord); });
        return;
    }
    WorkerGate& gate = m_gates[static_cast<size_t>(i)];
    std::lock_guard guard(gate.lock);
    gate.pRecord = pRecord;
    gate.changed.notify_all();
}

void CDownloader::RunWorker(DownloadSegment* pRecord) const {
    SegmentWorker(pRecord);
    if (m_onChange)
        m_onChange();
}

void CDownloader::PrestartWorkers(int nWorkers, std::function<void(int)> prepare) {
    nWorkers = std::clamp(nWorkers, 0, MAX_SEGMENTS);
    for (int i = 0; i < nWorkers; ++i) {
        m_workers[static_cast<size_t>(i)] = std::thread([this, i, prepare] {
            WorkerGate& gate = m_gates[static_cast<size_t>(i)];
            try {
                // An exception leaving a thread's function would end the program. After one, the
                // worker still reports itself prepared, so WaitPrepared cannot hang.
                prepare(i);
            } catch (...) {
            }
            DownloadSegment* pRecord = nullptr;
            {
                std::unique_lock guard(gate.lock);
                gate.fPrepared = true;
                gate.changed.notify_all();
                // The predicate covers a record or release that came before the wait began. If
                // both are there, the record is still run.
                gate.changed.wait(guard, [&] { return gate.pRecord || gate.fReleased; });
                pRecord = gate.pRecord;
            }
            if (pRecord != nullptr)
                RunWorker(pRecord);
        });
        // Raised after each successful thread start, so it counts only workers that exist.
        m_nPrestarted = i + 1;
    }
}

void CDownloader::WaitPrepared(int i) {
    if (i >= m_nPrestarted)
        return;
    WorkerGate& gate = m_gates[static_cast<size_t>(i)];
    std::unique_lock guard(gate.lock);
    gate.changed.wait(guard, [&] { return gate.fPrepared; });
}

void CDownloader::ReleaseIdleWorkers() {
    for (WorkerGate& gate : m_gates) {
        std::lock_guard guard(gate.lock);
        // Set under the gate's lock so that it cannot slip in between a worker's check and its
        // sleep. A worker that has left does not see a record given later, so launching has to be
        // over by now.
        gate.fReleased = true;
        gate.changed.notify_all();
    }
}
