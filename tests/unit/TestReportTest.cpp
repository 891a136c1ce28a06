// The engine's report of one test: intervals from the run loop's ticks, the JSON's rounding,
// the summary's median, CSV quoting and the OpenMetrics text, passwords masked in every text it
// carries, and its files read back by Python's csv module and OpenMetrics parser; without a
// network.
#include "engine/TestReport.h"

#include "ReadBack.h"
#include "Scoped.h"
#include "platform/base/SafeText.h"
#include "platform/inet/Url.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using Json = nlohmann::json;
using testsupport::ReadBack;
using testsupport::ScratchDir;

// A report of a test that counted: ticks at the given moments with the given counts.
CTestReport counted(const std::vector<std::pair<double, DWORD>>& ticks, TestEnd eEnd, double dEnd,
                    DWORD dwEnd) {
    CTestReport r("http://user:secret@127.0.0.1/f.bin");
    r.m_dwSize = 1000000;
    r.m_nSegments = 10;
    for (const auto& [seconds, count] : ticks)
        r.Tick(seconds, count);
    r.End(eEnd, dEnd, dwEnd);
    return r;
}

TEST(TestReport, IntervalsRunFromTickToTickAndEndWithTheTest) {
    struct Case {
        std::vector<std::pair<double, DWORD>> ticks;
        double dEnd;
        DWORD dwEnd;
        std::vector<std::array<double, 3>> intervals; // start, end, bytes
    };
    const std::array<Case, 4> cases{{
        {{{0.3, 100}, {0.6, 300}}, 0.75, 400, {{0, 0.3, 100}, {0.3, 0.6, 200}, {0.6, 0.75, 100}}},
        // Ended on the tick's moment: the bytes seen later join the last interval.
        {{{0.3, 100}}, 0.3, 150, {{0, 0.3, 150}}},
        // Before the first tick.
        {{}, 0.1, 1000, {{0, 0.1, 1000}}},
        // A tick that did not move the clock is no interval.
        {{{0.3, 100}, {0.3, 120}}, 0.4, 200, {{0, 0.3, 100}, {0.3, 0.4, 100}}},
    }};
    for (const Case& c : cases) {
        const CTestReport r = counted(c.ticks, TestEnd::COMPLETED, c.dEnd, c.dwEnd);
        ASSERT_EQ(r.m_intervals.size(), c.intervals.size());
        for (size_t i = 0; i < c.intervals.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_DOUBLE_EQ(r.m_intervals[i].dStart, c.intervals[i][0]);
            EXPECT_DOUBLE_EQ(r.m_intervals[i].dEnd, c.intervals[i][1]);
            EXPECT_EQ(r.m_intervals[i].dwBytes, c.intervals[i][2]);
        }
    }
    // A refused test never counted: no interval, whatever its seconds.
    CTestReport refused("http://127.0.0.1/f");
    refused.End(TestEnd::REFUSED, 2.5, 0, "Connection refused");
    EXPECT_TRUE(refused.m_intervals.empty());
    // One refused after its first segments counted (a server that turned a later log-on away):
    // the intervals add up to its bytes, on the figures' clock (its seconds count from the
    // run's start, the probe's 0.5 s before the figures' clock).
    CTestReport segmentRefused("ftp://127.0.0.1/f");
    segmentRefused.m_nSegments = 10;
    segmentRefused.m_dProbeSeconds = 0.5;
    segmentRefused.End(TestEnd::REFUSED, 0.75, 300000, "421 Too many users");
    ASSERT_EQ(segmentRefused.m_intervals.size(), 1u);
    EXPECT_DOUBLE_EQ(segmentRefused.m_intervals[0].dStart, 0);
    EXPECT_DOUBLE_EQ(segmentRefused.m_intervals[0].dEnd, 0.25);
    EXPECT_EQ(segmentRefused.m_intervals[0].dwBytes, 300000u);
    // Counted at a moment the clock did not pass: the bytes still have their interval.
    CTestReport instant("ftp://127.0.0.1/f");
    instant.m_nSegments = 10;
    instant.End(TestEnd::INCOMPLETE, 0, 5120);
    ASSERT_EQ(instant.m_intervals.size(), 1u);
    EXPECT_EQ(instant.m_intervals[0].dwBytes, 5120u);
}

TEST(TestReport, AServerThatLimitsSessionsGetsTheConnectionsThatLoggedOn) {
    CTestReport r("ftp://127.0.0.1/f");
    r.m_nSegments = 10;
    EXPECT_TRUE(r.Warnings().empty());
    for (const auto& [allowed, suggested] : {std::pair(3, "3"), std::pair(0, "1")}) {
        r.m_nSessionsAllowed = allowed;
        EXPECT_EQ(r.Warnings(), std::vector<std::string>{
                                    "the server refused a log-on after " + std::to_string(allowed) +
                                    " of the 10 connections had logged on: it limits "
                                    "sessions; try --connections=" +
                                    suggested});
    }
}

