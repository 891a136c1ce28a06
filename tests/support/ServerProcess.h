#pragma once
// A server program run for one test: started in a process group of its own with its output in
// a file, ready once it accepts connections on its loopback port, and stopped by its PID (the
// whole group, so that the processes it forked go too) when the object goes.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

class ServerProcess {
public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Runs argv (argv[0] a path) with stdout and stderr appended to outputPath. True once
    // 127.0.0.1:nPort accepts a connection within timeout; false, with the process stopped,
    // when it could not be run, ended first, or the time ran out.
    bool Start(const std::vector<std::string>& argv, const std::string& outputPath, int nPort,
               std::chrono::milliseconds timeout = 10s);

    // Waits, timeout at most, until the process it started has no child process: for a server
    // that forks one per session (vsftpd), the session that Start's readiness check opened has
    // ended then, and no longer counts against a limit of sessions. True when it has none.
    bool WaitForNoSessions(std::chrono::milliseconds timeout = 5s) const;

    // SIGTERM to the process group; SIGKILL to it when the process it started has not ended
    // after 5 s. Reaps that process. Idempotent.
    void Stop();

private:
    bool exited();

    pid_t m_pid = -1;
    bool m_fExited = false;
};

// True when something accepts a TCP connection on 127.0.0.1:nPort.
bool AcceptsOnLoopback(int nPort);

} // namespace testsupport
