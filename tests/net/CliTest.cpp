// veltrano-cli as a user runs it: its messages, exit codes and report of what each connection
// did against scripted servers and nginx over TLS, and Ctrl-C or --timeout ending it at once
// also while the size probe (or its TLS handshake) is stalled.
#include "FtpScriptServer.h"
#include "HttpScriptServer.h"
#include "TlsSite.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

extern char** environ;

namespace {

struct CliRun {
    int status = -1; // exit code, or 128 + signal
    std::string output;
};

// Runs the CLI with args and this process's environment, less the CA bundle variables and
// plus env ("NAME=value"); sends SIGINT after interruptAfter when given. Bounded: a CLI that
// does not end within 20 s is killed and reported as 137.
CliRun runCli(const std::vector<std::string>& args, std::chrono::milliseconds interruptAfter = {},
              const std::vector<std::string>& env = {}) {
    // Everything the child needs is made before the fork: the servers' threads run on, and
    // the child may only call what is safe between fork and exec.
    std::vector<char*> argv{const_cast<char*>(VELTRANO_CLI)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "CURL_CA_BUNDLE=", 15) != 0 &&
            std::strncmp(*e, "SSL_CERT_FILE=", 14) != 0)
            envp.push_back(*e);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::execve(VELTRANO_CLI, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    CliRun run;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
            run.output.append(buf, static_cast<size_t>(n));
    });
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    int wstatus = 0;
    for (;;) {
        if (::waitpid(pid, &wstatus, WNOHANG) == pid)
            break;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (interruptAfter.count() > 0 && !interrupted && elapsed >= interruptAfter) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        if (elapsed > 20s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    reader.join();
    ::close(pipeFds[0]);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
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
        {{good}, {}, 1, {"Connection refused\ncause: certificate is not trusted (unknown issuer)"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::EXPIRED, "/10MiB.bin")},
         {},
         1,
         {"Connection refused\ncause: certificate has expired\n"}},
        {{"--json", "--cacert", ca, site.HttpsUrl(TlsSite::EXPIRED, "/10MiB.bin")},
         {},
         1,
         {"\"error\":\"Connection refused\",\"cause\":\"certificate has expired\""}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::OTHER_NAME, "/10MiB.bin")},
         {},
         1,
         {"cause: the certificate is for other.example, not 127.0.0.1\n"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::SELF_SIGNED, "/10MiB.bin")},
         {},
         1,
         {"cause: certificate is not trusted (self-signed)\n"}},
        {{"--cacert", ca, site.HttpsUrl(TlsSite::GOOD, "/to-http")},
         {},
         1,
         {"cause: a redirect from https to http was refused\n"}},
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

// How often needle occurs in text.
int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// An HTTP server whose answers to ranged GETs carry the whole length but end halfway: closed
// cleanly, or reset.
HttpScriptServer::Script halfThen(bool fReset) {
    return [fReset](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method != "GET" || !r.Range(first, last))
            return HttpScriptServer::File(300000)(r, s, srv);
        const std::uint64_t count = last - first + 1;
        s.Send("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(count) +
               "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
               "/300000\r\n\r\n");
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
          {"\"offset\":299997,\"length\":3,\"counted\":3,", 1},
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
            EXPECT_EQ(occurrences(run.output, text), count) << text << "\n" << run.output;
    }
    // The segments log on at once and any two of them get in; those before the first refused
    // one were launched and are reported.
    const CliRun run = runCli({"--json", threeLogons.Url("/pub/f.bin")});
    EXPECT_LE(occurrences(run.output, "\"offset\":"), 2) << run.output;
}

// The figures count from the probe's end: a probe that takes a second changes neither the
// figure nor the first tick, and probe_seconds still shows it.
TEST(Cli, FiguresCountFromTheProbesEnd) {
    constexpr std::uint64_t SIZE = 3000000;
    HttpScriptServer server([](const HttpRequest& r, Socket& socket, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.method == "HEAD")
            srv.Stall(1s);
        if (r.method != "GET" || !r.Range(first, last))
            return HttpScriptServer::File(SIZE)(r, socket, srv);
        const std::uint64_t count = last - first + 1;
        if (!socket.Send(
                "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(count) +
                "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                "/" + std::to_string(SIZE) + "\r\n\r\n"))
            return false;
        // Each segment in ten pieces 70 ms apart: the test lasts about 0.7 s after the probe.
        for (std::uint64_t sent = 0, step = count / 10 + 1; sent < count; sent += step) {
            srv.Stall(70ms);
            if (!HttpScriptServer::SendPattern(socket, first + sent, std::min(step, count - sent),
                                               srv))
                return false;
        }
        return true;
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

    // One progress line per tick on a pipe: the first one 0.3 s after the probe, not 1.3 s.
    const CliRun text = runCli({server.Url("/paced.bin")});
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
        EXPECT_NE(text.output.find("149995 of 300000 bytes arrived"), std::string::npos)
            << text.output;
        EXPECT_NE(text.output.find("10 of 10 connections broke off"), std::string::npos)
            << text.output;
        const CliRun json = runCli({"--json", server.Url("/f.bin")});
        EXPECT_EQ(json.status, 4) << json.output;
        EXPECT_EQ(occurrences(json.output, "\"completed\":false"), 1) << json.output;
        // The data ended halfway: "short" (or "error" where a read failed outright).
        EXPECT_EQ(occurrences(json.output, "\"ended\":\"short\"") +
                      occurrences(json.output, "\"ended\":\"error\""),
                  10)
            << json.output;
        EXPECT_EQ(occurrences(json.output, "\"bytes\":149995,"), 1) << json.output;
    }
}

} // namespace
