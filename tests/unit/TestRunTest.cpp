// The engine's test run on the program's clock, which the tests move by hand: the intervals on
// the progress grid, the ends (completed at the last byte, the duration, the timeout), in
// every phase, and what a budget that counted nothing reports.
#include "engine/TestRun.h"

#include "Deadline.h"
#include "InjectedClock.h"
#include "ScriptedRoundTrip.h"
#include "engine/DownloadError.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::InjectedClock;
using testsupport::WaitFor;

constexpr const char* URL = "http://127.0.0.1/f.bin";

// A downloader whose probe finds dwSize bytes and that launches no segment: the test counts
// for it (AddReceived). With fHold its Start waits after the probe, as connections still being
// set up do, until it is cancelled.
class CCountedDownloader : public CDownloader {
public:
    CCountedDownloader(DWORD dwSize, bool fHold)
        : CDownloader(URL, {}), m_dwSize(dwSize), m_fHold(fHold) {}
    ~CCountedDownloader() override { Shutdown(); }
    DWORD Start() override {
        if (!ProbeAndPlan())
            return SIZE_UNKNOWN;
        if (m_fHold)
            WaitFor([&] { return Stopping(); }, 10s);
        ThrowIfCancelled();
        return m_dwTotalSize;
    }
    void ProbeSize() override { m_dwTotalSize = m_dwSize; }
    void OpenSegment(DownloadSegment*) override {}
    std::unique_ptr<CRoundTrip> MakeRoundTrip() override {
        ++nRoundTripsMade;
        return makeRoundTrip ? makeRoundTrip() : nullptr;
    }

    std::function<std::unique_ptr<CRoundTrip>()> makeRoundTrip; // none when empty
    int nRoundTripsMade = 0;

private:
    DWORD m_dwSize;
    bool m_fHold;
};

struct Fixture {
    // makeRoundTrip: the downloader's round trips, made with the fixture's clock.
    explicit Fixture(
        DWORD dwSize, TestRunOptions options = {}, bool fHold = false,
        std::function<std::unique_ptr<CRoundTrip>(InjectedClock&)> makeRoundTrip = {}) {
        clock.Set(1000);
        auto pDownloader = std::make_unique<CCountedDownloader>(dwSize, fHold);
        pCounted = pDownloader.get();
        if (makeRoundTrip)
            pCounted->makeRoundTrip = [this, makeRoundTrip] { return makeRoundTrip(clock); };
        run = std::make_unique<CTestRun>(URL, std::move(pDownloader), options);
    }
    InjectedClock clock;
    CCountedDownloader* pCounted = nullptr;
    std::unique_ptr<CTestRun> run;
};

TestRunOptions withDuration(double dSeconds) {
    TestRunOptions options;
    options.dDurationSeconds = dSeconds;
    return options;
}

// Looks every 7 ms, 1000 bytes arriving before each look: every interval but the last ends at
// the first look at or after its multiple of 300 ms, and they add up to the count.
TEST(TestRun, IntervalsCloseOnTheProgressGridOfTheFiguresClock) {
    Fixture f(1000000);
    ASSERT_EQ(f.run->Start(), StartOutcome::STARTED);
    RunLook look;
    for (int i = 0; i < 200 && !look.fEnded; ++i) {
        f.clock.Advance(7ms);
        f.pCounted->AddReceived(1000);
        look = f.run->Look();
    }
    ASSERT_FALSE(look.fEnded);
    const CTestReport& r = f.run->Report();
    ASSERT_EQ(r.m_intervals.size(), 4u); // 1.4 s of looks
    DWORD dwBytes = 0;
    for (size_t i = 0; i < r.m_intervals.size(); ++i) {
        const double grid = 0.3 * static_cast<double>(i + 1);
        EXPECT_GE(r.m_intervals[i].dEnd, grid - 1e-9) << i;
        EXPECT_LT(r.m_intervals[i].dEnd, grid + 0.007) << i;
        dwBytes += r.m_intervals[i].dwBytes;
    }
    EXPECT_EQ(dwBytes, r.m_dwReceived);
}

TEST(TestRun, CompletedTestIsTimedToItsLastByte) {
    Fixture f(1000);
    ASSERT_EQ(f.run->Start(), StartOutcome::STARTED);
    f.clock.Advance(500ms);
    f.pCounted->AddReceived(1000);
    f.clock.Advance(250ms); // the look that sees it comes later
    const RunLook look = f.run->Look();
    ASSERT_TRUE(look.fEnded);
    EXPECT_EQ(look.eEnd, TestEnd::COMPLETED);
    EXPECT_DOUBLE_EQ(f.run->Report().m_dSeconds, 0.5);
    EXPECT_DOUBLE_EQ(f.run->Report().BitsPerSecond(), 16000.0);
}

