#pragma once
// The FTP client's conversation layer: sockets whose every wait ends at a deadline or at an
// abort raised from another thread, and the control connection that sends one command and
// reads one complete reply. Used by FtpConnection.cpp only.
#include "platform/inet/AbortSignal.h"
#include "platform/inet/FtpConnection.h"
#include "platform/inet/FtpText.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>

// Longest reply line the client accepts, in bytes without CR LF. A server past it, or past
// FTP_MAX_REPLY_LINES in one reply, gets INET_ERROR_BAD_RESPONSE, so memory stays bounded
// against a line or a reply that never ends.
inline constexpr size_t FTP_MAX_REPLY_LINE = 8192;

// A local address that a socket is bound to before it connects.
struct LocalEnd {
    sockaddr_storage addr{};
    socklen_t nLength = 0;
};

// A non-blocking TCP socket. Every operation waits at most until its limit and returns at
// once, throwing INET_ERROR_OPERATION_CANCELLED, when one of its abort signals (any may be
// null) is raised (also when it was raised before the call). One thread uses it at a time.
class FtpSocket {
public:
    explicit FtpSocket(const AbortSignal* pAbort1, const AbortSignal* pAbort2 = nullptr,
                       const AbortSignal* pAbort3 = nullptr)
        : m_aborts{pAbort1, pAbort2, pAbort3} {}
    ~FtpSocket() { Close(); }
    FtpSocket(const FtpSocket&) = delete;
    FtpSocket& operator=(const FtpSocket&) = delete;

    // Connects to the address within timeout, from the local address pLocal when given (its
    // port 0: any). Throws CInternetException.
    void Connect(const sockaddr* pAddr, socklen_t nLen, std::chrono::milliseconds timeout,
                 const LocalEnd* pLocal = nullptr);
    // Takes over an already connected socket (made non-blocking here), closing any before.
    void Adopt(int fd);
    // Sends all of data within timeout. Throws CInternetException.
    void SendAll(std::string_view data, std::chrono::milliseconds timeout);
    // Receives up to nCount bytes; waits at most idle for the first one. Returns 0 when the
    // peer has closed. Throws CInternetException on an error, a timeout or an abort. With
    // fDrop the socket drops the bytes instead (MSG_TRUNC): none is copied to pBuffer, which
    // must still be nCount bytes of the caller's memory.
    size_t Receive(void* pBuffer, size_t nCount, std::chrono::milliseconds idle,
                   bool fDrop = false);

    // An abort signal (may be null: none) that ends waits only: raised, a wait for the socket
    // throws INET_ERROR_OPERATION_CANCELLED, but an operation the socket can do at once (a
    // receive of bytes already there) still does it.
    void SetWaitAbort(const AbortSignal* pAbort) { m_pWaitAbort = pAbort; }

    // No wait goes past deadline, when set, whatever its own limit.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
        m_deadline = deadline;
    }

    // Throws INET_ERROR_OPERATION_CANCELLED when an abort signal is raised.
    void ThrowIfAborted() const;
    bool IsOpen() const { return m_fd >= 0; }
    void Close() noexcept;

private:
    // Waits until the socket is ready for events; throws on timeout or abort.
    void wait(short events, std::chrono::milliseconds timeout) const;

    int m_fd = -1;
    std::array<const AbortSignal*, 3> m_aborts;
    const AbortSignal* m_pWaitAbort = nullptr;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

// The control connection: sends commands and reads replies, each within the reply limit.
// One thread uses it at a time; the abort signal may be raised from any thread.
class FtpControl {
public:
    // Every wait ends when pAbort or pSessionAbort (may be null) is raised.
    FtpControl(const AbortSignal* pAbort, const AbortSignal* pSessionAbort,
               const FtpTimeouts& timeouts)
        : m_socket(pAbort, pSessionAbort), m_timeouts(timeouts) {
        m_socket.SetDeadline(timeouts.deadline);
    }

    // From here on no wait has a deadline beyond its own limit.
    void EndDeadline() {
        m_timeouts.deadline.reset();
        m_socket.SetDeadline(std::nullopt);
    }

    // The address family to resolve the server in, and the interface (a name or a local
    // address; empty: any) every connection of this control goes out from. Before Connect.
    void SetNetwork(IpFamily eFamily, std::string strInterface) {
        m_eFamily = eFamily;
        m_strInterface = std::move(strInterface);
    }

    // Resolves the server, connects within the connect limit and remembers the peer's
    // address for the data connections (and the local address they go out from, when an
    // interface was set). Reads nothing. Throws CInternetException.
    void Connect(const std::string& strServer, INTERNET_PORT nPort);

    // The local address the data connections are bound to; null: any.
    const LocalEnd* Local() const { return m_strInterface.empty() ? nullptr : &m_local; }

    // Sends one command line (CR LF added). A command holding CR, LF or NUL is refused
    // before anything is sent. Throws CInternetException.
    void Send(const std::string& strCommand);

    // Reads one complete reply (all lines of a multi-line reply) within the reply limit: reads
    // lines and feeds them to an FtpReply until it ends. Throws INET_ERROR_BAD_RESPONSE for
    // text that is not a reply or breaks the line limits.
    FtpReply ReadReply();

    // The last line of the last complete reply read ("226 Transfer complete"), or empty.
    const std::string& LastReply() const { return m_strLastReply; }

    // Talks over an already connected socket instead of connecting (tests, fuzzing).
    void Adopt(int fd) { m_socket.Adopt(fd); }

    // Every wait (not a read of what has already arrived) also ends when pAbort (may be null:
    // none) is raised, until this is called again.
    void WatchAbort(const AbortSignal* pAbort) { m_socket.SetWaitAbort(pAbort); }

    // Send, then ReadReply.
    FtpReply Exchange(const std::string& strCommand) {
        Send(strCommand);
        return ReadReply();
    }

    // The server's address, as connected to; the port is the control port.
    const sockaddr_storage& Peer() const { return m_peer; }
    socklen_t PeerLength() const { return m_nPeerLength; }
    // The peer's address as text, without the port ("127.0.0.1", "::1").
    std::string PeerAddress() const;
    const FtpTimeouts& Timeouts() const { return m_timeouts; }
    void ThrowIfAborted() const { m_socket.ThrowIfAborted(); }
    bool IsOpen() const { return m_socket.IsOpen(); }
    void Close() noexcept { m_socket.Close(); }

private:
    // Reads one line (without CR LF) before the deadline.
    std::string readLine(std::chrono::steady_clock::time_point deadline);

    FtpSocket m_socket;
    FtpTimeouts m_timeouts;
    sockaddr_storage m_peer{};
    socklen_t m_nPeerLength = 0;
    IpFamily m_eFamily = IpFamily::ANY;
    std::string m_strInterface;
    LocalEnd m_local;      // the interface's address of the peer's family
    std::string m_pending; // bytes received past the last line read
    std::string m_strLastReply;
};
