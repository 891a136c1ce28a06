// Latency under load from veltrano-cli, against scripted HTTP and FTP servers that answer the
// round trip (HEAD, NOOP) a known time after it arrives: longer while the segments transfer,
// as a link whose queue fills does. Their connections show that the round trips have one of
// their own, and what a refusal, a server that falls silent and the test's own ends do.
#include "CliReport.h"
#include "Deadline.h"
#include "FtpScriptServer.h"
#include "HttpScriptServer.h"
#include "TlsSite.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

using namespace testsupport;

namespace {

constexpr std::uint64_t SIZE = 1000000;
// Each segment sends 4 KiB every 50 ms: about 1.4 s for a tenth of the file, so the steady
// part (a tenth to nine tenths) lasts over a second.
constexpr std::uint64_t PACE_STEP = 4096;
constexpr auto PACE_PAUSE = 50ms;
constexpr auto IDLE_DELAY = 20ms;
constexpr auto LOADED_DELAY = 80ms;
// How far from the server's delay a round trip may be timed: loopback, and a machine
// busy with other work.
constexpr double SLACK_MS = 8;

CliRun runCli(const std::vector<std::string>& args, std::chrono::milliseconds interruptAfter = {}) {
    return RunCli(VELTRANO_CLI, args, interruptAfter);
}

// An HTTP server of a paced SIZE-byte file whose HEAD answers, other than the size probe's
// (on the first connection accepted: the probe's connect goes out before the round trips'),
// come after head(loaded), loaded while a GET is being answered, or as answer says.
struct HttpLatencyServer {
    using Head = std::function<std::chrono::milliseconds(bool fLoaded)>;
    using Answer = std::function<bool(Socket&, LoopbackServer&)>;
    explicit HttpLatencyServer(Head head, Answer answer = {})
        : server([this, head, answer](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
              if (r.method == "HEAD")
                  ++nHeads;
              if (r.method == "HEAD" && r.connection != 0) {
                  if (answer)
                      return answer(s, srv);
                  srv.Stall(head(nSending > 0));
              }
              if (r.method != "GET")
                  return HttpScriptServer::File(SIZE)(r, s, srv);
              ++nSending;
              const bool fSent = HttpScriptServer::Paced(SIZE, PACE_STEP, PACE_PAUSE)(r, s, srv);
              --nSending;
              return fSent;
          }) {}
    std::atomic<int> nHeads{0};
    std::atomic<int> nSending{0};
    HttpScriptServer server;
};

HttpLatencyServer::Head delays(std::chrono::milliseconds idle, std::chrono::milliseconds loaded) {
    return [=](bool fLoaded) { return fLoaded ? loaded : idle; };
}

// An FTP server of the same paced file, NOOP answered after idle, or loaded while a retrieval
// sends.
std::unique_ptr<FtpScriptServer> ftpServer(std::chrono::milliseconds idle,
                                           std::chrono::milliseconds loaded) {
    auto server = std::make_unique<FtpScriptServer>();
    server->AddFile("/pub/f.bin", SIZE);
    server->SetRetrievalPace(PACE_STEP, PACE_PAUSE);
    server->SetNoopDelay(idle, loaded);
    return server;
}

// The phase's figures are the server's delay, within a few milliseconds: the moment the request
// left is read just after the send, which a busy machine may take a little late.
void expectPhase(const nlohmann::json& phase, std::chrono::milliseconds delay, int nAtLeast) {
    ASSERT_TRUE(phase.is_object()) << phase;
    const auto ms = static_cast<double>(delay.count());
    EXPECT_GE(phase["samples"].get<int>(), nAtLeast) << phase;
    EXPECT_GE(phase["min_ms"].get<double>(), ms - SLACK_MS) << phase;
    EXPECT_LE(phase["median_ms"].get<double>(), ms + SLACK_MS) << phase;
    EXPECT_GE(phase["p90_ms"].get<double>(), phase["median_ms"].get<double>()) << phase;
}

TEST(LatencyUnderLoad, IdleAndLoadedAreWhatTheServerDidOverHttpAndFtp) {
    HttpLatencyServer http(delays(IDLE_DELAY, LOADED_DELAY));
    const auto ftp = ftpServer(IDLE_DELAY, LOADED_DELAY);
    for (const std::string& url : {http.server.Url("/f.bin"), ftp->Url("/pub/f.bin")}) {
        SCOPED_TRACE(url);
        const CliRun run = runCli({"--json", url});
        ASSERT_EQ(run.status, 0) << run.output;
        const nlohmann::json j = ReportJson(run);
        EXPECT_EQ(j["bytes"], SIZE); // the round trips' bytes are not counted
        const nlohmann::json& latency = j["latency"];
        expectPhase(latency["idle"], IDLE_DELAY, 5);
        expectPhase(latency["loaded"], LOADED_DELAY, 5);
        const double added = latency["added_ms"].get<double>();
        EXPECT_NEAR(added,
                    latency["loaded"]["median_ms"].get<double>() -
                        latency["idle"]["median_ms"].get<double>(),
                    0.11);
        EXPECT_TRUE(WarningsOf(j).empty()) << run.output;
    }
    // HTTP: every round trip on one connection of its own, none on a segment's.
    std::map<int, std::multiset<std::string>> byConnection;
    for (const HttpRequest& r : http.server.Requests())
        byConnection[r.connection].insert(r.method);
    // The probe's and the round trips' connections open at once, in either order.
    ASSERT_EQ(byConnection.size(), 12u); // the probe's, the round trips', ten segments'
    int nProbes = 0, nRoundTrips = 0;
    for (const auto& [connection, methods] : byConnection) {
        if (methods == std::multiset<std::string>{"HEAD"}) {
            ++nProbes;
        } else if (methods.count("HEAD") > 0) {
            ++nRoundTrips;
            EXPECT_GE(methods.count("HEAD"), 5u + 5); // the first is the first idle one
            EXPECT_EQ(methods.size(), methods.count("HEAD"));
        }
    }
    EXPECT_EQ(nProbes, 1);
    EXPECT_EQ(nRoundTrips, 1);
    // FTP: the NOOPs on a logged-on connection of their own, which asks for nothing else.
    int nNoopConnections = 0;
    for (const auto& commands : ftp->Commands()) {
        const auto noops = std::count(commands.begin(), commands.end(), "NOOP");
        if (noops == 0)
            continue;
        ++nNoopConnections;
        EXPECT_GE(noops, 10);
        EXPECT_EQ(commands.size(), 2u + static_cast<size_t>(noops)); // USER, PASS
    }
    EXPECT_EQ(nNoopConnections, 1);
}

// Over HTTPS the round trips go over TLS on their own connection, with the test's certificate
// checks: nginx answers their HEADs as it answers the probe's.
TEST(LatencyUnderLoad, HttpsRoundTripsGoOverTlsWithTheTestsChecks) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    const CliRun run =
        runCli({"--json", "--cacert", site.CaFile(), site.HttpsUrl(TlsSite::GOOD, "/10MiB.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json j = ReportJson(run);
    EXPECT_EQ(j["tls_verified"], true);
    ASSERT_TRUE(j["latency"].is_object()) << run.output;
    EXPECT_EQ(j["latency"]["idle"]["samples"], 5) << run.output;
    std::vector<AccessEntry> log;
    // nginx logs a request once it has answered it: the probe's HEAD and the five idle ones.
    EXPECT_TRUE(WaitFor(
        [&] {
            log = site.Requests(TlsSite::GOOD);
            return std::count_if(log.begin(), log.end(),
                                 [](const AccessEntry& e) { return e.method == "HEAD"; }) >= 6;
        },
        10s));
    for (const AccessEntry& e : log)
        EXPECT_EQ(e.status, e.method == "HEAD" ? 200 : 206) << e.method << " " << e.range;
}

// Text mode prints one line after the result; the metrics give the medians in seconds.
TEST(LatencyUnderLoad, TextLineAndMetrics) {
    HttpLatencyServer http(delays(IDLE_DELAY, LOADED_DELAY));
    const CliRun run = runCli({"--metrics-file", "-", http.server.Url("/f.bin")});
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t result = run.err.find("Throughput: ");
    const size_t line = run.err.find("\nLatency: ", result);
    ASSERT_NE(line, std::string::npos) << run.output;
    const std::string text = run.err.substr(line + 1, run.err.find('\n', line + 1) - line - 1);
    EXPECT_NE(text.find(" ms idle, "), std::string::npos) << text;
    EXPECT_NE(text.find(" ms under load (+"), std::string::npos) << text;
    for (const char* phase : {"idle", "loaded"}) {
        const std::string name = "veltrano_latency_seconds{url=\"" + http.server.Url("/f.bin") +
                                 "\",phase=\"" + phase + "\"} ";
        const size_t at = run.out.find(name);
        ASSERT_NE(at, std::string::npos) << run.out;
        const double seconds = std::stod(run.out.substr(at + name.size()));
        const auto delay = phase == std::string("idle") ? IDLE_DELAY : LOADED_DELAY;
        EXPECT_GE(seconds * 1000, static_cast<double>(delay.count())) << run.out;
        EXPECT_LE(seconds * 1000, static_cast<double>(delay.count()) + SLACK_MS) << run.out;
    }
    EXPECT_EQ(Occurrences(run.out, "# TYPE veltrano_latency_seconds gauge\n"), 1);
}

// The test measured its figure whatever the round trips did; its latency is null, or has idle
// figures alone; its one warning starts with warning (none when null).
void expectTestMeasured(const CliRun& run, bool fIdleOnly, const char* warning) {
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json j = ReportJson(run);
    EXPECT_EQ(j["bytes"], SIZE);
    const nlohmann::json& latency = j["latency"];
    if (fIdleOnly) {
        EXPECT_TRUE(latency["idle"].is_object()) << latency;
        EXPECT_TRUE(latency["loaded"].is_null()) << latency;
    } else {
        EXPECT_TRUE(latency.is_null()) << latency;
    }
    const auto warnings = WarningsOf(j);
    if (warning == nullptr) {
        EXPECT_TRUE(warnings.empty()) << run.output;
        return;
    }
    ASSERT_EQ(warnings.size(), 1u) << run.output;
    EXPECT_EQ(warnings[0].rfind(warning, 0), 0u) << warnings[0];
}

// A refusal (of the connection or of the exchange) and a server that falls silent never fail
// the test: the figure is measured, the latency is null or partial, and a warning says why.
// --no-latency opens no extra connection.
TEST(LatencyUnderLoad, RefusalsAndSilenceNeverFailTheTest) {
    HttpLatencyServer http503(
        delays(0ms, 0ms),
        [](Socket& s, LoopbackServer&) {
            return HttpScriptServer::SendResponse(s, "503 Service Unavailable", {}, "");
        });
    HttpLatencyServer httpClosed(delays(0ms, 0ms), [](Socket&, LoopbackServer&) { return false; });
    HttpLatencyServer httpNone(delays(0ms, 0ms));
    const auto ftpRefused = ftpServer(0ms, 0ms);
    ftpRefused->SetReply("NOOP", "502 Command not implemented.");
    const auto ftpSilentLoaded = ftpServer(IDLE_DELAY, 60s); // held until the server stops
    const auto ftpSilent = ftpServer(60s, 60s);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool fIdleOnly;      // latency has idle figures alone; else it is null
        const char* warning; // the start of the latency's warning, or none
    };
    const std::array<Case, 6> cases{{
        {"HTTP 503",
         {http503.server.Url("/f.bin")},
         false,
         "no latency figures: the server refused the round trips' connection: HTTP 503 Service "
         "Unavailable"},
        {"connection closed",
         {httpClosed.server.Url("/f.bin")},
         false,
         "no latency figures: the round trips' connection failed: "},
        {"NOOP refused",
         {ftpRefused->Url("/pub/f.bin")},
         false,
         "no latency figures: the server answered a round trip with 502 Command not "
         "implemented."},
        {"silent under load",
         {ftpSilentLoaded->Url("/pub/f.bin")},
         true,
         "no round trip under load: the server had not answered one when the test ended"},
        // The segments wait LATENCY_IDLE_LIMIT (5 s) for it, no longer.
        {"silent",
         {ftpSilent->Url("/pub/f.bin")},
         false,
         "the round trips stopped before the test: the server did not answer 5 of them within 5 "
         "seconds"},
        {"--no-latency", {"--no-latency", httpNone.server.Url("/f.bin")}, false, nullptr},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expectTestMeasured(runCli(args), c.fIdleOnly, c.warning);
    }
    EXPECT_EQ(httpNone.nHeads.load(), 1); // the probe's alone
    EXPECT_EQ(httpNone.server.Connections(), 11);
}

// Ctrl-C, --timeout and --duration end the round trips with the test, whether the server holds
// an idle one (before the segments start) or a loaded one: nothing waits for its answer.
TEST(LatencyUnderLoad, StopTimeoutAndDurationEndItWithTheTest) {
    HttpLatencyServer silentIdle(delays(60s, 60s));
    HttpLatencyServer silentLoaded(delays(0ms, 60s));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::chrono::milliseconds interruptAfter;
        int status;
    };
    const std::array<Case, 3> cases{{
        {"Ctrl-C while idle", {silentIdle.server.Url("/f.bin")}, 400ms, 130},
        {"--timeout while idle", {"--timeout", "0.5", silentIdle.server.Url("/f.bin")}, {}, 3},
        {"--duration while loaded", {"--duration", "1", silentLoaded.server.Url("/f.bin")}, {}, 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const CliRun run = runCli(c.args, c.interruptAfter);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << run.output;
    }
}

} // namespace
