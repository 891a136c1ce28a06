// Latency under load without a network: the sampler's phases on the program's clock (moved by
// hand) with scripted round trips, how refusals, failures and silence end it, and the report's
// latency in JSON, CSV, OpenMetrics and text.
#include "engine/Latency.h"

#include "CliReport.h"
#include "Deadline.h"
#include "InjectedClock.h"
#include "ScriptedRoundTrip.h"
#include "engine/TestReport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::InjectedClock;
using testsupport::ReturnsWithin;
using testsupport::ScriptedRoundTrip;
using testsupport::WaitFor;
using Answer = ScriptedRoundTrip::Answer;

TEST(Latency, FiguresAreTheLeastTheMedianAndTheNearestRankNinetiethPercentile) {
    struct Case {
        std::vector<double> samples;
        int n;
        double min, median, p90;
    };
    const std::array<Case, 4> cases{{
        {{7}, 1, 7, 7, 7},
        {{30, 10, 20}, 3, 10, 20, 30},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10, 1, 5.5, 9},
        {{50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 500},
         20,
         50,
         59.5,
         67},
    }};
    for (const Case& c : cases) {
        const LatencyFigures f = SummarizeLatency(c.samples);
        EXPECT_EQ(f.nSamples, c.n);
        EXPECT_DOUBLE_EQ(f.dMinMs, c.min);
        EXPECT_DOUBLE_EQ(f.dMedianMs, c.median);
        EXPECT_DOUBLE_EQ(f.dP90Ms, c.p90);
    }
    const LatencyFigures none = SummarizeLatency({});
    EXPECT_EQ(none.nSamples, 0);
    EXPECT_TRUE(std::isnan(none.dMinMs) && std::isnan(none.dMedianMs) && std::isnan(none.dP90Ms));
}

// A sampler over a scripted round trip, its phase set by the test.
struct Sampler {
    explicit Sampler(std::vector<ScriptedRoundTrip::Step> script, Answer open = Answer::TIMED,
                     std::optional<std::chrono::microseconds> openTime = std::nullopt) {
        auto p = std::make_unique<ScriptedRoundTrip>(std::move(script), open, openTime);
        pRoundTrip = p.get();
        sampler = std::make_unique<CLatencySampler>(std::move(p), [this] { return phase.load(); });
    }
    std::atomic<LoadPhase> phase{LoadPhase::BEFORE};
    ScriptedRoundTrip* pRoundTrip = nullptr;
    std::unique_ptr<CLatencySampler> sampler;
};

// Idle: five round trips before MeasureIdle returns, none more until the count passes a tenth;
// then one at once and one every 100 ms of the program's clock (which stands still unless the
// test moves it), none past nine tenths.
TEST(Latency, IdleBeforeTheSegmentsThenOneEveryPeriodOfTheClockWhileLoaded) {
    InjectedClock clock;
    clock.Set(1000);
    Sampler s({{Answer::TIMED, 20ms},
               {Answer::TIMED, 20ms},
               {Answer::TIMED, 20ms},
               {Answer::TIMED, 21ms},
               {Answer::TIMED, 22ms},
               {Answer::TIMED, 80ms},
               {Answer::TIMED, 90ms}});
    s.sampler->MeasureIdle();
    EXPECT_EQ(s.pRoundTrip->Exchanges(), 5u);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.pRoundTrip->Exchanges(), 5u); // before a tenth: nothing

    s.phase = LoadPhase::LOADED;
    ASSERT_TRUE(WaitFor([&] { return s.pRoundTrip->Exchanges() == 6; }, 5s));
    clock.Advance(99ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.pRoundTrip->Exchanges(), 6u); // the period has not passed on the clock
    clock.Advance(1ms);
    ASSERT_TRUE(WaitFor([&] { return s.pRoundTrip->Exchanges() == 7; }, 5s));

    s.phase = LoadPhase::AFTER;
    clock.Advance(500ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(s.pRoundTrip->Exchanges(), 7u);
    s.sampler->Stop();
    const LatencyReport r = s.sampler->Result();
    ASSERT_TRUE(r.fMeasured);
    EXPECT_EQ(r.idle.nSamples, 5);
    EXPECT_DOUBLE_EQ(r.idle.dMedianMs, 20);
    EXPECT_DOUBLE_EQ(r.idle.dMinMs, 20);
    EXPECT_DOUBLE_EQ(r.idle.dP90Ms, 22);
    EXPECT_EQ(r.loaded.nSamples, 2);
    EXPECT_DOUBLE_EQ(r.loaded.dMedianMs, 85);
    EXPECT_DOUBLE_EQ(r.AddedMs(), 65);
    EXPECT_EQ(r.strWarning, "");
}

