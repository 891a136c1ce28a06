/*
 * Runs a server program as a child process and polls its loopback port to learn when it is ready.
 * Start first stops any earlier run, then spawns and waits; a run that never becomes ready is
 * stopped before Start returns false. m_pid is above 0 only while there is a run to stop, and
 * m_fExited records that its leader has been reaped.
 */
#include "ServerProcess.h"

#include "Deadline.h"
#include "LoopbackServer.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

bool AcceptsOnLoopback(int nPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in addr = LoopbackAddress(nPort);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

namespace {
// Whether some process's parent is pid (its /proc/N/stat's fourth field).
bool hasChild(pid_t pid) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Entries that are not processes, and processes that end during the scan, give no line
        // here.
        if (!std::getline(stat, text))
            continue;
        // "N (comm) S PPID ...": the name may hold spaces and parentheses; the last ')' ends it.
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        // From "12 (a) b) S 7 1" this leaves " S 7 1", so state reads "S" and ppid 7.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == pid)
            return true;
    }
    return false;
}
} // namespace

bool ServerProcess::WaitForNoSessions(std::chrono::milliseconds timeout) const {
    return m_pid > 0 && WaitFor([&] { return !hasChild(m_pid); }, timeout);
}

bool ServerProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath,
                          int nPort, std::chrono::milliseconds timeout) {
    Stop();
    m_fExited = false;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in order: descriptor 1 must already be the output file when 2 is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own PID, which lets Stop signal -m_pid.
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawn(&m_pid, args[0], &actions, &attr, args.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (m_pid <= 0)
        return false;
    // An early exit ends the wait at once. The second exited() rejects a port answered by some
    // other program after this one has ended.
    const bool fReady =
        WaitFor([&] { return exited() || AcceptsOnLoopback(nPort); }, timeout) && !exited();
    if (!fReady)
        Stop();
    return fReady;
}

bool ServerProcess::exited() {
    // waitpid reports an ended child only once, so the result is kept for later calls.
    if (!m_fExited)
        m_fExited = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
    return m_fExited;
}

void ServerProcess::Stop() {
    if (m_pid <= 0)
        return;
    // The group is the one the process was started in; its forks (worker and session
    // processes) share it, and it is signalled also when the leader has gone already.
    ::kill(-m_pid, SIGTERM);
    WaitFor([&] { return exited(); }, 5s);
    if (!exited()) {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A second Stop, such as the destructor's, then returns without signalling a PID that may have
    // been reused.
    m_pid = -1;
}

} // namespace testsupport
