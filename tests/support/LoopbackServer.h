#pragma once
// A TCP server on 127.0.0.1 for tests: listens on a free port, runs a handler for every
// connection it accepts on a thread of its own, and stops (closing every socket and joining
// every thread) when destroyed. Handlers talk through the Socket helper, whose every wait has
// a deadline, so a test never hangs on a client that misbehaves.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// One accepted (or connected) socket. Not thread-safe; owned by one handler.
class Socket {
public:
    // nAcceptIndex: where the server accepted it among its connections, from 0 (-1: unknown).
    explicit Socket(int fd, int nAcceptIndex = -1) : m_fd(fd), m_nAcceptIndex(nAcceptIndex) {}
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept : m_fd(other.m_fd), m_nAcceptIndex(other.m_nAcceptIndex) {
        other.m_fd = -1;
    }

    int Fd() const { return m_fd; }
    // The order of its accept among the server's connections (handlers start in any order).
    int AcceptIndex() const { return m_nAcceptIndex; }
    // Sends all of data; false when the peer is gone.
    bool Send(const std::string& data);
    // Reads one line ending in LF (returned without CR LF); false on end, error or timeout.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout = 5000ms);
    // Reads until the text ends with terminator (e.g. "\r\n\r\n"); false on end or timeout.
    bool ReadUntil(const std::string& terminator, std::string& text,
                   std::chrono::milliseconds timeout = 5000ms);
    // True when the peer closed (or reset) within timeout.
    bool WaitForClose(std::chrono::milliseconds timeout);
    // Closes now; with fReset an RST is sent instead of a FIN, once the bytes sent before it
    // have reached the peer (at most 2 s later).
    void Close(bool fReset = false);

private:
    int m_fd;
    int m_nAcceptIndex = -1;
    std::string m_pending; // bytes read past the last line
};

class LoopbackServer {
public:
    using Handler = std::function<void(Socket&, LoopbackServer&)>;

    // Listens on 127.0.0.1 at a free port (or nPort when given). Handler runs per connection.
    explicit LoopbackServer(Handler handler, int nPort = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_nPort; }
    // Connections accepted so far.
    int Accepted() const { return m_nAccepted.load(); }
    // True once Stop was called or the server is being destroyed: handlers that stall should
    // poll it (or use Socket waits, which end when the server stops).
    bool Stopping() const { return m_fStopping.load(); }
    // Sleeps up to d, returning early (false) when the server stops.
    bool Stall(std::chrono::milliseconds d) const;

    void Stop();

private:
    void acceptLoop();

    Handler m_handler;
    int m_listenFd = -1;
    int m_nPort = 0;
    std::atomic<bool> m_fStopping{false};
    std::atomic<int> m_nAccepted{0};
    mutable std::mutex m_lock; // guards m_threads, m_fds
    std::vector<std::thread> m_threads;
    std::vector<int> m_fds; // accepted sockets, shut down on Stop
    std::thread m_acceptThread;
};

// The address 127.0.0.1:nPort.
sockaddr_in LoopbackAddress(int nPort);

// A TCP socket (close-on-exec) listening on 127.0.0.1:nPort, or on a free port the system picks
// when nPort is 0, with room for backlog connections not yet accepted; its port goes to *pPort
// when given. -1 when no such socket can be had. The caller closes it.
int ListenOnLoopback(int nPort = 0, int backlog = 64, int* pPort = nullptr);

// A TCP port on 127.0.0.1 that nothing listens on right now: connecting to it is refused.
int FreeLoopbackPort();

// A field of this process's /proc/self/status as a number ("VmRSS" in KiB, "Threads"); -1 when
// the field is not there.
long ProcessStatus(const char* field);

// This process's resident memory in KiB (VmRSS), to show that a reader stays bounded.
inline long ResidentKiB() {
    return ProcessStatus("VmRSS");
}

} // namespace testsupport
