/*
 * Times round trips on one background thread and reduces them to least, median and 90th
 * percentile. The thread opens the connection, takes the idle samples, wakes whoever waits in
 * MeasureIdle, and then takes loaded samples as the phase callback directs. Samples, flags and the
 * warning are shared under m_lock, which is not held during Open or Exchange, so Stop can get in
 * and abort them. Result reads that state and, when loaded samples are missing, works out the
 * reason from how far the thread got.
 */
#include "engine/Latency.h"

#include "engine/TestReport.h"
#include "platform/base/SafeText.h"
#include "platform/base/TickCount.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <cmath>

namespace {
// How often the thread looks at the phase and the clock between round trips, real time.
constexpr auto LOOK_PERIOD = std::chrono::milliseconds(5);
constexpr double NS_PER_MS = 1e6;
} // namespace

LatencyFigures SummarizeLatency(std::vector<double> samplesMs) {
    LatencyFigures f;
    // An empty set keeps the NaN defaults; the code below needs at least one sample, for front()
    // and for the index that subtracts 1.
    if (samplesMs.empty())
        return f;
    std::sort(samplesMs.begin(), samplesMs.end());
    const size_t n = samplesMs.size();
    f.nSamples = static_cast<int>(n);
    f.dMinMs = samplesMs.front();
    f.dMedianMs = Median(samplesMs);
    // Nearest rank, made zero-based: 5 samples give ceil(4.5) = 5, index 4, the greatest; 1 sample
    // gives index 0.
    f.dP90Ms = samplesMs[static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n))) - 1];
    return f;
}

CLatencySampler::CLatencySampler(std::unique_ptr<CRoundTrip> pRoundTrip, Phase phase)
    : m_pRoundTrip(std::move(pRoundTrip)), m_phase(std::move(phase)) {}

CLatencySampler::~CLatencySampler() {
    Stop();
}

void CLatencySampler::BeginIdle() {
    std::lock_guard guard(m_lock);
    // Checked under the lock that also covers the thread's creation, so Stop either finds the
    // thread to join or keeps it from starting.
    if (m_fStop || m_fStarted)
        return;
    m_fStarted = true;
    m_thread = std::thread(&CLatencySampler::Run, this);
}

bool CLatencySampler::IdleAsked() const {
    std::lock_guard guard(m_lock);
    return m_fIdleAsked;
}

void CLatencySampler::MeasureIdle() {
    BeginIdle();
    std::unique_lock lock(m_lock);
    if (m_fStop || m_fIdleAsked)
        return;
    m_fIdleAsked = true;
    // The wait releases m_lock, which the sampling thread needs to store its samples. m_fIdleDone
    // is also set after a failure, so a refused connection does not hold the caller for the full
    // limit.
    if (m_changed.wait_for(lock, LATENCY_IDLE_LIMIT, [&] { return m_fIdleDone || m_fStop; }))
        return;
    // The segments wait no longer: the server is given up, and its connection with it.
    const auto seconds = std::chrono::duration<double>(LATENCY_IDLE_LIMIT).count();
    m_strWarning = "the round trips stopped before the test: the server did not answer " +
                   std::to_string(LATENCY_IDLE_SAMPLES) + " of them within " +
                   std::to_string(static_cast<int>(seconds)) + " seconds";
    // Set before Abort, so that the aborted exchange's End leaves this warning in place. The
    // thread is not joined here; Stop does that.
    m_fStop = true;
    lock.unlock();
    m_pRoundTrip->Abort();
}