// A connection whose opening timed a round trip (HTTP's first HEAD) has it as the first idle
// one: four exchanges more make the five.
TEST(Latency, AnOpeningThatTimedARoundTripIsTheFirstIdleOne) {
    Sampler s({{Answer::TIMED, 20ms}}, Answer::TIMED, 19ms);
    s.sampler->MeasureIdle();
    EXPECT_EQ(s.pRoundTrip->Exchanges(), 4u);
    s.sampler->Stop();
    const LatencyReport r = s.sampler->Result();
    EXPECT_EQ(r.idle.nSamples, 5);
    EXPECT_DOUBLE_EQ(r.idle.dMinMs, 19);
    EXPECT_DOUBLE_EQ(r.idle.dMedianMs, 20);
}

// How a sampler ends for a scripted round trip and the phase it is left in.
const ScriptedRoundTrip::Step TIMED_5MS{Answer::TIMED, 5ms};

struct RefusalCase {
    const char* name;
    std::vector<ScriptedRoundTrip::Step> script;
    Answer open;
    LoadPhase phase;
    bool fMeasured;
    int nIdle, nLoaded;
    const char* warning;
};
const std::array<RefusalCase, 6> REFUSAL_CASES{{
    {"connection refused",
     {TIMED_5MS},
     Answer::REFUSED,
     LoadPhase::LOADED,
     false,
     0,
     0,
     "no latency figures: the server refused the round trips' connection: HTTP 503 "
     "Service Unavailable"},
    {"connection failed",
     {TIMED_5MS},
     Answer::FAILED,
     LoadPhase::LOADED,
     false,
     0,
     0,
     "no latency figures: the round trips' connection failed: The server did not reply in "
     "time"},
    {"exchange refused under load",
     {TIMED_5MS, TIMED_5MS, TIMED_5MS, TIMED_5MS, TIMED_5MS, {Answer::REFUSED}},
     Answer::TIMED,
     LoadPhase::LOADED,
     false,
     0,
     0,
     "no latency figures: the server answered a round trip with HTTP 503 Service "
     "Unavailable"},
    {"stopped answering under load",
     {TIMED_5MS, TIMED_5MS, TIMED_5MS, TIMED_5MS, TIMED_5MS, TIMED_5MS, {Answer::FAILED}},
     Answer::TIMED,
     LoadPhase::LOADED,
     true,
     5,
     1,
     "the round trips stopped after 6: The server did not reply in time"},
    {"ended before a tenth",
     {TIMED_5MS},
     Answer::TIMED,
     LoadPhase::BEFORE,
     true,
     5,
     0,
     "no round trip under load: the test ended before a tenth of the size had arrived"},
    {"steady part too short",
     {TIMED_5MS},
     Answer::TIMED,
     LoadPhase::AFTER,
     true,
     5,
     0,
     "no round trip under load: the steady part of the test (a tenth to nine tenths of the "
     "size) was over before one was timed"},
}};

// A refusal (of the connection or of an exchange) leaves no figures; a failure keeps those
// taken; a test that ends before or past its steady part says why it has no loaded figure.
TEST(Latency, RefusalsFailuresAndShortTestsSayWhyInTheWarning) {
    InjectedClock clock;
    for (const RefusalCase& c : REFUSAL_CASES) {
        SCOPED_TRACE(c.name);
        Sampler s(c.script, c.open);
        s.phase = c.phase;
        s.sampler->MeasureIdle();
        // Three periods of loaded round trips, or the phase's end.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(20ms);
            clock.Advance(LATENCY_PERIOD);
        }
        s.sampler->Stop();
        const LatencyReport r = s.sampler->Result();
        EXPECT_EQ(r.fMeasured, c.fMeasured);
        EXPECT_EQ(r.idle.nSamples, c.nIdle);
        EXPECT_EQ(r.loaded.nSamples, c.nLoaded);
        EXPECT_EQ(r.strWarning, c.warning);
    }
}

// A server that never answers: Stop ends the sampling at once, under way in the idle round
// trips or in a loaded one, with the figures so far; the warning says a round trip was left
// unanswered.
TEST(Latency, StopEndsARoundTripThatIsNeverAnswered) {
    const ScriptedRoundTrip::Step timed{Answer::TIMED, 5ms};
    for (const bool fIdle : {true, false}) {
        SCOPED_TRACE(fIdle ? "idle" : "loaded");
        Sampler s(fIdle ? std::vector<ScriptedRoundTrip::Step>{timed, {Answer::SILENT}}
                        : std::vector<ScriptedRoundTrip::Step>{
                              timed, timed, timed, timed, timed, {Answer::SILENT}});
        s.phase = LoadPhase::LOADED;
        std::thread idle([&] { s.sampler->MeasureIdle(); }); // as Start's thread does
        ASSERT_TRUE(WaitFor([&] { return s.pRoundTrip->Exchanges() == (fIdle ? 2u : 6u); }, 5s));
        EXPECT_TRUE(ReturnsWithin([&] { s.sampler->Stop(); }, 1s));
        idle.join();
        const LatencyReport r = s.sampler->Result();
        EXPECT_TRUE(r.fMeasured);
        EXPECT_EQ(r.idle.nSamples, fIdle ? 1 : 5);
        EXPECT_EQ(r.loaded.nSamples, 0);
        EXPECT_EQ(r.strWarning, "no round trip under load: the server had not answered one when "
                                "the test ended");
    }
}

