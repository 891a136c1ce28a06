// veltrano-cli as a user runs it: its messages and exit codes against scripted servers, and
// Ctrl-C or --timeout ending it at once also while the size probe is stalled.
#include "HttpScriptServer.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct CliRun {
    int status = -1; // exit code, or 128 + signal
    std::string output;
};

// Runs the CLI with args; sends SIGINT after interruptAfter when given. Bounded: a CLI that
// does not end within 20 s is killed and reported as 137.
CliRun runCli(const std::vector<std::string>& args, std::chrono::milliseconds interruptAfter = {}) {
    // Everything the child needs is made before the fork: the servers' threads run on, and
    // the child may only call what is safe between fork and exec.
    std::vector<char*> argv{const_cast<char*>(VELTRANO_CLI)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::execv(VELTRANO_CLI, argv.data());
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
    const std::array<Case, 9> cases{{
        {{server.Url("/f.bin")}, 0, "Download completed\nThroughput: "},
        {{"--json", server.Url("/f.bin")}, 0, "\"size\":300000,\"bytes\":300000"},
        {{refused}, 1, "Connection refused"},
        {{server.Url("/missing")},
         1,
         "No Content-Length is returned from the server, test skipped"},
        {{"https://127.0.0.1/f"}, 1, "It is not an valid URL"},
        {{"http://"}, 1, "Invalid URL"},
        {{"--timeout", "0.5", server.Url("/stall")}, 3, "Timed out before the test started"},
        {{"--bogus", server.Url("/f.bin")}, 2, "unknown option --bogus"},
        {{}, 2, "no URL given"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        const CliRun run = runCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << run.output;
    }
}

TEST(Cli, CtrlCEndsItAtOnceAlsoWhileTheProbeStalls) {
    HttpScriptServer stalled([](const HttpRequest&, Socket&, LoopbackServer& srv) {
        srv.Stall(60s);
        return false;
    });
    const auto start = std::chrono::steady_clock::now();
    const CliRun run = runCli({stalled.Url("/f")}, 300ms);
    EXPECT_EQ(run.status, 130) << run.output;
    EXPECT_NE(run.output.find("Stopped"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s); // not the client's 60 s limit
}

} // namespace