TEST(TestReport, JsonRoundsRatesToHundredthsAndTimesToMicroseconds) {
    // 1000000 bytes in 3 s: 2.666… Mbit/s, 2.543… Mibit/s.
    CTestReport r = counted({{1.0, 333333}}, TestEnd::COMPLETED, 3.0000004, 1000000);
    r.m_dProbeSeconds = 0.0123456789;
    const Json j = Json::parse(r.Json());
    EXPECT_EQ(j.at("url"), "http://user:****@127.0.0.1/f.bin");
    EXPECT_EQ(j.at("throughput_mbit_s").get<double>(), 2.67);
    EXPECT_EQ(j.at("throughput_mibit_s").get<double>(), 2.54);
    EXPECT_EQ(j.at("seconds").get<double>(), 3.0);
    EXPECT_EQ(j.at("probe_seconds").get<double>(), 0.012346);
    EXPECT_TRUE(j.at("steady_mbit_s").is_null());
    EXPECT_EQ(j.at("intervals")[0].at("rate_mbit_s").get<double>(), 2.67);
    EXPECT_EQ(j.at("ended_by"), "completed");
    EXPECT_FALSE(j.contains("error"));
    // The text: shortest form, no exponent for these.
    EXPECT_NE(r.Json().find("\"throughput_mbit_s\":2.67,"), std::string::npos) << r.Json();
}

TEST(TestReport, LaunchSecondsRunToTheLastRequestSent) {
    DownloaderSnapshot d;
    d.fProbeEnded = true;
    d.nsProbeEnded = 5000000000;
    d.nSegments = 3;
    d.segments.resize(3);
    // Requests in any order, one never sent: the latest one counts, from the probe's end.
    d.segments[0].nsRequestSent = 5000400000;
    d.segments[1].nsRequestSent = 5002500000;
    d.segments[2].nsRequestSent = 0;
    CTestReport r("http://127.0.0.1/f");
    r.Collect(d, 4000000000);
    EXPECT_EQ(Json::parse(r.Json()).at("launch_seconds").get<double>(), 0.0025);
    // No request went out (a refused segment before it sent, an FTP test): null.
    for (SegmentSnapshot& seg : d.segments)
        seg.nsRequestSent = 0;
    r.Collect(d, 4000000000);
    EXPECT_TRUE(Json::parse(r.Json()).at("launch_seconds").is_null());
    EXPECT_TRUE(
        Json::parse(CTestReport("http://127.0.0.1/f").Json()).at("launch_seconds").is_null());
}

// The count is added before a worker marks its end, and the last byte wakes the front end at
// once: a segment that counted its whole length is complete in the report, also while its
// worker is on its way out; one short of it is still running, and a failure stays one.
TEST(TestReport, ASegmentThatCountedItsLengthIsComplete) {
    struct Case {
        DWORD dwCounted;
        SegmentEnd eWorker;
        const char* pszEnded;
    };
    const Case cases[] = {
        {1000, SegmentEnd::RUNNING, "complete"},  {999, SegmentEnd::RUNNING, "running"},
        {1000, SegmentEnd::COMPLETE, "complete"}, {1000, SegmentEnd::FAILED, "error"},
        {400, SegmentEnd::SHORT, "short"},
    };
    for (const Case& c : cases) {
        DownloaderSnapshot d;
        d.fProbeEnded = true;
        d.nSegments = 1;
        d.segments.resize(1);
        d.segments[0].dwStart = 2000;
        d.segments[0].dwEnd = 3000;
        d.segments[0].dwReceived = c.dwCounted;
        d.segments[0].eEnded = c.eWorker;
        CTestReport r("http://127.0.0.1/f");
        r.Collect(d, 0);
        EXPECT_EQ(Json::parse(r.Json()).at("segment_details").at(0).at("ended"), c.pszEnded)
            << c.dwCounted << " " << static_cast<int>(c.eWorker);
    }
}

