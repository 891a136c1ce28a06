#include "CliRun.h"

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

using namespace std::chrono_literals;

namespace {

// The environment of the child: the variables given replace the test's own of the same name.
// The machine's CA bundle variables are left out: a test that wants one names it, and the
// others see the defaults.
std::vector<std::string> childEnvironment(const std::vector<std::string>& env) {
    std::vector<std::string> envText = env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool fReplaced = false;
        for (const std::string& given : env)
            fReplaced = fReplaced || given.compare(0, name.size(), name) == 0;
        const bool fCaBundle = name == "CURL_CA_BUNDLE=" || name == "SSL_CERT_FILE=";
        if (!fReplaced && !fCaBundle)
            envText.push_back(entry);
    }
    return envText;
}

// Waits for the child to end and returns its wait status: SIGINT once interruptAfter has passed
// (when not 0), SIGKILL after 20 s.
int waitForChild(pid_t pid, std::chrono::milliseconds interruptAfter) {
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    int wstatus = 0;
    for (;;) {
        if (::waitpid(pid, &wstatus, WNOHANG) == pid)
            return wstatus;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (interruptAfter.count() > 0 && !interrupted && elapsed >= interruptAfter) {
            ::kill(pid, SIGINT);
            interrupted = true;
        }
        if (elapsed > 20s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            return wstatus;
        }
        std::this_thread::sleep_for(5ms);
    }
}

} // namespace

CliRun RunCli(const std::string& cli, const std::vector<std::string>& args,
              std::chrono::milliseconds interruptAfter, const std::vector<std::string>& env) {
    // Everything the child needs is made before the fork: the servers' threads run on, and
    // the child may only call what is safe between fork and exec.
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText = childEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int outFds[2], errFds[2];
    EXPECT_EQ(::pipe(outFds), 0);
    EXPECT_EQ(::pipe(errFds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFds[1], 1);
        ::dup2(errFds[1], 2);
        ::close(outFds[0]);
        ::close(errFds[0]);
        ::execve(cli.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFds[1]);
    ::close(errFds[1]);
    CliRun run;
    const auto drain = [](int fd, std::string& text) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<size_t>(n));
    };
    std::thread outReader(drain, outFds[0], std::ref(run.out));
    std::thread errReader(drain, errFds[0], std::ref(run.err));
    const int wstatus = waitForChild(pid, interruptAfter);
    outReader.join();
    errReader.join();
    ::close(outFds[0]);
    ::close(errFds[0]);
    run.output = run.out + run.err;
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

} // namespace testsupport
