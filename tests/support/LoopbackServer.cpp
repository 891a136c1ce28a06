#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {
// Waits for fd to become readable; false on timeout.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // poll also reports a hangup or socket error here, so the recv that follows gets to return the
    // 0 or -1.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

constexpr ssize_t TIMED_OUT = -2;

// Receives what has arrived by the deadline: the byte count, 0 at the peer's end, -1 on an
// error, TIMED_OUT when nothing came in time.
ssize_t receiveBefore(int fd, std::chrono::steady_clock::time_point deadline, char* buf,
                      size_t size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than 1 ms left truncates to 0 and counts as timed out. A negative count must not reach
    // poll, which would wait forever.
    if (left.count() <= 0 || !waitReadable(fd, left))
        return TIMED_OUT;
    return ::recv(fd, buf, size, 0);
}
} // namespace

Socket::~Socket() {
    Close();
}

bool Socket::Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // With MSG_NOSIGNAL a vanished peer gives EPIPE instead of a SIGPIPE that would end the
        // test process. send may take only part of the data, hence the loop.
        const ssize_t n = ::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool Socket::ReadUntil(const std::string& terminator, std::string& text,
                       std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks before receiving, as an earlier read may have left a whole match, and searches all
        // of m_pending, so a terminator split over two receives is found. With "\r\n\r\n" and
        // "A\r\n\r\nB", at is 1, text gets 5 bytes and "B" stays.
        const size_t at = m_pending.find(terminator);
        if (at != std::string::npos) {
            text = m_pending.substr(0, at + terminator.size());
            m_pending.erase(0, at + terminator.size());
            return true;
        }
        char buf[4096];
        const ssize_t n = receiveBefore(m_fd, deadline, buf, sizeof buf);
        // On failure text is unchanged and the partial data stays in m_pending.
        if (n <= 0)
            return false;
        m_pending.append(buf, static_cast<size_t>(n));
    }
}

bool Socket::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    if (!ReadUntil("\n", line, timeout))
        return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

bool Socket::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        char buf[4096];
        const ssize_t n = receiveBefore(m_fd, deadline, buf, sizeof buf);
        if (n == TIMED_OUT)
            return false;
        // Data is discarded; an error such as a reset counts as closed too.
        if (n <= 0)
            return true;
    }
}

void Socket::Close(bool fReset) {
    if (m_fd < 0)
        return;
    if (fReset) {
        // An abortive close drops what the socket has not sent yet: wait (a while at most)
        // until every byte sent before it has reached the peer, as the reset's callers expect.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int unsent = 0;
        while (::ioctl(m_fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Lingering for 0 seconds makes close send a reset instead of the normal end of stream.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(m_fd);
    m_fd = -1;
}

LoopbackServer::LoopbackServer(Handler handler, int nPort) : m_handler(std::move(handler)) {
    m_listenFd = ListenOnLoopback(nPort, 64, &m_nPort);
    if (m_listenFd < 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(nPort));
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    Stop();
}

void LoopbackServer::acceptLoop() {
    while (!m_fStopping) {
        if (!waitReadable(m_listenFd, 50ms))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int nIndex = m_nAccepted++;
        std::lock_guard lock(m_lock);
        // Checked again under the lock: a connection accepted while Stop begins is closed, not
        // handled.
        if (m_fStopping) {
            ::close(fd);
            break;
        }
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd, nIndex] {
            Socket socket(fd, nIndex);
            // An exception leaving the thread's function would terminate the whole process.
            try {
                m_handler(socket, *this);
            } catch (...) {
            }
            {
                // Delisted before the Close below: a closed descriptor's number can be reused, and
                // Stop would then shut down an unrelated socket.
                std::lock_guard inner(m_lock);
                std::erase(m_fds, fd);
            }
            socket.Close();
        });
    }
}

bool LoopbackServer::Stall(std::chrono::milliseconds d) const {
    const auto deadline = std::chrono::steady_clock::now() + d;
    // Slices of at most 5 ms, the last one cut to the deadline: a stall lasts d, not up to
    // 5 ms more.
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        if (m_fStopping)
            return false;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(5ms, deadline - now));
    }
    return true;
}

void LoopbackServer::Stop() {
    if (m_fStopping.exchange(true))
        return;
    // Joined first, so that no connection is added after the lists are read below.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_lock);
        // Wakes handlers blocked on their sockets; closing stays with their own threads.
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        // Joined outside the lock, because a finishing handler needs m_lock to delist its
        // descriptor.
        threads.swap(m_threads);
    }
    for (auto& t : threads)
        t.join();
    ::close(m_listenFd);
}

sockaddr_in LoopbackAddress(int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    return addr;
}

int ListenOnLoopback(int nPort, int backlog, int* pPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = LoopbackAddress(nPort);
    socklen_t len = sizeof addr;
    // getsockname overwrites addr with the bound address, so a request for port 0 yields the port
    // the kernel chose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (pPort != nullptr)
        *pPort = ntohs(addr.sin_port);
    return fd;
}

int FreeLoopbackPort() {
    int nPort = 0;
    const int fd = ListenOnLoopback(0, 1, &nPort);
    // Closed so that the caller can bind the port; nothing reserves it meanwhile. The result is 0
    // if listening failed.
    if (fd >= 0)
        ::close(fd);
    return nPort;
}

long ProcessStatus(const char* field) {
    const std::string prefix = std::string(field) + ":";
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix must start the line and includes the colon, so a longer field name can't match.
    // stol skips the blanks and stops at a unit: "VmRSS:   1234 kB" gives 1234.
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

} // namespace testsupport