void CLatencySampler::Stop() {
    std::thread thread;
    {
        std::lock_guard guard(m_lock);
        m_fStop = true;
        // Moved out so that the join happens without m_lock, which the thread takes on its way
        // out; a later Stop finds nothing to join.
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    m_pRoundTrip->Abort();
    if (thread.joinable())
        thread.join();
}

// Takes m_lock itself, so a caller must not hold it.
size_t CLatencySampler::Taken() const {
    std::lock_guard guard(m_lock);
    return m_idleMs.size() + m_loadedMs.size();
}

void CLatencySampler::End(const std::string& strWhy, bool fRefused) {
    std::lock_guard guard(m_lock);
    if (m_fStop)
        return; // aborted: the ending is Stop's or the idle limit's
    m_fRefused = fRefused;
    m_strWarning = SafeText(strWhy);
}

bool CLatencySampler::Sample(std::vector<double>& samples) {
    std::int64_t ns = 0;
    {
        std::lock_guard guard(m_lock);
        // Stays true when Exchange throws, which lets Result tell an unanswered round trip from
        // one that was never due.
        m_fAwaiting = true;
    }
    try {
        ns = m_pRoundTrip->Exchange();
    } catch (const CRoundTripRefused& e) {
        End(std::string("no latency figures: the server answered a round trip with ") + e.what(),
            true);
        return false;
    } catch (const CInternetException& e) {
        // Aborted: the test is over, or the idle round trips were given up; either says so.
        if (e.GetErrorCode() != INET_ERROR_OPERATION_CANCELLED)
            End("the round trips stopped after " + std::to_string(Taken()) + ": " +
                    e.GetErrorText(),
                false);
        return false;
    }
    // An answer that came as the sampling was stopped still counts.
    std::lock_guard guard(m_lock);
    m_fAwaiting = false;
    samples.push_back(static_cast<double>(ns) / NS_PER_MS);
    return !m_fStop;
}

void CLatencySampler::Run() {
    bool fOpen = false;
    int nIdle = 0; // idle round trips taken
    try {
        // Open may bring a timed round trip of its own; it counts as the first idle sample,
        // leaving four for the loop instead of five.
        if (const std::optional<std::int64_t> ns = m_pRoundTrip->Open()) {
            std::lock_guard guard(m_lock);
            m_idleMs.push_back(static_cast<double>(*ns) / NS_PER_MS);
            ++nIdle;
        }
        fOpen = true;
    } catch (const CRoundTripRefused& e) {
        End(std::string("no latency figures: the server refused the round trips' connection: ") +
                e.what(),
            true);
    } catch (const CInternetException& e) {
        if (e.GetErrorCode() != INET_ERROR_OPERATION_CANCELLED)
            End("no latency figures: the round trips' connection failed: " + e.GetErrorText(),
                true);
    }
    bool fIdle = fOpen;
    for (; fIdle && nIdle < LATENCY_IDLE_SAMPLES; ++nIdle)
        fIdle = Sample(m_idleMs);
    {
        std::lock_guard guard(m_lock);
        m_fIdleDone = true;
    }
    m_changed.notify_all();
    if (fIdle)
        RunLoaded();
}

void CLatencySampler::RunLoaded() {
    std::int64_t nsDue = 0; // the next round trip on the program's clock
    for (;;) {
        const LoadPhase phase = m_phase();
        {
            std::lock_guard guard(m_lock);
            if (m_fStop)
                return;
            // Stored before the AFTER check, so Result sees the last phase reached.
            m_lastPhase = phase;
        }
        if (phase == LoadPhase::AFTER)
            return;
        if (const std::int64_t nsNow = SteadyNanoseconds();
            phase == LoadPhase::LOADED && nsNow >= nsDue) {
            // Counted from the exchange's start: one of 30 ms leaves about 70 ms to wait, while
            // one of 250 ms is followed at once by the next, with no catching up.
            nsDue = nsNow + std::chrono::nanoseconds(LATENCY_PERIOD).count();
            if (!Sample(m_loadedMs))
                return;
            continue;
        }
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, LOOK_PERIOD, [&] { return m_fStop; });
    }
}

LatencyReport CLatencySampler::Result() const {
    std::lock_guard guard(m_lock);
    LatencyReport r;
    r.strWarning = m_strWarning;
    if (!m_fStarted || m_fRefused || (m_idleMs.empty() && m_loadedMs.empty()))
        return r;
    r.fMeasured = true;
    r.idle = SummarizeLatency(m_idleMs);
    r.loaded = SummarizeLatency(m_loadedMs);
    // An earlier warning already explains the gap, and any loaded sample means there is none to
    // explain.
    if (!r.strWarning.empty() || !m_loadedMs.empty())
        return r;
    if (m_fAwaiting)
        r.strWarning = "no round trip under load: the server had not answered one when the test "
                       "ended";
    else if (m_lastPhase == LoadPhase::BEFORE)
        r.strWarning = "no round trip under load: the test ended before a tenth of the size had "
                       "arrived";
    else
        r.strWarning = "no round trip under load: the steady part of the test (a tenth to nine "
                       "tenths of the size) was over before one was timed";
    return r;
}