TEST(TestReport, SummaryTakesTheMedianOfTheMeasuredRuns) {
    EXPECT_TRUE(std::isnan(Median({})));
    EXPECT_EQ(Median({3, 1, 2}), 2);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
    std::vector<CTestReport> runs;
    for (const DWORD bytes : {250000u, 125000u, 500000u})
        runs.push_back(counted({}, TestEnd::COMPLETED, 1.0, bytes)); // 2, 1, 4 Mbit/s
    runs.push_back(counted({}, TestEnd::TIMED_OUT, 1.0, 1000000));   // not measured
    const Json s = Json::parse(CTestReport::RunsJson(runs)).at("summary");
    EXPECT_EQ(s.at("runs"), 4);
    EXPECT_EQ(s.at("measured"), 3);
    EXPECT_EQ(s.at("median_mbit_s").get<double>(), 2);
    EXPECT_EQ(s.at("min_mbit_s").get<double>(), 1);
    EXPECT_EQ(s.at("max_mbit_s").get<double>(), 4);
    EXPECT_TRUE(s.at("median_steady_mbit_s").is_null());
}

TEST(TestReport, CsvQuotesWhatNeedsIt) {
    CTestReport r = counted({}, TestEnd::REFUSED, 0.5, 0);
    r.m_strUrl = "http://h/a,b\"c";
    r.m_strError = "Connection refused";
    r.m_strCause = "certificate has expired";
    const std::string line = r.CsvLine();
    EXPECT_NE(line.find(",\"http://h/a,b\"\"c\",1000000,0,0.500000,0.00,,false,"
                        "Connection refused: certificate has expired"),
              std::string::npos)
        << line;
}

TEST(TestReport, MetricsOfAFailureHaveNoRate) {
    CTestReport ok = counted({}, TestEnd::COMPLETED, 2.0, 1000000);
    ok.m_strUrl = "http://h/\"x\"\\";
    const std::string good = CTestReport::Metrics({ok});
    EXPECT_NE(good.find("veltrano_up{url=\"http://h/\\\"x\\\"\\\\\"} 1\n"), std::string::npos)
        << good;
    EXPECT_NE(good.find("veltrano_download_bytes_per_second{url=\"http://h/\\\"x\\\"\\\\\"} "
                        "500000\n"),
              std::string::npos)
        << good;
    EXPECT_EQ(good.substr(good.size() - 6), "# EOF\n");
    const std::string bad = CTestReport::Metrics({counted({}, TestEnd::INCOMPLETE, 2.0, 10)});
    EXPECT_NE(bad.find("veltrano_up{url="), std::string::npos);
    EXPECT_NE(bad.find("} 0\n"), std::string::npos);
    for (const char* absent : {"bytes_per_second", "downloaded_bytes", "connections", "NaN"})
        EXPECT_EQ(bad.find(absent), std::string::npos) << absent << "\n" << bad;
    EXPECT_NE(bad.find("veltrano_duration_seconds{"), std::string::npos);
    EXPECT_NE(bad.find("veltrano_last_run_timestamp_seconds{"), std::string::npos);
}

// A segment's record as its worker left it, in a snapshot.
SegmentSnapshot segmentThat(SegmentRange eRange, SegmentEnd eEnded, const std::string& strError) {
    SegmentSnapshot s;
    s.eRange = eRange;
    s.eEnded = eEnded;
    s.strError = strError;
    return s;
}

