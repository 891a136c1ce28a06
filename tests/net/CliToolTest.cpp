// veltrano-cli as a measuring tool: the report's intervals, the plan for fewer connections on
// the wire, several runs and their summary, a time budget, CSV for spreadsheets, OpenMetrics
// for a textfile collector (checked by promtool and a strict parser), the option conventions,
// and the README's table of the JSON fields against the JSON itself.
#include "CliReport.h"
#include "FtpScriptServer.h"
#include "Host.h"
#include "HttpScriptServer.h"
#include "ReadBack.h"
#include "Scoped.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using Json = nlohmann::json;

namespace {

CliRun runCli(const std::vector<std::string>& args) {
    return RunCli(VELTRANO_CLI, args);
}

// The names of the entries of a folder.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// The intervals cover the figure's clock from 0 to `seconds` without gap, their bytes add up
// to `bytes`, and their rates, each weighted by its length, to the figure (within rounding).
void expectIntervalsAddUp(const Json& r) {
    const Json& intervals = r.at("intervals");
    ASSERT_FALSE(intervals.empty()) << r;
    double previousEnd = 0, mbits = 0, mibits = 0;
    std::uint64_t bytes = 0;
    for (const Json& i : intervals) {
        EXPECT_NEAR(i.at("start").get<double>(), previousEnd, 1e-6) << i;
        EXPECT_GT(i.at("end").get<double>(), i.at("start").get<double>()) << i;
        const double length = i.at("end").get<double>() - i.at("start").get<double>();
        bytes += i.at("bytes").get<std::uint64_t>();
        mbits += i.at("rate_mbit_s").get<double>() * length;
        mibits += i.at("rate_mibit_s").get<double>() * length;
        previousEnd = i.at("end").get<double>();
    }
    EXPECT_NEAR(previousEnd, r.at("seconds").get<double>(), 1e-6);
    EXPECT_EQ(bytes, r.at("bytes").get<std::uint64_t>());
    const double seconds = r.at("seconds").get<double>();
    // Each rate is rounded to 0.005 and the times to 5e-7 s.
    const double tolerance = 0.01 + r.at("throughput_mbit_s").get<double>() * 1e-4;
    EXPECT_NEAR(mbits / seconds, r.at("throughput_mbit_s").get<double>(), tolerance) << r;
    EXPECT_NEAR(mibits / seconds, r.at("throughput_mibit_s").get<double>(), tolerance) << r;
}

TEST(CliTool, IntervalsAddUpToTheBytesAndTheFigure) {
    // About 0.7 s of counting: two ticks and a last part.
    HttpScriptServer server(HttpScriptServer::Paced(3000000, 30001, 70ms));
    const CliRun run = runCli({"--json", server.Url("/paced.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    const Json r = ReportJson(run);
    EXPECT_EQ(r.at("ended_by"), "completed");
    EXPECT_GE(r.at("intervals").size(), 2u) << r;
    expectIntervalsAddUp(r);
    // Every tick but the last after its multiple of 300 ms on the figures' clock (the grid
    // itself, to the look, is held on a clock the test drives: TestRunTest).
    for (size_t i = 0; i + 1 < r.at("intervals").size(); ++i) {
        const double end = r.at("intervals")[i].at("end").get<double>();
        EXPECT_GE(end, 0.3 * static_cast<double>(i + 1)) << r.at("intervals");
    }
}

// The plan for fewer connections, as the servers saw it: one GET or RETR per segment, with its
// range or restart offset.
TEST(CliTool, ConnectionsPlanThatManySegmentsOnTheWire) {
    struct Case {
        int connections;
        std::vector<std::string> ranges; // "first-last" of each segment
    };
    const std::array<Case, 3> cases{{
        {1, {"0-299999"}},
        {3, {"0-99999", "100000-199999", "200000-299999"}},
        {7,
         {"0-42857", "42858-85715", "85716-128573", "128574-171431", "171432-214289",
          "214290-257147", "257148-299999"}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections);
        const std::string n = std::to_string(c.connections);
        HttpScriptServer http(HttpScriptServer::File(300000));
        const CliRun run = runCli({"--json", "--connections=" + n, http.Url("/f.bin")});
        ASSERT_EQ(run.status, 0) << run.output;
        const Json r = ReportJson(run);
        EXPECT_EQ(r.at("connections"), c.connections);
        EXPECT_EQ(r.at("segments"), c.connections);
        std::vector<std::string> ranges;
        for (const HttpRequest& request : http.Requests()) {
            std::uint64_t first = 0, last = 0;
            if (request.method == "GET" && request.Range(first, last))
                ranges.push_back(std::to_string(first) + "-" + std::to_string(last));
            else
                EXPECT_EQ(request.method, "HEAD");
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](auto& a, auto& b) { return std::stoull(a) < std::stoull(b); });
        EXPECT_EQ(ranges, c.ranges);

        FtpScriptServer ftp;
        ftp.AddFile("/pub/f.bin", 300000);
        const CliRun ftpRun = runCli({"--json", "--connections", n, ftp.Url("/pub/f.bin")});
        ASSERT_EQ(ftpRun.status, 0) << ftpRun.output;
        EXPECT_EQ(ReportJson(ftpRun).at("segments"), c.connections);
        std::vector<std::string> restarts;
        int retrievals = 0;
        for (const auto& [connection, line] : ftp.Log()) {
            if (line.rfind("REST ", 0) == 0 || line.rfind("rest ", 0) == 0)
                restarts.push_back(line.substr(5));
            retrievals += line.rfind("RETR ", 0) == 0 ? 1 : 0;
        }
        std::sort(restarts.begin(), restarts.end(),
                  [](auto& a, auto& b) { return std::stoull(a) < std::stoull(b); });
        std::vector<std::string> firsts;
        for (const std::string& range : c.ranges)
            firsts.push_back(range.substr(0, range.find('-')));
        EXPECT_EQ(restarts, firsts);
        EXPECT_EQ(retrievals, c.connections);
    }
}

TEST(CliTool, RunsEndWithTheirMedianMinimumAndMaximum) {
    HttpScriptServer server(HttpScriptServer::File(3000000));
    const CliRun run = runCli({"--json", "--runs=3", server.Url("/f.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    const Json j = ReportJson(run);
    ASSERT_EQ(j.at("runs").size(), 3u) << j;
    const Json& summary = j.at("summary");
    EXPECT_EQ(summary.at("runs"), 3);
    EXPECT_EQ(summary.at("measured"), 3);
    for (const std::string unit : {"mbit_s", "mibit_s"}) {
        SCOPED_TRACE(unit);
        for (const auto& [figure, prefix] :
             {std::pair("throughput_", ""), std::pair("steady_", "steady_")}) {
            std::vector<double> values;
            for (const Json& r : j.at("runs")) {
                EXPECT_EQ(r.at("completed"), true);
                if (!r.at(figure + unit).is_null())
                    values.push_back(r.at(figure + unit).get<double>());
            }
            std::sort(values.begin(), values.end());
            if (values.size() != 3) // a steady rate not measured: covered by its own runs
                continue;
            EXPECT_EQ(summary.at("median_" + std::string(prefix) + unit).get<double>(), values[1]);
            EXPECT_EQ(summary.at("min_" + std::string(prefix) + unit).get<double>(), values[0]);
            EXPECT_EQ(summary.at("max_" + std::string(prefix) + unit).get<double>(), values[2]);
        }
    }
    // Text: each run's result, then the summary.
    const CliRun text = runCli({"--runs", "2", server.Url("/f.bin")});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.out.find("Runs: 2, measured: 2\nThroughput: median "), std::string::npos)
        << text.out;
}

TEST(CliTool, DurationEndsTheTestWithTheRateSoFar) {
    // 10 MB at about 2 MB/s: the budget ends it long before its end.
    HttpScriptServer server(HttpScriptServer::Paced(10000000, 10000, 50ms));
    const CliRun run = runCli({"--json", "--duration=1", server.Url("/slow.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    const Json r = ReportJson(run);
    EXPECT_EQ(r.at("completed"), false);
    EXPECT_EQ(r.at("ended_by"), "duration");
    EXPECT_FALSE(r.contains("error")) << r;
    // At or after its moment (to the look, on a clock the test drives: TestRunTest).
    EXPECT_GE(r.at("seconds").get<double>(), 1.0);
    EXPECT_GT(r.at("bytes").get<std::uint64_t>(), 0u);
    EXPECT_LT(r.at("bytes").get<std::uint64_t>(), 10000000u);
    EXPECT_NEAR(r.at("throughput_mbit_s").get<double>(),
                r.at("bytes").get<double>() * 8 / 1e6 / r.at("seconds").get<double>(), 0.01);
    expectIntervalsAddUp(r);

    const CliRun text = runCli({"--progress", "--duration", "0.7", server.Url("/slow.bin")});
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.out.find("Ended after 0.7 seconds (--duration)\nThroughput: "),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.err.find(" (now "), std::string::npos) << text.err;
    EXPECT_EQ(text.out.find("Download completed"), std::string::npos) << text.out;

    // The failure limit mid-test: the figures so far, then the failure; the figures so far on
    // stdout too, also without progress lines.
    const CliRun timedOut = runCli({"--progress", "-m", "0.8", server.Url("/slow.bin")});
    EXPECT_EQ(timedOut.status, 3) << timedOut.output;
    EXPECT_TRUE(std::regex_search(
        timedOut.err,
        std::regex(
            R"( Mbit/s  [0-9.]+M of 9\.54M\([0-9.]+%\)  [0-9.]+ Seconds \(now [0-9.]+ Mbit/s\)\nTimed out before the test completed\n$)")))
        << timedOut.err;
    const CliRun quietTimeout = runCli({"-m", "0.8", server.Url("/slow.bin")});
    EXPECT_EQ(quietTimeout.err, "Timed out before the test completed\n");
    EXPECT_TRUE(std::regex_match(
        quietTimeout.out,
        std::regex(
            R"(Throughput so far: [0-9.]+ Mbit/s \([0-9.]+ Mibit/s\), [0-9.]+M of 9\.54M\([0-9.]+%\)  [0-9.]+ Seconds\n)")))
        << quietTimeout.out;
}

TEST(CliTool, CsvReadsBackWithPythonsCsvModule) {
    HttpScriptServer server(HttpScriptServer::File(300000));
    // A URL with a comma and a quote, which the CSV quotes, and one that is refused.
    const std::string url = server.Url("/a,b\"c.bin");
    const ScratchDir folder("veltrano-cli");
    const std::filesystem::path file = std::filesystem::path(folder.Dir()) / "runs.csv";
    const CliRun ok = runCli({"--csv", "--runs=2", url});
    ASSERT_EQ(ok.status, 0) << ok.output;
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";
    const CliRun no = runCli({"--csv", refused});
    EXPECT_EQ(no.status, 1) << no.output;
    std::ofstream(file) << ok.out << no.out.substr(no.out.find('\n') + 1);
    const Json files = ReadBack("csv", {file.string()});
    ASSERT_EQ(files.size(), 1u);
    const Json& rows = files[0];
    ASSERT_EQ(rows.size(), 4u) << rows;
    EXPECT_EQ(rows[0], Json::parse(R"(["time","url","size","bytes","seconds","mbit_s",
                                      "steady_mbit_s","completed","cause","start_time",
                                      "version","remote_address","idle_latency_ms",
                                      "loaded_latency_ms"])"));
    for (int i = 1; i <= 2; ++i) {
        const Json& row = rows[static_cast<size_t>(i)];
        ASSERT_EQ(row.size(), 14u) << row;
        EXPECT_TRUE(std::regex_match(row[0].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << row;
        EXPECT_EQ(row[1], url);
        EXPECT_EQ(row[2], "300000");
        EXPECT_EQ(row[3], "300000");
        EXPECT_GT(std::stod(row[5].get<std::string>()), 0);
        EXPECT_EQ(row[7], "true");
        EXPECT_EQ(row[8], "");
        EXPECT_GE(std::stod(row[12].get<std::string>()), 0); // the idle round trips' median
    }
    EXPECT_EQ(rows[3][1], refused);
    EXPECT_EQ(rows[3][2], "");
    EXPECT_EQ(rows[3][7], "false");
    EXPECT_EQ(rows[3][8].get<std::string>().rfind("Connection refused", 0), 0u) << rows[3];
    EXPECT_EQ(rows[3][12], "");
    EXPECT_EQ(rows[3][13], "");
}

// A URL cell that a spreadsheet would run as a formula reads back with a leading "'", and the
// file keeps one row per run.
TEST(CliTool, CsvCellsThatASpreadsheetWouldRunBeginWithAQuote) {
    HttpScriptServer server(HttpScriptServer::File(300000));
    const std::string tabbed = "\t" + server.Url("/f.bin"); // the splitter takes it, the test runs
    struct Case {
        std::vector<std::string> args; // the URL last
        int status;
        size_t nRuns;
    };
    const Case cases[] = {
        {{"--csv", "=cmd|' /C calc'!A0"}, 1, 1},
        {{"--csv", "@SUM(1+1)*cmd|' /C calc'!A0"}, 1, 1},
        {{"--csv", "+cmd|' /C calc'!A0"}, 1, 1},
        {{"--csv", "--", "-2+3+cmd|' /C calc'!A0"}, 1, 1},
        {{"--csv", "\r=1+1"}, 1, 1},
        {{"--csv", "--runs=2", tabbed}, 0, 2},
    };
    std::string csv;
    size_t nRows = 1;
    for (const Case& c : cases) {
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        csv += csv.empty() ? run.out : run.out.substr(run.out.find('\n') + 1);
        nRows += c.nRuns;
    }
    const ScratchDir folder("veltrano-cli");
    const std::string file = folder.Dir() + "/runs.csv";
    std::ofstream(file) << csv;
    const Json files = ReadBack("csv", {file});
    ASSERT_EQ(files.size(), 1u);
    const Json& rows = files[0];
    ASSERT_EQ(rows.size(), nRows) << csv;
    size_t row = 1;
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.nRuns; ++i, ++row) {
            SCOPED_TRACE(c.args.back());
            ASSERT_EQ(rows[row].size(), 14u) << rows[row];
            EXPECT_EQ(rows[row][1], "'" + c.args.back());
            // Numbers and the CLI's own words stay as they are.
            EXPECT_EQ(rows[row][3], c.status == 0 ? "300000" : "0");
            EXPECT_EQ(rows[row][7], c.status == 0 ? "true" : "false");
            EXPECT_NE(rows[row][8].get<std::string>().rfind('\'', 0), 0u) << rows[row];
        }
    }
}

// The samples of an OpenMetrics text as the strict parser reads them: name -> value, a sample
// with a label phase as name{phase}. Every family is a gauge, every sample has the label url
// (and phase, the round trips') and no timestamp.
std::map<std::string, double> openMetricsSamples(const std::filesystem::path& file) {
    std::map<std::string, double> samples;
    const Json files = ReadBack("openmetrics", {file.string()});
    if (files.size() != 1)
        return samples;
    for (const Json& family : files[0]) {
        EXPECT_EQ(family.at("type"), "gauge") << family;
        for (const Json& s : family.at("samples")) {
            EXPECT_TRUE(s.at("timestamp").is_null()) << s;
            const Json& labels = s.at("labels");
            const bool fPhase = labels.contains("phase");
            EXPECT_EQ(labels.size(), fPhase ? 2u : 1u) << s;
            EXPECT_TRUE(labels.contains("url")) << s;
            const std::string name = s.at("name").get<std::string>();
            samples[fPhase ? name + "{" + labels["phase"].get<std::string>() + "}" : name] =
                s.at("value").get<double>();
        }
    }
    return samples;
}

TEST(CliTool, MetricsPassPromtoolAndTheStrictParserOnSuccessAndFailure) {
    HttpScriptServer server(HttpScriptServer::File(3000000));
    const ScratchDir folder("veltrano-cli");
    const std::filesystem::path file = std::filesystem::path(folder.Dir()) / "veltrano.prom";
    const std::string url = server.Url("/f.bin");
    std::string withPassword = url;
    withPassword.insert(7, "user:secret@");
    const CliRun ok = runCli({"--json", "--metrics-file", file.string(), withPassword});
    ASSERT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(namesIn(folder.Dir()),
              std::vector<std::string>{"veltrano.prom"}); // no temporary left
    const std::string text = ReadFile(file.string());
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
    const auto [promtool, verdict] = RunShell("promtool check metrics < " + file.string());
    EXPECT_EQ(promtool, 0) << verdict << text;
    auto samples = openMetricsSamples(file);
    const Json r = ReportJson(ok);
    EXPECT_EQ(samples["veltrano_up"], 1);
    EXPECT_NEAR(samples["veltrano_download_bytes_per_second"] * 8 / 1e6,
                r.at("throughput_mbit_s").get<double>(), 0.006);
    EXPECT_EQ(samples["veltrano_downloaded_bytes"], 3000000);
    EXPECT_EQ(samples["veltrano_connections"], 10);
    EXPECT_NEAR(samples["veltrano_duration_seconds"], r.at("seconds").get<double>(), 1e-5);
    EXPECT_GT(samples["veltrano_last_run_timestamp_seconds"], 1.7e9);
    // The round trips' medians in seconds; a test this short may have none under load.
    for (const char* phase : {"idle", "loaded"}) {
        const Json& figures = r.at("latency").at(phase);
        const std::string name = std::string("veltrano_latency_seconds{") + phase + "}";
        EXPECT_EQ(samples.count(name), figures.is_null() ? 0u : 1u) << phase;
        if (!figures.is_null())
            EXPECT_NEAR(samples[name] * 1000, figures.at("median_ms").get<double>(), 0.051);
    }

    // A failure replaces the file: up 0, the duration and the time, no rate at all.
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";
    const CliRun no = runCli({"--metrics-file=" + file.string(), refused});
    EXPECT_EQ(no.status, 1) << no.output;
    const auto [promtool2, verdict2] = RunShell("promtool check metrics < " + file.string());
    EXPECT_EQ(promtool2, 0) << verdict2 << ReadFile(file.string());
    samples = openMetricsSamples(file);
    EXPECT_EQ(samples["veltrano_up"], 0);
    EXPECT_EQ(samples.count("veltrano_download_bytes_per_second"), 0u);
    EXPECT_EQ(samples.count("veltrano_steady_bytes_per_second"), 0u);
    EXPECT_EQ(samples.count("veltrano_downloaded_bytes"), 0u);
    EXPECT_EQ(samples.count("veltrano_duration_seconds"), 1u);
    EXPECT_EQ(samples.count("veltrano_last_run_timestamp_seconds"), 1u);

    // "-": the metrics alone on stdout.
    const CliRun out = runCli({"--metrics-file=-", url});
    EXPECT_EQ(out.status, 0) << out.output;
    EXPECT_EQ(out.out.rfind("# HELP veltrano_up ", 0), 0u) << out.out;
    EXPECT_NE(out.err.find("Download completed"), std::string::npos) << out.err;
}

// veltrano-cli as the user nobody, as a service's unprivileged user runs it.
CliRun runCliAsNobody(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                 VELTRANO_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli("/usr/bin/setpriv", all);
}

// A folder as Debian installs node_exporter's textfile folder: root's, mode 0755, in a scratch
// folder that every user may pass through.
std::string debianLikeFolder(const ScratchDir& scratch) {
    std::filesystem::permissions(scratch.Dir(), std::filesystem::perms(0755));
    const std::string folder = scratch.Dir() + "/node-exporter";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    return folder;
}

// A metrics file that cannot be written is found before the test: one line, status 2, nothing
// on stdout, and the server, which would answer slowly, never hears from the CLI.
TEST(CliTool, AMetricsFileThatCannotBeWrittenEndsTheCliBeforeItsTest) {
    HttpScriptServer server(
        HttpScriptServer::Paced(10000000, 1024, std::chrono::milliseconds(100)));
    const ScratchDir scratch("veltrano-cli");
    const std::string folder = debianLikeFolder(scratch);
    struct Case {
        const char* name;
        std::string path;
        bool fAsNobody; // needs root
        const char* reason;
    };
    const Case cases[] = {
        {"no such folder", "/nonexistent/veltrano.prom", false, "No such file or directory"},
        {"a folder", folder, false, "Is a directory"},
        {"a path ending in /", folder + "/", false, "Is a directory"},
        {"root's 0755 folder, as nobody", folder + "/veltrano.prom", true, "Permission denied"},
    };
    for (const Case& c : cases) {
        if (c.fAsNobody && ::geteuid() != 0) {
            std::printf("not run: %s (needs root)\n", c.name);
            continue;
        }
        const std::vector<std::string> args{"--duration=5", "--metrics-file=" + c.path,
                                            server.Url("/f.bin")};
        const CliRun run = c.fAsNobody ? runCliAsNobody(args) : runCli(args);
        EXPECT_EQ(run.status, 2) << c.name << "\n" << run.output;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err,
                  "veltrano-cli: cannot write the metrics file " + c.path + ": " + c.reason + "\n")
            << c.name;
    }
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(namesIn(folder).empty()); // the probe file is gone
}

// Metrics that cannot be written after the test give status 5 whatever the test's outcome, so
// that a service that runs the test fails: a folder that stopped taking files during the test
// (as nobody), and a standard output that cannot take them.
TEST(CliTool, MetricsThatCannotBeWrittenAfterTheTestGiveStatus5) {
    HttpScriptServer file(HttpScriptServer::File(300000));
    const auto [fullStatus, fullOutput] = RunShell(
        std::string(VELTRANO_CLI) + " --metrics-file=- " + file.Url("/f.bin") + " >/dev/full");
    EXPECT_EQ(fullStatus, 5) << fullOutput;
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rest needs root (to run the CLI as nobody)";

    const ScratchDir scratch("veltrano-cli");
    const std::string folder = debianLikeFolder(scratch);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); // nobody's, so the check passes
    // The server takes the folder's write permission away when the test's first request comes.
    const auto lockingFolder = [&folder](HttpScriptServer::Script answer) {
        return [&folder, answer](const HttpRequest& r, Socket& s, LoopbackServer& l) {
            std::filesystem::permissions(folder, std::filesystem::perms(0555));
            return answer(r, s, l);
        };
    };
    const auto notFound = [](const HttpRequest&, Socket& s, LoopbackServer&) {
        return HttpScriptServer::SendResponse(s, "404 Not Found", {}, "");
    };
    struct Case {
        const char* name;
        HttpScriptServer::Script answer;
    };
    const Case cases[] = {{"completed", HttpScriptServer::File(300000)}, {"refused", notFound}};
    for (const Case& c : cases) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
        HttpScriptServer server(lockingFolder(c.answer));
        const CliRun run =
            runCliAsNobody({"--metrics-file=" + folder + "/veltrano.prom", server.Url("/f.bin")});
        EXPECT_EQ(run.status, 5) << c.name << "\n" << run.output;
        EXPECT_NE(run.err.find("veltrano-cli: Cannot create " + folder +
                               "/veltrano.prom: Permission denied\n"),
                  std::string::npos)
            << c.name << "\n"
            << run.err;
        EXPECT_TRUE(namesIn(folder).empty()) << c.name;
    }
}

TEST(CliTool, OptionsTakeEveryGnuFormAndRefuseWithTheirReason) {
    const std::string url = "gopher://127.0.0.1/f"; // refused at once (status 1): parsed well
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stderrStart; // after "veltrano-cli: "
    };
    const std::vector<Case> cases{
        {{"--timeout=0.5", url}, 1, "It is not an valid URL"},
        {{"--timeout", "0.5", url}, 1, "It is not an valid URL"},
        {{"-m", "2", url}, 1, "It is not an valid URL"},
        {{"-m2", url}, 1, "It is not an valid URL"},
        {{url, "--duration=3", "--connections=1", "--runs=2"}, 1, "It is not an valid URL"},
        {{"--duration", "0.5", "--connections", "10", "--runs", "1", url},
         1,
         "It is not an valid URL"},
        {{"-k", "--cacert=/x.pem", "--json", url}, 1, "It is not an valid URL"},
        {{"--insecure", "--cacert", "/x.pem", "--csv", url}, 1, "It is not an valid URL"},
        {{"--conn=4", "--js", url}, 1, "It is not an valid URL"}, // unambiguous prefixes
        {{"--", url}, 1, "It is not an valid URL"},
        {{"--bogus", url}, 2, "unknown option --bogus"},
        {{"--bogus=1", url}, 2, "unknown option --bogus"},
        {{"--c", url}, 2, "ambiguous option --c: --csv or --connections or --cacert"},
        {{"-x", url}, 2, "unknown option -x"},
        {{"-kx", url}, 2, "unknown option -x"},
        {{"--json=yes", url}, 2, "--json takes no value"},
        {{"--insecure=1", url}, 2, "--insecure takes no value"},
        {{url, "--timeout"}, 2, "--timeout needs a number of seconds"},
        {{url, "-m"}, 2, "-m needs a number of seconds"},
        {{"--timeout=0", url}, 2, "--timeout needs a number of seconds above 0, not 0"},
        {{"-m", "soon", url}, 2, "--timeout needs a number of seconds above 0, not soon"},
        {{"--duration=-1", url}, 2, "--duration needs a number of seconds above 0, not -1"},
        {{"--duration=inf", url}, 2, "--duration needs a number of seconds above 0, not inf"},
        {{"--connections=0", url}, 2, "--connections needs a number from 1 to 10, not 0"},
        {{"--connections=11", url}, 2, "--connections needs a number from 1 to 10, not 11"},
        {{"--connections=2.5", url}, 2, "--connections needs a number from 1 to 10, not 2.5"},
        {{url, "--connections"}, 2, "--connections needs a number"},
        {{"--runs=0", url}, 2, "--runs needs a number from 1 to 100, not 0"},
        {{"--runs=101", url}, 2, "--runs needs a number from 1 to 100, not 101"},
        {{url, "--cacert"}, 2, "--cacert needs a file"},
        {{"--cacert=", url}, 2, "--cacert needs a file"},
        {{url, "--metrics-file"}, 2, "--metrics-file needs a file"},
        {{"--json", "--csv", url}, 2, "--json and --csv exclude each other"},
        {{"--metrics-file=-", "--json", url},
         2,
         "--metrics-file - takes stdout, which --json and --csv print on"},
        {{}, 2, "no URL given"},
        {{"--json"}, 2, "no URL given"},
        {{url, url}, 2, "one URL at a time"},
        {{"--c=3", url}, 2, "ambiguous option --c: --csv or --connections or --cacert"},
        {{"--pro=3", url}, 2, "ambiguous option --pro: --probe-timeout or --progress"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        // A usage error: one line, and where to read more.
        if (c.status == 2)
            EXPECT_EQ(run.err, "veltrano-cli: " + c.stderrStart + " (see --help)\n");
        else
            EXPECT_EQ(run.err.rfind("veltrano-cli: " + c.stderrStart + "\n", 0), 0u) << run.err;
    }
    for (const std::string version : {"--version", "-V"}) {
        const CliRun run = runCli({version});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "veltrano-cli " VELTRANO_VERSION "\n");
    }
    // Help: every long option on a line of its own, and nothing on stderr.
    for (const std::string help : {"--help", "-h"}) {
        const CliRun run = runCli({help, url});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const std::string option :
             {"--json", "--csv", "--connections=N", "--runs=N", "--duration=SECONDS",
              "--timeout=SECONDS", "--metrics-file=PATH", "--cacert=FILE", "--insecure", "--help",
              "--version"}) {
            EXPECT_TRUE(std::regex_search(run.out, std::regex("\n(      |  -., )" + option + " ")))
                << option << "\n"
                << run.out;
        }
    }
}

// The keys of a report, nested ones as "segment_details[].offset" and "summary.runs".
void collectKeys(const Json& j, const std::string& prefix, std::set<std::string>& keys) {
    for (const auto& [key, value] : j.items()) {
        const std::string name = prefix + key;
        keys.insert(name);
        if (value.is_object())
            collectKeys(value, name + ".", keys);
        else if (value.is_array() && !value.empty() && value.front().is_object())
            for (const Json& item : value)
                collectKeys(item, name + "[].", keys);
    }
}

// Every JSON field is in the README's table, and every field of the table is in the JSON.
TEST(CliTool, ReadmeTableNamesEveryJsonField) {
    std::ifstream readme(VELTRANO_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme) << VELTRANO_SOURCE_DIR "/README.md";
    std::set<std::string> documented;
    bool fInTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| JSON field |", 0) == 0) {
            fInTable = true;
            continue;
        }
        if (!fInTable)
            continue;
        if (line.rfind("|", 0) != 0)
            break;
        // The first cell: one or more `names`.
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        const std::regex name("`([^`]+)`");
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name);
             it != std::sregex_iterator(); ++it)
            documented.insert((*it)[1]);
    }
    ASSERT_FALSE(documented.empty()) << "no table headed \"| JSON field |\" in README.md";

    HttpScriptServer server(HttpScriptServer::File(300000));
    // Slow enough for round trips under load: each segment takes about 150 ms.
    HttpScriptServer paced(HttpScriptServer::Paced(300000, 4096, 20ms));
    std::set<std::string> seen;
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json", "--runs=2", server.Url("/f.bin")}, // runs, summary, a broken segment
             {"--json", refused},                          // error, cause
             {"--json", paced.Url("/f.bin")}}) {           // latency under load
        const CliRun run = runCli(args);
        collectKeys(ReportJson(run), "", seen);
    }
    // The runs' reports are the reports of one run: named once, without the prefix.
    std::set<std::string> json;
    for (const std::string& key : seen)
        json.insert(key.rfind("runs[].", 0) == 0 ? key.substr(7) : key);
    EXPECT_EQ(documented, json);
}

} // namespace

