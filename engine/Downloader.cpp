#include "engine/Downloader.h"

#include "engine/DownloadError.h"
#include "platform/base/TickCount.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <chrono>

CDownloader::CDownloader(const char* pszUrl) : m_session(DOWNLOADER_AGENT, 1) {
    InternetSetOption(INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, 16);
    InternetSetOption(INTERNET_OPTION_MAX_CONNS_PER_SERVER, 16);
    m_fUrlValid = ParseUrl(pszUrl != nullptr ? pszUrl : "", m_urlParts);
}

void CDownloader::Shutdown() {
    m_fStop = TRUE;
    // A worker blocked in connect, send or read sees the stop flag only when that call
    // returns: abort every transfer and connection so that it returns now, then join.
    for (auto& pSegment : m_pSegments)
        if (pSegment && pSegment->pConnection)
            pSegment->pConnection->Abort();
    for (auto& thread : m_hThreads)
        if (thread.joinable())
            thread.join();
}

CDownloader::~CDownloader() {
    Shutdown();
    for (auto& pSegment : m_pSegments) {
        if (!pSegment)
            continue;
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
    m_session.Close();
}

DWORD CDownloader::Start() {
    m_fStop = FALSE;
    ProbeSize();
    if (m_dwTotalSize == SIZE_UNKNOWN)
        return SIZE_UNKNOWN;
    const auto n = static_cast<DWORD>(std::clamp(m_nConnections, 1, MAX_SEGMENTS));
    if (n == MAX_SEGMENTS)
        m_dwSegmentSize = m_dwTotalSize / (MAX_SEGMENTS - 1); // the window's plan, as it was
    else
        m_dwSegmentSize = m_dwTotalSize / n + (m_dwTotalSize % n != 0 ? 1 : 0);
    if (m_dwSegmentSize < 1024)
        m_dwSegmentSize = 1024;
    m_nSegments = static_cast<int>(m_dwTotalSize / m_dwSegmentSize) +
                  (m_dwTotalSize % m_dwSegmentSize != 0 ? 1 : 0);
    return m_dwTotalSize;
}

void CDownloader::Stop() {
    m_fStop = TRUE;
}

void CDownloader::Cancel() {
    m_fCancelled = true;
    m_fStop = TRUE;
    m_session.Abort();
}

void CDownloader::ThrowIfCancelled() const {
    if (m_fCancelled.load())
        throw CDownloadError(START_ERROR_TEXT);
}

bool CDownloader::ProbeAndPlan() {
    const auto probeEnded = [this] {
        m_dwProbeEndTick = GetTickCount();
        m_nsProbeEnded = SteadyNow();
    };
    try {
        CDownloader::Start();
    } catch (const CInternetException& e) {
        m_strCause = ProbeCause(e, m_urlParts.strServer, m_urlParts.nPort);
        probeEnded();
        throw CDownloadError(START_ERROR_TEXT);
    }
    probeEnded();
    ThrowIfCancelled();
    if (m_dwTotalSize == SIZE_UNKNOWN) {
        m_nSegments = 0;
        return false;
    }
    if (m_dwTotalSize == 0) {
        // Nothing to fetch: every byte is in now.
        for (int i = 0; i < MARK_COUNT; ++i)
            RecordMark(i, 0);
    }
    return true;
}

std::int64_t CDownloader::SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CDownloader::RecordMark(int i, DWORD dwCount) {
    CountMark& mark = m_marks[static_cast<size_t>(i)];
    if (mark.fReached.load(std::memory_order_relaxed))
        return;
    mark.dwTick = GetTickCount();
    mark.nsSteady = SteadyNow();
    mark.dwCount = dwCount;
    mark.fReached.store(true, std::memory_order_release);
}

bool CDownloader::GetCompletionTick(DWORD& dwTick) const {
    const CountMark& mark = m_marks[MARK_COMPLETE];
    if (!mark.fReached.load(std::memory_order_acquire))
        return false;
    dwTick = mark.dwTick;
    return true;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) && !defined(__SANITIZE_THREAD__)
#define __SANITIZE_THREAD__ 1
#endif
#endif

namespace {
// Waits at most 1000 ms for the counter's lock. An uncontended lock is taken without reading
// the clock: that is the common case, once per read of every worker.
bool lockCounter(std::timed_mutex& lock) {
    if (lock.try_lock())
        return true;
    constexpr auto LIMIT = std::chrono::milliseconds(1000);
#if defined(__SANITIZE_THREAD__)
    // The thread checker does not see the steady-clock wait that try_lock_for uses and then
    // reports every unlock as wrong; the system-clock wait is one it sees.
    return lock.try_lock_until(std::chrono::system_clock::now() + LIMIT);
#else
    return lock.try_lock_for(LIMIT);
#endif
}
} // namespace

void CDownloader::AddReceived(DWORD n) {
    if (!lockCounter(m_hReceivedLock))
        return;
    const DWORD dwOld = m_dwReceived.load(std::memory_order_relaxed);
    const DWORD dwNew = dwOld + n;
    if (n != 0 && m_dwTotalSize != SIZE_UNKNOWN) {
        // The marks are written before the new count is published, so whoever reads a count
        // that reached a mark also sees the mark's moment.
        const std::uint64_t qwSize = m_dwTotalSize;
        const auto reaches = [&](std::uint64_t qwThreshold) {
            return dwOld < qwThreshold && dwNew >= qwThreshold;
        };
        if (reaches((qwSize + 9) / 10))
            RecordMark(MARK_TENTH, dwNew);
        if (reaches((qwSize * 9 + 9) / 10))
            RecordMark(MARK_NINE_TENTHS, dwNew);
        if (dwNew == m_dwTotalSize)
            RecordMark(MARK_COMPLETE, dwNew);
    }
    m_dwReceived.store(dwNew, std::memory_order_release);
    m_hReceivedLock.unlock();
}

void CDownloader::GetSegmentBounds(int i, DWORD& dwStart, DWORD& dwEnd) const {
    dwStart = static_cast<DWORD>(i) * m_dwSegmentSize;
    dwEnd = (i == m_nSegments - 1) ? m_dwTotalSize : dwStart + m_dwSegmentSize;
}

void CDownloader::LaunchSegment(int i, std::unique_ptr<DownloadSegment> pSegment) {
    DownloadSegment* pRecord = pSegment.get();
    m_pSegments[i] = std::move(pSegment);
    m_hThreads[i] = std::thread(SegmentWorker, pRecord);
}