// Every text a report carries (the URL, the cause, the probe's answer, the error, the segments'
// errors and so the warnings) loses the password of the URL, however the splitter reads it.
TEST(TestReport, NoTextOfTheReportCarriesAPassword) {
    struct Case {
        const char* url;
        const char* masked;
        const char* password;
    };
    const std::array<Case, 9> cases{{
        {"http://bob:HttpSecret42@host/f.bin", "http://bob:****@host/f.bin", "HttpSecret42"},
        {"ftp://alice:Se/cret99@host/pub/f.bin", "ftp://alice:****@host/pub/f.bin", "cret99"},
        {"ftp://alice:Se#cret99@host/pub/f.bin", "ftp://alice:****@host/pub/f.bin", "cret99"},
        {"http://bob:Pa?ss77@host/f.bin", "http://bob:****@host/f.bin", "ss77"},
        {"http:bob:Hidden88@host/f.bin", "http:bob:****@host/f.bin", "Hidden88"},
        {"ftp://al%40ice:Pe%2Fr%40cent@host/f", "ftp://al%40ice:****@host/f", "cent"},
        {"ftp://:EmptyUser5@host/f", "ftp://:****@host/f", "EmptyUser5"},
        {"FTP://Bob:UpperCase6@host/f", "FTP://Bob:****@host/f", "UpperCase6"},
        {"http://bob:Six/Eight@[::1]:8080/f", "http://bob:****@[::1]:8080/f", "Eight"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        DownloaderSnapshot d;
        d.fProbeEnded = true;
        d.nsProbeEnded = 1;
        d.dwTotalSize = 1000000;
        d.strCause = std::string("could not fetch ") + c.url + ": refused";
        d.strProbeStatus = std::string("550 ") + c.url + " not here";
        d.segments = {
            segmentThat(SegmentRange::REFUSED, SegmentEnd::FAILED, std::string("403 ") + c.url),
            segmentThat(SegmentRange::HONOURED, SegmentEnd::FAILED,
                        std::string("reset by ") + c.url)};
        d.nSegments = 2;
        CTestReport r(c.url);
        r.Collect(d, 0);
        r.End(TestEnd::INCOMPLETE, 1.0, 0, std::string("gave up on ") + c.url);
        std::string texts = r.Json() + "\n" + r.CsvLine() + "\n" + CTestReport::Metrics({r});
        for (const std::string& warning : r.Warnings())
            texts += "\n" + warning;
        EXPECT_EQ(texts.find(c.password), std::string::npos) << texts;
        const Json j = Json::parse(r.Json());
        EXPECT_EQ(j.at("url"), c.masked);
        EXPECT_EQ(j.at("cause"), std::string("could not fetch ") + c.masked + ": refused");
        EXPECT_EQ(j.at("probe_status"), std::string("550 ") + c.masked + " not here");
        EXPECT_EQ(j.at("error"), std::string("gave up on ") + c.masked);
        EXPECT_EQ(j.at("segment_details")[1].at("error"), std::string("reset by ") + c.masked);
    }
}

// Text from anywhere, written as CSV and OpenMetrics, reads back as written with the readers
// users have: a cell a spreadsheet would run as a formula begins with "'", bytes that are not
// UTF-8 come back as U+FFFD, each run keeps its one row.
TEST(TestReport, CsvAndMetricsOfAnyTextReadBackWithPythonsReaders) {
    const std::array<std::string, 16> texts{{
        "=cmd|' /C calc'!A0",
        "@SUM(1+1)*cmd|' /C calc'!A0",
        "+1+cmd|' /C calc'!A0",
        "-2+3",
        "\tindented",
        "\r=1+1",
        "a,b\"c\"",
        "two\nlines\r\nand\rreturns",
        "\xff\xfe not UTF-8 \xc3",
        std::string("nul\0inside", 10),
        "back\\slash \\n \"quoted\"",
        "x\"} 1\n# EOF\n",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe2\x98\x83",
        "'already quoted",
        " =blank first",
        "",
    }};
    const ScratchDir folder("veltrano-report");
    std::string csv = CTestReport::CsvHeader() + "\n";
    std::vector<std::string> metricsFiles;
    for (size_t i = 0; i < texts.size(); ++i) {
        CTestReport r = counted({}, i % 2 == 0 ? TestEnd::COMPLETED : TestEnd::REFUSED, 1.0,
                                i % 2 == 0 ? 1000000 : 0);
        r.m_strUrl = texts[i];
        r.m_strError = texts[i];
        r.m_strCause = "cause";
        csv += r.CsvLine() + "\n";
        metricsFiles.push_back(folder.Dir() + "/" + std::to_string(i) + ".prom");
        std::ofstream(metricsFiles.back(), std::ios::binary) << CTestReport::Metrics({r});
    }
    const std::string csvFile = folder.Dir() + "/runs.csv";
    std::ofstream(csvFile, std::ios::binary) << csv;
    const Json rows = ReadBack("csv", {csvFile});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), texts.size() + 1) << csv;
    const Json families = ReadBack("openmetrics", metricsFiles);
    ASSERT_EQ(families.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string text = ValidUtf8(texts[i]);
        const bool fFormula =
            !text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos;
        const Json& row = rows[0][i + 1];
        ASSERT_EQ(row.size(), 14u) << row;
        EXPECT_EQ(row[1], (fFormula ? "'" : "") + text);
        EXPECT_EQ(row[2], "1000000"); // numbers stay numbers
        EXPECT_EQ(row[8], i % 2 == 0 ? "" : (fFormula ? "'" : "") + text + ": cause");
        for (const Json& family : families[i])
            for (const Json& sample : family.at("samples"))
                EXPECT_EQ(sample.at("labels").at("url"), text) << sample;
    }
}

TEST(TestReport, WritesAFileAtomicallyAndSaysWhatFailed) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("veltrano-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "v.prom";
    EXPECT_EQ(WriteFileAtomically(file.string(), "one\n"), "");
    EXPECT_EQ(WriteFileAtomically(file.string(), "two\n"), "");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "two\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    EXPECT_NE(WriteFileAtomically((folder / "missing" / "v.prom").string(), "x"), "");
    std::filesystem::remove_all(folder);
}

} // namespace