namespace {

// Header lines given with -H reach every request (the probe's, each segment's and the round
// trips'), in place of the program's own line of the same name, and no report carries them;
// --interface binds every connection.
TEST(CliTool, HeadersAndInterfaceReachEveryRequest) {
    HttpScriptServer server(HttpScriptServer::File(300000));
    const CliRun run =
        runCli({"--json", "-H", "X-Secret-Token: 4711", "--header=Accept: text/plain",
                "--interface", "127.0.0.1", "-4", server.Url("/f.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("4711"), std::string::npos) << run.output;
    const std::vector<HttpRequest> requests = server.Requests();
    // The probe's HEAD, ten ranged GETs, and the round trips' HEADs: at least the five idle
    // ones.
    const auto heads = std::count_if(requests.begin(), requests.end(),
                                     [](const HttpRequest& r) { return r.method == "HEAD"; });
    EXPECT_EQ(requests.size() - static_cast<size_t>(heads), 10u) << run.output;
    EXPECT_GE(heads, 1 + 5) << run.output;
    for (const HttpRequest& r : requests) {
        EXPECT_EQ(r.Header("X-Secret-Token"), "4711") << r.head;
        const auto lines = r.HeaderLines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("Accept:", 0) == 0; }),
                  1)
            << r.head;
        EXPECT_EQ(r.Header("Accept"), "text/plain") << r.head;
    }
    for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--interface", "no-such-interface0"},
              "--interface: this machine has no interface or address no-such-interface0"},
             {{"-H", "Range: bytes=0-1"}, "--header cannot set Range: the test sets it itself"},
             {{"-H", "no colon"}, "--header needs \"Name: value\" on one line, not no colon"}}) {
        std::vector<std::string> argv = args;
        argv.push_back(server.Url("/f.bin"));
        const CliRun refused = runCli(argv);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "veltrano-cli: " + error + " (see --help)\n");
    }
}

