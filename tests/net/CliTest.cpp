// veltrano-cli as a user runs it: its messages, exit codes and report of what each connection
// did against scripted servers and nginx over TLS, and Ctrl-C or --timeout ending it at once
// also while the size probe (or its TLS handshake) is stalled.
#include "CliReport.h"
#include "FtpScriptServer.h"
#include "Host.h"
#include "HttpScriptServer.h"
#include "Scoped.h"
#include "TlsSite.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The CLI built with these tests, run with args (and env added to the environment).
CliRun runCli(const std::vector<std::string>& args, std::chrono::milliseconds interruptAfter = {},
              const std::vector<std::string>& env = {}) {
    return RunCli(VELTRANO_CLI, args, interruptAfter, env);
}

TEST(Cli, AnswersEveryOutcomeWithItsMessageAndExitCode) {
    HttpScriptServer server([](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        if (r.target == "/f.bin")
            return HttpScriptServer::File(300000)(r, s, srv);
        if (r.target == "/stall")
            srv.Stall(60s);
        return HttpScriptServer::SendResponse(s, "404 Not Found", {}, "");
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* text;
    };
    const std::array<Case, 10> cases{{
        {{server.Url("/f.bin")}, 0, "Download completed\nThroughput: "},
        {{"--json", server.Url("/f.bin")}, 0, "\"size\":300000,\"bytes\":300000"},
        {{refused}, 1, "Connection refused"},
        {{server.Url("/missing")},
         1,
         "No Content-Length is returned from the server, test skipped"},
        {{"gopher://127.0.0.1/f"}, 1, "It is not an valid URL"},
        {{"http://"}, 1, "Invalid URL"},
        {{"--timeout", "0.5", server.Url("/stall")}, 3, "Timed out before the test started"},
        {{"--bogus", server.Url("/f.bin")}, 2, "unknown option --bogus"},
        {{"--cacert"}, 2, "--cacert needs a file"},
        {{}, 2, "no URL given"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
}

TEST(Cli, CtrlCAndTimeoutEndItAtOnceAlsoWhileTheProbeOrTheHandshakeStalls) {
    // The server accepts and never answers: over https the client's hello goes unanswered.
    HttpScriptServer stalled([](const HttpRequest&, Socket&, LoopbackServer& srv) {
        srv.Stall(60s);
        return false;
    });
    std::string https = stalled.Url("/f");
    https.replace(0, 4, "https");
    for (const std::string& url : {stalled.Url("/f"), https}) {
        SCOPED_TRACE(url);
        auto start = std::chrono::steady_clock::now();
        const CliRun run = runCli({url}, 300ms);
        EXPECT_EQ(run.status, 130) << run.output;
        EXPECT_NE(run.output.find("Stopped"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // not the client's 60 s limit
        start = std::chrono::steady_clock::now();
        const CliRun timed = runCli({"--timeout", "0.5", url});
        EXPECT_EQ(timed.status, 3) << timed.output;
        EXPECT_NE(timed.output.find("Timed out before the test started"), std::string::npos);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

TEST(Cli, HttpsIsVerifiedAndEveryRefusalSaysWhy) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    HttpScriptServer plain(HttpScriptServer::File(300000));
    const std::string good = site.HttpsUrl(TlsSite::GOOD, "/10MiB.bin");
    const std::string ca = site.CaFile();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {{"--cacert", ca, good}, {}, 0, {"Download completed", ", certificate verified\n"}},
        {{"--json", "--cacert", ca, good},
         {},
         0,
         {"\"tls_verified\":true,\"tls_version\":\"TLSv", "\"tls_cipher\":\"",
          "\"size\":10485760"}},
        // The bundle as curl picks it: --cacert, then CURL_CA_BUNDLE, then SSL_CERT_FILE.
        {{good}, {"SSL_CERT_FILE=" + ca}, 0, {"certificate verified"}},
        {{good}, {"CURL_CA_BUNDLE=" + ca, "SSL_CERT_FILE=/nonexistent"}, 0, {"Download completed"}},
        {{"--cacert", ca, good}, {"CURL_CA_BUNDLE=/nonexistent"}, 0, {"Download completed"}},
        {{good},
         {},
         1,
         {"veltrano-cli: certificate is not trusted (unknown issuer) (Connection refused)\n"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::EXPIRED, "/10MiB.bin")},
         {},
         1,
         {"veltrano-cli: certificate has expired (Connection refused)\n"}},
        {{"--json", "--cacert", ca, site.HttpsUrl(TlsSite::EXPIRED, "/10MiB.bin")},
         {},
         1,
         {"\"error\":\"Connection refused\",\"cause\":\"certificate has expired\""}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::OTHER_NAME, "/10MiB.bin")},
         {},
         1,
         {"veltrano-cli: the certificate is for other.example, not 127.0.0.1 (Connection "
          "refused)\n"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::SELF_SIGNED, "/10MiB.bin")},
         {},
         1,
         {"veltrano-cli: certificate is not trusted (self-signed) (Connection refused)\n"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::GOOD, "/to-http")},
         {},
         1,
         {"veltrano-cli: a redirect from https to http was refused (Connection refused)\n"}},
        // No checks: it completes, and says so in both reports.
        {{"-k", site.HttpsUrl(TlsSite::SELF_SIGNED, "/10MiB.bin")},
         {},
         0,
         {"certificate NOT verified (--insecure)", "warning: --insecure"}},
        {{"--insecure", "--json", site.HttpsUrl(TlsSite::EXPIRED, "/10MiB.bin")},
         {},
         0,
         {"\"tls_verified\":false,"}},
        {{"--json", plain.Url("/f.bin")},
         {},
         0,
         {"\"tls_verified\":null,\"tls_version\":null,\"tls_cipher\":null,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        const CliRun run = runCli(c.args, {}, c.env);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const auto& text : c.texts)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
}

// An HTTP server whose answers to ranged GETs carry the whole length but end halfway: closed
// cleanly, or reset.
HttpScriptServer::Script halfThen(bool fReset) {
    return [fReset](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method != "GET" || !r.Range(first, last))
            return HttpScriptServer::File(300000)(r, s, srv);
        const std::uint64_t count = last - first + 1;
        HttpScriptServer::SendRangeHead(s, first, last, 300000);
        HttpScriptServer::SendPattern(s, first, count / 2, srv);
        if (fReset)
            s.Close(true);
        return false;
    };
}

TEST(Cli, JsonSaysWhatEachConnectionDid) {
    HttpScriptServer ranged(HttpScriptServer::File(300000));
    HttpScriptServer unranged(HttpScriptServer::File(300000, true));
    FtpScriptServer refusesRestart;
    refusesRestart.AddFile("/pub/f.bin", 300000);
    refusesRestart.SetReply("REST", "501 Resuming transfers not allowed");
    FtpScriptServer threeLogons;
    threeLogons.AddFile("/pub/f.bin", 300000);
    threeLogons.SetMaxLogons(3); // the probe and two segments
    struct Case {
        std::string url;
        int status;
        std::vector<std::pair<std::string, int>> texts; // each with how often it must occur
    };
    const std::array<Case, 4> cases{{
        {ranged.Url("/f.bin"),
         0,
         {{"\"completed\":true", 1},
          {"\"ranges_ignored\":0,", 1},
          {"\"ranged\":true", 10},
          {"\"ended\":\"complete\",\"error\":null", 10},
          {"\"offset\":270000,\"length\":30000,\"counted\":30000,", 1},
          {"\"steady_mibit_s\":null", 0},
          {"\"probe_seconds\":0.", 1}}},
        // The whole file on every connection: it completes, and says how.
        {unranged.Url("/f.bin"),
         0,
         {{"\"completed\":true", 1}, {"\"ranges_ignored\":9,", 1}, {"\"ranged\":false", 10}}},
        {refusesRestart.Url("/pub/f.bin"),
         0,
         {{"\"completed\":true", 1}, {"\"ranges_ignored\":9,", 1}, {"\"ranged\":false", 10}}},
        // Refused after the probe: what was known stays, the size and the opened segments.
        {threeLogons.Url("/pub/f.bin"),
         1,
         {{"\"completed\":false", 1}, {"\"error\":\"", 1}, {"\"size\":300000,", 1}}},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const CliRun run = runCli({"--json", c.url});
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const auto& [text, count] : c.texts)
            EXPECT_EQ(Occurrences(run.output, text), count) << text << "\n" << run.output;
    }
    // The segments log on at once and any two of them get in; those before the first refused
    // one were launched and are reported.
    const CliRun run = runCli({"--json", threeLogons.Url("/pub/f.bin")});
    EXPECT_LE(Occurrences(run.output, "\"offset\":"), 2) << run.output;
}

// The figures count from the probe's end: a probe that takes a second changes neither the
// figure nor the first tick, and probe_seconds still shows it.
TEST(Cli, FiguresCountFromTheProbesEnd) {
    constexpr std::uint64_t SIZE = 3000000;
    // Each segment in ten pieces 70 ms apart: the test lasts about 0.7 s after the probe.
    const auto paced = HttpScriptServer::Paced(SIZE, SIZE / 90 + 1, 70ms);
    HttpScriptServer server([&](const HttpRequest& r, Socket& socket, LoopbackServer& srv) {
        if (r.method == "HEAD")
            srv.Stall(1s);
        return paced(r, socket, srv);
    });
    const auto started = std::chrono::steady_clock::now();
    const CliRun json = runCli({"--json", server.Url("/paced.bin")});
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(json.status, 0) << json.output;
    const auto number = [&](const std::string& key) {
        const size_t at = json.output.find("\"" + key + "\":");
        return at == std::string::npos
                   ? -1.0
                   : std::strtod(json.output.c_str() + at + key.size() + 3, nullptr);
    };
    // The probe and the test follow each other within the run: counted apart, they add up to
    // no more than the run's wall time; a clock that included the probe would count it twice.
    EXPECT_GE(number("probe_seconds"), 1.0) << json.output;
    EXPECT_LE(number("probe_seconds") + number("seconds"), wall) << json.output;
    // Every request went out after the probe's end, within the test's seconds.
    EXPECT_EQ(json.output.find("\"launch_seconds\":null"), std::string::npos) << json.output;
    EXPECT_GE(number("launch_seconds"), 0.0) << json.output;
    EXPECT_LE(number("launch_seconds"), number("seconds")) << json.output;

    // One progress line per tick on a pipe (asked for): the first one 0.3 s after the probe,
    // not 1.3 s.
    const CliRun text = runCli({"--progress", server.Url("/paced.bin")});
    ASSERT_EQ(text.status, 0) << text.output;
    const size_t at = text.output.find(" Seconds");
    ASSERT_NE(at, std::string::npos) << text.output;
    const double firstTick =
        std::strtod(text.output.c_str() + text.output.rfind(' ', at - 1), nullptr);
    EXPECT_GE(firstTick, 0.3) << text.output;
    EXPECT_LT(firstTick, 1.0) << text.output;
}

TEST(Cli, TextModeWarnsWhenTheServerIgnoredTheRanges) {
    HttpScriptServer unranged(HttpScriptServer::File(300000, true));
    const CliRun run = runCli({unranged.Url("/f.bin")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("the server ignored the byte range on 9 of 10 connections"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Download completed"), std::string::npos);
}

TEST(Cli, EndsWithStatus4WhenEveryConnectionEndedShort) {
    for (const bool fReset : {false, true}) {
        SCOPED_TRACE(fReset ? "reset mid-body" : "closed halfway");
        HttpScriptServer server(halfThen(fReset));
        const CliRun text = runCli({server.Url("/f.bin")});
        EXPECT_EQ(text.status, 4) << text.output;
        EXPECT_NE(text.output.find("150000 of 300000 bytes arrived"), std::string::npos)
            << text.output;
        EXPECT_NE(text.output.find("10 of 10 connections broke off"), std::string::npos)
            << text.output;
        const CliRun json = runCli({"--json", server.Url("/f.bin")});
        EXPECT_EQ(json.status, 4) << json.output;
        const nlohmann::json report = nlohmann::json::parse(json.out);
        EXPECT_EQ(report.at("completed"), false);
        EXPECT_EQ(report.at("ended_by"), "incomplete");
        // The data ended halfway: "short" (or "error" where a read failed outright).
        ASSERT_EQ(report.at("segment_details").size(), 10u) << json.out;
        for (const auto& segment : report.at("segment_details"))
            EXPECT_TRUE(segment.at("ended") == "short" || segment.at("ended") == "error")
                << segment;
        EXPECT_EQ(report.at("bytes"), 150000);
    }
}

// ---- what the report says, parsed -------------------------------------------------------

using Json = nlohmann::json;

// The JSON report of a run; a failure (and null) when stdout is not one valid JSON object.
Json report(const CliRun& run) {
    Json j = ReportJson(run);
    EXPECT_TRUE(j.is_object()) << run.out;
    return j;
}

// Every warning of the report is also a "warning:" line on stderr.
void expectWarningsOnStderr(const Json& j, const CliRun& run) {
    const std::vector<std::string> warnings = WarningsOf(j);
    for (const std::string& w : warnings)
        EXPECT_NE(run.err.find("warning: " + w + "\n"), std::string::npos) << w << "\n" << run.err;
    EXPECT_EQ(Occurrences(run.err, "warning: "), static_cast<int>(warnings.size())) << run.err;
}

bool hasWarning(const Json& j, const std::string& text) {
    for (const std::string& w : WarningsOf(j))
        if (w.find(text) != std::string::npos)
            return true;
    return false;
}

constexpr std::uint64_t FILE_SIZE = 300000;

// A file of FILE_SIZE bytes whose ranged GETs get the file, except those chosen by `refuse`
// (called with the range's first byte and the GET's arrival number from 0), which get
// `status` with a body of bodySize bytes.
HttpScriptServer::Script refusing(std::string status, std::uint64_t bodySize,
                                  std::function<bool(std::uint64_t, int)> refuse) {
    auto nGets = std::make_shared<std::atomic<int>>(0);
    return [=](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method == "GET" && r.Range(first, last) && refuse(first, (*nGets)++)) {
            s.Send("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                   std::to_string(bodySize) + "\r\n\r\n");
            return HttpScriptServer::SendPattern(s, 0, bodySize, srv);
        }
        return HttpScriptServer::File(FILE_SIZE)(r, s, srv);
    };
}

// An answer that is not 200 or 206 is no data of the file: the segment counts nothing and fails
// with the server's status, the test never completes, and the report says how many connections
// the server refused and with what.
TEST(CliReport, ErrorAnswersCountNothingAndFailTheirSegments) {
    struct Case {
        const char* what;
        std::function<HttpScriptServer::Script()> script; // a fresh one for each run
        int nRefused;
        std::string status; // the refused segments' error
    };
    const Case cases[] = {
        // A body exactly as long as the file: counted, it would complete the test.
        {"every GET 503, a body as long as the file",
         [] {
             return refusing("503 Service Unavailable", FILE_SIZE,
                             [](std::uint64_t, int) { return true; });
         },
         10, "503 Service Unavailable"},
        // A server that allows four connections per address.
        {"six of ten GETs 503",
         [] {
             return refusing("503 Service Temporarily Unavailable", 197,
                             [](std::uint64_t, int n) { return n >= 4; });
         },
         6, "503 Service Temporarily Unavailable"},
        {"416 for every range past the start",
         [] {
             return refusing("416 Range Not Satisfiable", 0,
                             [](std::uint64_t at, int) { return at > 0; });
         },
         9, "416 Range Not Satisfiable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpScriptServer server(c.script());
        const CliRun run = runCli({"--json", server.Url("/f.bin")});
        EXPECT_EQ(run.status, 4) << run.output;
        const Json j = report(run);
        if (j.is_null())
            continue;
        EXPECT_EQ(j["completed"], false);
        EXPECT_EQ(j["ranges_ignored"], 0);
        int nRefused = 0;
        std::uint64_t counted = 0;
        for (const auto& seg : j["segment_details"]) {
            counted += seg["counted"].get<std::uint64_t>();
            if (seg["error"].is_string() && seg["error"] == c.status) {
                ++nRefused;
                EXPECT_EQ(seg["counted"], 0);
                EXPECT_EQ(seg["ranged"], false);
                EXPECT_EQ(seg["ended"], "error");
            } else {
                EXPECT_EQ(seg["ended"], "complete") << seg.dump();
                EXPECT_EQ(seg["ranged"], true) << seg.dump();
            }
        }
        EXPECT_EQ(nRefused, c.nRefused) << run.out;
        EXPECT_EQ(j["bytes"], counted);
        EXPECT_LT(counted, FILE_SIZE);
        EXPECT_TRUE(hasWarning(j, "the server refused " + std::to_string(c.nRefused) +
                                      " of 10 connections with " + c.status))
            << run.out;
        EXPECT_FALSE(hasWarning(j, "broke off")) << run.out;
        expectWarningsOnStderr(j, run);

        HttpScriptServer again(c.script());
        const CliRun text = runCli({again.Url("/f.bin")});
        EXPECT_EQ(text.status, 4) << text.output;
        EXPECT_EQ(text.output.find("Download completed"), std::string::npos) << text.output;
        EXPECT_NE(text.err.find("warning: the server refused " + std::to_string(c.nRefused) +
                                " of 10 connections with " + c.status),
                  std::string::npos)
            << text.err;
    }
}

// 206 answers whose Content-Range gives another total than the probe found (the file changed,
// or the GETs went elsewhere than the HEAD): each such segment is not ranged, and the report
// says how large the server's file is.
TEST(CliReport, ARangeOfAFileOfAnotherSizeIsNotRanged) {
    HttpScriptServer server([](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method != "GET" || !r.Range(first, last))
            return HttpScriptServer::File(FILE_SIZE)(r, s, srv);
        const std::uint64_t total = first >= 150000 ? 400000 : FILE_SIZE; // the last 5 segments
        HttpScriptServer::SendRangeHead(s, first, last, total);
        return HttpScriptServer::SendPattern(s, first, last - first + 1, srv);
    });
    // No round trips: a test this short would warn that it had none under load.
    const CliRun run = runCli({"--json", "--no-latency", server.Url("/f.bin")});
    EXPECT_EQ(run.status, 0) << run.output;
    const Json j = report(run);
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["ranges_ignored"], 0);
    for (const auto& seg : j["segment_details"])
        EXPECT_EQ(seg["ranged"], seg["offset"].get<std::uint64_t>() < 150000) << seg.dump();
    EXPECT_EQ(WarningsOf(j),
              std::vector<std::string>{
                  "the server's file is 400000 bytes, not the 300000 bytes the probe found"});
    expectWarningsOnStderr(j, run);
}

// A restart accepted with 350 and refused at the retrieval: the segment is refused, not ranged.
TEST(CliReport, FtpRetrievalRefusedAfterTheRestartIsRefused) {
    FtpScriptServer server;
    server.AddFile("/pub/f.bin", FILE_SIZE);
    server.SetReply("RETR", "451 Restart not permitted");
    const CliRun run = runCli({"--json", "--no-latency", server.Url("/pub/f.bin")});
    EXPECT_EQ(run.status, 4) << run.output;
    const Json j = report(run);
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j["ranges_ignored"], 0);
    ASSERT_EQ(j["segment_details"].size(), 10u);
    for (const auto& seg : j["segment_details"]) {
        EXPECT_EQ(seg["ranged"], false);
        EXPECT_EQ(seg["ended"], "error");
        EXPECT_EQ(seg["counted"], 0);
        EXPECT_EQ(seg["error"], "451 Restart not permitted");
    }
    EXPECT_EQ(WarningsOf(j),
              std::vector<std::string>{"the server refused 10 of 10 connections with 451 Restart "
                                       "not permitted: they counted nothing"});
}

// The steady rate is a figure only where the count passed a tenth and nine tenths of the size
// at two moments, with bytes between them.
TEST(CliReport, SteadyRateIsNullWhereItWasNotMeasured) {
    struct Case {
        std::uint64_t size;
        bool fMeasured;
    };
    for (const Case& c :
         {Case{0, false}, Case{1, false}, Case{1025, false}, Case{FILE_SIZE, true}}) {
        SCOPED_TRACE(c.size);
        HttpScriptServer server(HttpScriptServer::File(c.size));
        const CliRun run = runCli({"--json", server.Url("/f.bin")});
        EXPECT_EQ(run.status, 0) << run.output;
        const Json j = report(run);
        if (j.is_null())
            continue;
        EXPECT_EQ(j["completed"], true);
        EXPECT_EQ(!j["steady_mibit_s"].is_null(), c.fMeasured) << run.out;
        EXPECT_EQ(!j["steady_mbit_s"].is_null(), c.fMeasured) << run.out;
        if (c.fMeasured)
            EXPECT_GT(j["steady_mbit_s"].get<double>(), 0.0);
    }
}

// What the server says is made safe before it reaches the terminal or the JSON: no control
// byte, valid UTF-8, cut when long.
TEST(CliReport, ServerTextIsMadeSafeForTheTerminalAndTheJson) {
    // Every byte value a reply line can hold (all but CR, LF and NUL), and a terminal attack.
    std::string everyByte = "550 ";
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n')
            everyByte += static_cast<char>(b);
    const std::string attack = "550 \x1b]0;PWNED\x07\x1b[2J\xff";
    struct Case {
        std::string reply;
        std::string shown; // the start of what the error becomes
    };
    const Case cases[] = {
        {attack, "550 \\x1B]0;PWNED\\x07\\x1B[2J\xEF\xBF\xBD"},
        {everyByte, "550 \\x01\\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", FILE_SIZE);
        server.SetReply("RETR", c.reply);
        const CliRun json = runCli({"--json", server.Url("/pub/f.bin")});
        const CliRun text = runCli({server.Url("/pub/f.bin")});
        for (const CliRun* run : {&json, &text}) {
            EXPECT_EQ(run->status, 4) << run->output;
            // A terminal takes nothing from it but line ends (and the carriage return of the
            // progress line on a terminal, which these runs are not on).
            for (const unsigned char ch : run->output)
                EXPECT_TRUE(ch >= 0x20 || ch == '\n') << "byte " << int(ch);
            EXPECT_EQ(run->output.find("\xC2\x9B"), std::string::npos); // an 8-bit CSI
        }
        EXPECT_NE(text.err.find(c.shown), std::string::npos) << text.err;
        const Json j = report(json);
        if (j.is_null())
            continue;
        for (const auto& seg : j["segment_details"]) {
            const std::string error = seg["error"].get<std::string>();
            EXPECT_EQ(error.rfind(c.shown, 0), 0u) << error;
            EXPECT_LE(error.size(), 400u) << error;
        }
    }
}

// The password of the URL as typed reaches no output, whatever the splitter makes of the URL:
// not the text, the JSON, the CSV, the metrics file, stderr, nor a cause in which the server
// echoes the URL.
TEST(CliReport, NoOutputCarriesThePasswordOfTheUrl) {
    HttpScriptServer http(HttpScriptServer::File(300000));
    std::string httpWithPassword = http.Url("/f.bin");
    httpWithPassword.insert(7, "bob:HttpSecret42@");
    FtpScriptServer echoes;
    echoes.AddFile("/pub/f.bin", 300000);
    echoes.SetReply("PASS", "530 Login incorrect: " + echoes.Url("/", "alice:Echo/Secret7"));
    struct Case {
        std::string url;
        std::string masked;
        std::string password;
        int status;
    };
    const Case cases[] = {
        {httpWithPassword, "http://bob:****@" + http.Url("/f.bin").substr(7), "HttpSecret42", 0},
        {echoes.Url("/pub/f.bin", "alice:EchoSecret7"), echoes.Url("/pub/f.bin", "alice:****"),
         "Secret7", 1},
        // Forms the splitter refuses.
        {"ftp://alice:Se/cret99@127.0.0.1/pub/f.bin", "ftp://alice:****@127.0.0.1/pub/f.bin",
         "cret99", 1},
        {"ftp://alice:Se#cret99@127.0.0.1/pub/f.bin", "ftp://alice:****@127.0.0.1/pub/f.bin",
         "cret99", 1},
        {"http://bob:Pa?ss77@127.0.0.1/f.bin", "http://bob:****@127.0.0.1/f.bin", "ss77", 1},
        {"http:bob:Hidden88@127.0.0.1/f.bin", "http:bob:****@127.0.0.1/f.bin", "Hidden88", 1},
    };
    const ScratchDir folder("veltrano-cli");
    const std::string metrics = folder.Dir() + "/v.prom";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const CliRun json = runCli({"--json", "--metrics-file", metrics, c.url});
        const CliRun csv = runCli({"--csv", c.url});
        const CliRun text = runCli({c.url});
        for (const CliRun* run : {&json, &csv, &text}) {
            EXPECT_EQ(run->status, c.status) << run->output;
            EXPECT_EQ(run->output.find(c.password), std::string::npos) << run->output;
        }
        const std::string written = ReadFile(metrics);
        EXPECT_EQ(written.find(c.password), std::string::npos) << written;
        EXPECT_NE(written.find("{url=\"" + c.masked + "\"}"), std::string::npos) << written;
        EXPECT_EQ(ReportJson(json)["url"], c.masked);
        EXPECT_NE(csv.out.find("Z," + c.masked + ","), std::string::npos) << csv.out;
    }
    // The server's echo stays, without the password.
    const CliRun echoed = runCli({echoes.Url("/pub/f.bin", "alice:EchoSecret7")});
    EXPECT_NE(echoed.err.find("veltrano-cli: the log-on was refused: 530 Login incorrect: " +
                              echoes.Url("/", "alice:****") + " (Connection refused)\n"),
              std::string::npos)
        << echoed.err;
}

// A file at /f.bin; answers without a size at /nolength, /huge (a length no file has) and
// /endless-header (a header line that never ends); 404 elsewhere.
bool refusingServer(const HttpRequest& r, Socket& s, LoopbackServer& srv) {
    if (r.target == "/f.bin")
        return HttpScriptServer::File(FILE_SIZE)(r, s, srv);
    if (r.target == "/nolength")
        return HttpScriptServer::SendResponse(s, "200 OK", {}, "", false);
    if (r.target == "/huge")
        return HttpScriptServer::SendResponse(
            s, "200 OK", {"Content-Length: 99999999999999999999999"}, "", false);
    if (r.target == "/endless-header") {
        s.Send("HTTP/1.1 200 OK\r\nX-Endless: ");
        while (!srv.Stopping() && s.Send(std::string(65536, 'a'))) {
        }
        return false;
    }
    return HttpScriptServer::SendResponse(s, "404 Not Found", {}, "");
}

// A proxy that answers every request, CONNECT included, with this refusal.
HttpScriptServer::Script refusingProxy(const char* answer) {
    return [answer](const HttpRequest&, Socket& s, LoopbackServer&) {
        return HttpScriptServer::SendResponse(s, answer, {"Proxy-Authenticate: Basic realm=\"t\""},
                                              "refused");
    };
}

// A test the CLI refuses, and what it reports: its exit status, the probe's answer and the
// cause, in the JSON and on the line after the message.
struct RefusalCase {
    std::string url;
    std::vector<std::string> env;
    int status;
    std::optional<std::string> probeStatus;
    std::optional<std::string> cause;
};

void expectRefusal(const RefusalCase& c) {
    SCOPED_TRACE(c.url + (c.env.empty() ? "" : " with " + c.env[0]));
    const CliRun run = runCli({"--json", c.url}, {}, c.env);
    EXPECT_EQ(run.status, c.status) << run.output;
    const Json j = report(run);
    if (j.is_null())
        return;
    EXPECT_EQ(j["probe_status"].is_null(), !c.probeStatus) << run.out;
    if (c.probeStatus && j["probe_status"].is_string())
        EXPECT_EQ(j["probe_status"], *c.probeStatus);
    EXPECT_EQ(j["cause"].is_null(), !c.cause) << run.out;
    if (c.cause && j["cause"].is_string())
        EXPECT_EQ(j["cause"], *c.cause);
    if (!c.cause)
        return;
    // Text mode: the first line leads with the cause, the window's message after it.
    const CliRun text = runCli({c.url}, {}, c.env);
    EXPECT_EQ(text.status, c.status);
    const bool fNoSize = c.probeStatus.has_value(); // the server answered, without a size
    const char* message = fNoSize ? "No Content-Length is returned from the server, test skipped"
                                  : "Connection refused";
    EXPECT_EQ(text.err.rfind("veltrano-cli: " + *c.cause + " (" + message + ")\n", 0), 0u)
        << text.err;
}

// The probe's answer and the cause of a refusal, in the JSON and on the first line.
TEST(CliReport, ProbeStatusAndCauseOfEveryRefusal) {
    HttpScriptServer http(refusingServer);
    FtpScriptServer ftp;
    ftp.AddFile("/pub/f.bin", FILE_SIZE);
    ftp.SetReply("LIST /pub/missing.bin", "550 No such file");
    const int nClosed = FreeLoopbackPort();
    const std::string closed = "127.0.0.1:" + std::to_string(nClosed);
    const int nProxy = FreeLoopbackPort();
    // Proxies that refuse the tunnel to an https server: the cause names the proxy.
    HttpScriptServer forbidding(refusingProxy("403 Forbidden"));
    HttpScriptServer asking(refusingProxy("407 Proxy Authentication Required"));
    const std::string https = "https://127.0.0.1:" + std::to_string(http.Port()) + "/f.bin";
    const auto tunnelRefused = [&](const HttpScriptServer& proxy, const std::string& answer) {
        return "the proxy 127.0.0.1:" + std::to_string(proxy.Port()) +
               " refused the tunnel to 127.0.0.1:" + std::to_string(http.Port()) + ": " + answer;
    };
    const RefusalCase cases[] = {
        {http.Url("/f.bin"), {}, 0, "200 OK", std::nullopt},
        {http.Url("/missing"), {}, 1, "404 Not Found", "HTTP 404 Not Found"},
        {http.Url("/nolength"), {}, 1, "200 OK", "no Content-Length"},
        // No file is that large: no size at all, rather than "unknown" taken for one.
        {http.Url("/huge"),
         {},
         1,
         "200 OK",
         "the Content-Length 99999999999999999999999 is too large (2^64 - 1 or more)"},
        {http.Url("/endless-header"),
         {},
         1,
         std::nullopt,
         "the server's answer could not be read: A header line is over the limit of 100 KiB"},
        {"http://" + closed + "/f.bin", {}, 1, std::nullopt, "connection refused by " + closed},
        {http.Url("/f.bin"),
         {"http_proxy=http://127.0.0.1:" + std::to_string(nProxy), "no_proxy="},
         1,
         std::nullopt,
         "the proxy 127.0.0.1:" + std::to_string(nProxy) + " refused the connection"},
        {https,
         {"https_proxy=http://127.0.0.1:" + std::to_string(forbidding.Port()), "no_proxy="},
         1,
         std::nullopt,
         tunnelRefused(forbidding, "HTTP 403")},
        {https,
         {"https_proxy=http://127.0.0.1:" + std::to_string(asking.Port()), "no_proxy="},
         1,
         std::nullopt,
         tunnelRefused(asking, "HTTP 407 (it asks for a user name and password)")},
        {"ftp://" + closed + "/pub/f.bin", {}, 1, std::nullopt, "connection refused by " + closed},
        {ftp.Url("/pub/missing.bin"),
         {},
         1,
         "550 No such file",
         "the server does not list /pub/missing.bin"},
    };
    for (const RefusalCase& c : cases)
        expectRefusal(c);
}

// A server that limits sessions answers some of the segments' log-ons with 421 at once and
// greets others never. The test ends at once with the server's reply as its cause, a warning
// suggests as many connections as logged on, and the intervals add up to what the segments
// launched before the refusal counted.
TEST(CliReport, AServerThatLimitsSessionsEndsAtOnceAndSaysHowManyConnectionsToUse) {
    FtpScriptServer server;
    server.AddFile("/pub/f.bin", FILE_SIZE);
    server.SetMaxLogons(4, 3); // the probe and three segments; three more never greeted
    const auto begin = std::chrono::steady_clock::now();
    const CliRun run = runCli({"--json", server.Url("/pub/f.bin")});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(run.status, 1) << run.output;
    const Json j = report(run);
    ASSERT_TRUE(j.is_object());
    ASSERT_TRUE(j["cause"].is_string()) << run.out;
    EXPECT_NE(j["cause"].get<std::string>().find(
                  ": 421 There are too many connected users, please try later."),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(hasWarning(j, "it limits sessions; try --connections=")) << run.out;
    std::uint64_t nIntervalBytes = 0;
    for (const Json& interval : j["intervals"])
        nIntervalBytes += interval["bytes"].get<std::uint64_t>();
    EXPECT_EQ(nIntervalBytes, j["bytes"].get<std::uint64_t>()) << run.out;
}

// A file of 4 GiB or more is tested as its first 4 GiB - 2 bytes, and the report says so.
TEST(CliReport, AFileOf4GiBOrMoreSaysWhatTheTestMeasures) {
    constexpr std::uint64_t BIG = 5ull << 30;
    HttpScriptServer server([](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        if (r.method == "HEAD")
            return HttpScriptServer::File(BIG)(r, s, srv);
        srv.Stall(60s); // ends when the server stops
        return false;
    });
    const CliRun run = runCli({"--json", "--timeout", "0.5", server.Url("/big.bin")});
    EXPECT_EQ(run.status, 3) << run.output;
    const Json j = report(run);
    ASSERT_FALSE(j.is_null());
    EXPECT_EQ(j["size"], 4294967294u);
    EXPECT_EQ(j["file_size"], BIG);
    EXPECT_TRUE(hasWarning(j, "the file is 5368709120 bytes: the test measures its first "
                              "4294967294 bytes"))
        << run.out;
    expectWarningsOnStderr(j, run);
}

} // namespace