// A report with the given latency.
CTestReport withLatency(const LatencyReport& latency) {
    CTestReport r("http://127.0.0.1/f.bin");
    r.m_dwSize = r.m_dwReceived = 1000;
    r.m_nSegments = 1;
    r.End(TestEnd::COMPLETED, 1.0, 1000);
    r.m_latency = latency;
    return r;
}

LatencyReport measured(std::vector<double> idle, std::vector<double> loaded) {
    LatencyReport l;
    l.fMeasured = true;
    l.idle = SummarizeLatency(std::move(idle));
    l.loaded = SummarizeLatency(std::move(loaded));
    return l;
}

TEST(Latency, ReportsNullWhereNothingWasMeasuredInJsonCsvMetricsAndText) {
    LatencyReport refused;
    refused.strWarning = "no latency figures: the server answered a round trip with HTTP 503";
    LatencyReport idleOnly = measured({50.44, 50.46, 51}, {});
    idleOnly.strWarning = "no round trip under load: the test ended before a tenth";
    struct Case {
        const char* name;
        LatencyReport latency;
        const char* json;
        const char* csv;  // the last two columns
        const char* text; // LatencyText
        std::vector<const char*> metrics;
    };
    const std::array<Case, 4> cases{{
        {"off", LatencyReport{}, "null", ",", "", {}},
        {"refused", refused, "null", ",", "", {}},
        {"idle only",
         idleOnly,
         R"({"idle":{"samples":3,"min_ms":50.4,"median_ms":50.5,"p90_ms":51.0},"loaded":null,)"
         R"("added_ms":null})",
         "50.5,",
         "Latency: 50.5 ms idle, none under load",
         {"veltrano_latency_seconds{url=\"http://127.0.0.1/f.bin\",phase=\"idle\"} 0.05046\n"}},
        {"both",
         measured({50.4, 50.4}, {143.1, 140, 150}),
         R"({"idle":{"samples":2,"min_ms":50.4,"median_ms":50.4,"p90_ms":50.4},)"
         R"("loaded":{"samples":3,"min_ms":140.0,"median_ms":143.1,"p90_ms":150.0},)"
         R"("added_ms":92.7})",
         "50.4,143.1",
         "Latency: 50.4 ms idle, 143.1 ms under load (+92.7 ms)",
         {"veltrano_latency_seconds{url=\"http://127.0.0.1/f.bin\",phase=\"idle\"} 0.0504\n",
          "veltrano_latency_seconds{url=\"http://127.0.0.1/f.bin\",phase=\"loaded\"} 0.1431\n"}},
    }};
    EXPECT_NE(CTestReport::CsvHeader().find(",idle_latency_ms,loaded_latency_ms"),
              std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTestReport r = withLatency(c.latency);
        const nlohmann::json j = nlohmann::json::parse(r.Json());
        EXPECT_EQ(j.at("latency"), nlohmann::json::parse(c.json));
        const std::string line = r.CsvLine();
        EXPECT_EQ(line.substr(line.size() - std::string(c.csv).size()), c.csv);
        EXPECT_EQ(r.LatencyText(), c.text);
        const std::string metrics = CTestReport::Metrics({r});
        EXPECT_EQ(testsupport::Occurrences(metrics, "veltrano_latency_seconds{"),
                  static_cast<int>(c.metrics.size()))
            << metrics;
        for (const char* sample : c.metrics)
            EXPECT_NE(metrics.find(sample), std::string::npos) << metrics;
        const auto warnings = r.Warnings();
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), c.latency.strWarning),
                  c.latency.strWarning.empty() ? 0 : 1);
    }
}

// Several runs: the summary and the metrics take the median of the runs' medians, of the runs
// that have one.
TEST(Latency, RunsSummaryTakesTheMedianOfEachRunsMedians) {
    const std::vector<CTestReport> runs{
        withLatency(measured({10}, {100})), withLatency(measured({30}, {})),
        withLatency(measured({20}, {300})), withLatency(LatencyReport{})};
    const RunsSummary s = Summarize(runs);
    EXPECT_DOUBLE_EQ(s.dMedianIdleMs, 20);
    EXPECT_DOUBLE_EQ(s.dMedianLoadedMs, 200);
    const nlohmann::json j = nlohmann::json::parse(CTestReport::RunsJson(runs));
    EXPECT_EQ(j["summary"]["median_idle_latency_ms"], 20.0);
    EXPECT_EQ(j["summary"]["median_loaded_latency_ms"], 200.0);
    const std::string metrics = CTestReport::Metrics(runs);
    EXPECT_NE(metrics.find("phase=\"idle\"} 0.02\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("phase=\"loaded\"} 0.2\n"), std::string::npos) << metrics;
    EXPECT_EQ(FormatLatency(20, 200), "20.0 ms idle, 200.0 ms under load (+180.0 ms)");
}

} // namespace