// Looks every 5 ms: the duration ends the test at the first look at or past it, with the
// rate so far.
TEST(TestRun, DurationEndsTheCountAtItsMoment) {
    Fixture f(10000000, withDuration(1.0));
    ASSERT_EQ(f.run->Start(), StartOutcome::STARTED);
    RunLook look;
    for (int i = 0; i < 400 && !look.fEnded; ++i) {
        f.clock.Advance(5ms);
        f.pCounted->AddReceived(100);
        look = f.run->Look();
    }
    ASSERT_TRUE(look.fEnded);
    const CTestReport& r = f.run->Report();
    EXPECT_EQ(r.m_eEnd, TestEnd::DURATION);
    EXPECT_GE(r.m_dSeconds, 1.0);
    EXPECT_LT(r.m_dSeconds, 1.005);
    EXPECT_TRUE(r.Measured());
    EXPECT_TRUE(r.m_strError.empty());
}

// Connections still being set up when the budget or the limit runs out: the test ends then, not
// when the set-up ends; a budget that counted nothing measured nothing.
TEST(TestRun, LimitsEndTheTestWhileConnectionsAreSetUp) {
    struct Case {
        const char* name;
        TestRunOptions options;
        TestEnd eEnd;
        const char* error;
    };
    TestRunOptions timeout;
    timeout.dTimeoutSeconds = 2;
    for (const Case& c :
         {Case{"duration", withDuration(2), TestEnd::DURATION, "no byte arrived within 2 seconds"},
          Case{"timeout", timeout, TestEnd::TIMED_OUT, "timed out"}}) {
        SCOPED_TRACE(c.name);
        Fixture f(1000000, c.options, true);
        f.run->Begin();
        ASSERT_TRUE(WaitFor([&] { return f.run->Snapshot().fProbeEnded; }, 10s));
        EXPECT_FALSE(f.run->Look().fEnded);
        f.clock.Advance(1999ms);
        EXPECT_FALSE(f.run->Look().fEnded);
        f.clock.Advance(1ms);
        const RunLook look = f.run->Look();
        ASSERT_TRUE(look.fEnded);
        const CTestReport& r = f.run->Report();
        EXPECT_EQ(r.m_eEnd, c.eEnd);
        EXPECT_EQ(r.m_strError, c.error);
        EXPECT_FALSE(r.Measured());
        EXPECT_NE(CTestReport::Metrics({r}).find("veltrano_up{url=\"http://127.0.0.1/f.bin\"} 0\n"),
                  std::string::npos);
    }
}

// A round trip whose every exchange takes 20 ms of the program's clock.
class ClockedRoundTrip : public testsupport::ScriptedRoundTrip {
public:
    explicit ClockedRoundTrip(InjectedClock& clock)
        : ScriptedRoundTrip({{Answer::TIMED, 20ms}}), m_clock(clock) {}
    std::int64_t Exchange() override {
        const std::int64_t ns = ScriptedRoundTrip::Exchange();
        m_clock.Advance(20ms); // once the clock shows it, the answer is in
        return ns;
    }

private:
    InjectedClock& m_clock;
};

// The idle round trips come after the probe and before the segments: the figures' clock starts
// after them and probe_seconds leaves them out. A loaded one comes once the count passes a
// tenth. Without the option (the window) no round trip is even made.
TEST(TestRun, IdleRoundTripsHoldTheSegmentsBackOutsideTheFigureAndTheProbe) {
    const auto clocked = [](InjectedClock& clock) {
        return std::make_unique<ClockedRoundTrip>(clock);
    };
    {
        Fixture window(1000, {}, false, clocked);
        EXPECT_EQ(window.pCounted->nRoundTripsMade, 0);
    }
    TestRunOptions latency;
    latency.fLatency = true;
    Fixture f(1000000, latency, false, clocked);
    ASSERT_EQ(f.pCounted->nRoundTripsMade, 1);
    ASSERT_EQ(f.run->Start(), StartOutcome::STARTED);
    const DownloaderSnapshot s = f.run->Snapshot();
    EXPECT_EQ(s.nsProbeAnswered, 1000 * 1000000LL);
    EXPECT_EQ(s.nsProbeEnded, 1100 * 1000000LL); // five idle round trips of 20 ms

    f.pCounted->AddReceived(200000); // past a tenth: a loaded round trip, 20 ms more
    ASSERT_TRUE(WaitFor([&] { return f.clock.Now() == 1120 * 1000000LL; }, 5s));
    f.pCounted->AddReceived(800000);
    const RunLook look = f.run->Look();
    ASSERT_TRUE(look.fEnded);
    const CTestReport& r = f.run->Report();
    EXPECT_DOUBLE_EQ(r.m_dSeconds, 0.02);
    EXPECT_DOUBLE_EQ(r.m_dProbeSeconds, 0);
    ASSERT_TRUE(r.m_latency.fMeasured);
    EXPECT_EQ(r.m_latency.idle.nSamples, 5);
    EXPECT_DOUBLE_EQ(r.m_latency.idle.dMedianMs, 20);
    EXPECT_EQ(r.m_latency.loaded.nSamples, 1);
}

} // namespace