// On a terminal (a pseudo-terminal that script(1) gives it): what the CLI is doing before the
// first figure, then the figures on one line rewritten in place, then the result. On a pipe:
// the result alone.
TEST(CliTool, ProgressOnATerminalOnly) {
    HttpScriptServer server(HttpScriptServer::Paced(3000000, 30001, 70ms));
    const auto [status, screen] = RunShell("script -qfec '" + std::string(VELTRANO_CLI) + " " +
                                           server.Url("/paced.bin") + "' /dev/null </dev/null");
    ASSERT_EQ(status, 0) << screen;
    EXPECT_NE(screen.find("\rProbing " + server.Url("/paced.bin")), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rTesting 2.86M over 10 connections\033[K"), std::string::npos)
        << screen;
    EXPECT_TRUE(std::regex_search(
        screen, std::regex("\r[0-9.]+ Mbit/s  [0-9.]+M of 2\\.86M\\([0-9.]+%\\)  [0-9.]+ "
                           "Seconds \\(now [0-9.]+ Mbit/s\\)\033\\[K")))
        << screen;
    EXPECT_NE(screen.find("Download completed"), std::string::npos) << screen;
    const CliRun piped = runCli({server.Url("/paced.bin")});
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(std::regex_match(
        piped.out, std::regex("Download completed\nThroughput: [0-9.]+ Mbit/s \\([0-9.]+ "
                              "Mibit/s\\)\n(Latency: [^\n]*\n)?")))
        << piped.out;
}

// FTP goes out from the interface too, its data connections included, and in the family asked;
// the report says where its probe went.
TEST(CliTool, FtpTakesTheInterfaceAndTheFamily) {
    FtpScriptServer server;
    server.AddFile("/pub/f.bin", 300000);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--interface", "lo"}, {"--interface=127.0.0.1", "-4"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--json", server.Url("/pub/f.bin")});
        const CliRun run = runCli(args);
        ASSERT_EQ(run.status, 0) << run.output;
        const Json r = ReportJson(run);
        EXPECT_EQ(r.at("remote_address"), "127.0.0.1:" + std::to_string(server.Port()));
        EXPECT_EQ(r.at("completed"), true);
    }
    // An IPv4 server asked over IPv6 only: no address to go to.
    const CliRun v6 = runCli({"-6", server.Url("/pub/f.bin")});
    EXPECT_EQ(v6.status, 1) << v6.output;
    EXPECT_EQ(v6.err.rfind("veltrano-cli: could not resolve host 127.0.0.1 (", 0), 0u) << v6.err;
}

// The JSON and the CSV say when the test began, which version ran it and where the probe went.
TEST(CliTool, ReportsSayWhenWhatAndWhere) {
    HttpScriptServer server(HttpScriptServer::File(300000));
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());
    const CliRun json = runCli({"--json", server.Url("/f.bin")});
    ASSERT_EQ(json.status, 0) << json.output;
    const Json r = ReportJson(json);
    EXPECT_EQ(r.at("version"), VELTRANO_VERSION);
    EXPECT_TRUE(std::regex_match(
        r.at("start_time").get<std::string>(),
        std::regex(
            R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z)")))
        << r.at("start_time");
    EXPECT_EQ(r.at("remote_address"), where);
    const CliRun csv = runCli({"--csv", server.Url("/f.bin")});
    ASSERT_EQ(csv.status, 0) << csv.output;
    EXPECT_NE(csv.out.find(",cause,start_time,version,remote_address,"), std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find("Z," VELTRANO_VERSION "," + where + ","), std::string::npos) << csv.out;
}

} // namespace
