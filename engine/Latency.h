#pragma once
// Latency under load: round trips on a connection of the test's own (CRoundTrip), a few while
// the link is idle, before the segments start, and one every LATENCY_PERIOD while they fill
// it, from the moment the count passes a tenth of the size to the moment it passes nine
// tenths. The connection is never a segment's and its bytes are never counted.
#include "engine/RoundTrip.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr int LATENCY_IDLE_SAMPLES = 5;                  // before the segments start
inline constexpr std::chrono::milliseconds LATENCY_PERIOD{100}; // between loaded round trips
// The longest the idle round trips (the connection's opening included) hold the segments
// back; real time. A server that has not answered them by then is given up.
inline constexpr std::chrono::milliseconds LATENCY_IDLE_LIMIT{5000};

// One phase's round trips, in milliseconds: their number, least, median and 90th percentile
// (nearest rank: the least value that at least 90 % of them do not exceed); NaN for none.
struct LatencyFigures {
    int nSamples = 0;
    double dMinMs = std::numeric_limits<double>::quiet_NaN();
    double dMedianMs = std::numeric_limits<double>::quiet_NaN();
    double dP90Ms = std::numeric_limits<double>::quiet_NaN();
};
LatencyFigures SummarizeLatency(std::vector<double> samplesMs);

// What a test's round trips found.
struct LatencyReport {
    // False: not asked for, never started, refused by the server, or not one round trip
    // answered (the report's latency is then null, and strWarning says why when the server
    // refused or did not answer).
    bool fMeasured = false;
    LatencyFigures idle;
    LatencyFigures loaded;
    // Why there are no figures or fewer than asked for, as a person reads it (server text
    // made safe); empty when nothing is missing.
    std::string strWarning;
    // The loaded median less the idle median; NaN unless both phases have figures.
    double AddedMs() const { return loaded.dMedianMs - idle.dMedianMs; }
};

// Where the count stands, for the loaded round trips: before a tenth of the size, between a
// tenth and nine tenths (the steady part, while the segments fill the link), or past it.
enum class LoadPhase { BEFORE, LOADED, AFTER };

// The round trips of one test, on a thread of the sampler's own. MeasureIdle (on Start's
// thread, after the probe) opens the connection and waits for the idle round trips; the
// thread then times one round trip every LATENCY_PERIOD of the program's clock while phase()
// says LOADED, until phase() says AFTER, the server stops answering, or Stop. A refusal (of
// the connection or of an exchange) ends the sampling with no figures; a server that stops
// answering ends it with the figures so far. Stop ends it within milliseconds, whatever the
// server does, once the round trip's connection can be aborted (see CTestRun).
class CLatencySampler {
public:
    using Phase = std::function<LoadPhase()>; // any thread; valid until Stop returns
    CLatencySampler(std::unique_ptr<CRoundTrip> pRoundTrip, Phase phase);
    ~CLatencySampler(); // Stop
    CLatencySampler(const CLatencySampler&) = delete;
    CLatencySampler& operator=(const CLatencySampler&) = delete;

    // Starts the sampling (the connection's opening, then the idle round trips) and returns at
    // once. Once (later calls do nothing); any thread.
    void BeginIdle();

    // BeginIdle unless it was called, then returns once the idle round trips are taken, failed,
    // or given up after LATENCY_IDLE_LIMIT (from this call); at once after Stop. Any thread.
    void MeasureIdle();

    // Whether MeasureIdle was called: the test went on to its segments.
    bool IdleAsked() const;

    // Any thread: ends the sampling (an exchange under way is aborted) and waits for its
    // thread. Idempotent.
    void Stop();

    // What was found; whole once Stop has returned.
    LatencyReport Result() const;

private:
    void Run();
    // The loaded round trips, until the phase is past, the server fails, or Stop.
    void RunLoaded();
    // One round trip into samples; false when the sampling is to end.
    bool Sample(std::vector<double>& samples);
    // The round trips timed so far.
    size_t Taken() const;
    // Notes why the sampling ended early; fRefused: no figures at all.
    void End(const std::string& strWhy, bool fRefused);

    std::unique_ptr<CRoundTrip> m_pRoundTrip;
    Phase m_phase;
    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    bool m_fStop = false;
    bool m_fStarted = false;
    bool m_fIdleAsked = false;
    bool m_fIdleDone = false;
    bool m_fRefused = false;
    bool m_fAwaiting = false; // an exchange has begun and not been answered
    LoadPhase m_lastPhase = LoadPhase::BEFORE;
    std::vector<double> m_idleMs;
    std::vector<double> m_loadedMs;
    std::string m_strWarning;
    std::thread m_thread;
};
