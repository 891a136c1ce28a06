/*
 * Runs the client side of an FTP control connection over a non-blocking socket. The socket methods
 * try the system call first and turn to wait() when it would block, so one poll loop there applies
 * the time limits and lets an abort signal end a blocked call. On top of them, Connect resolves
 * the name and tries its addresses, Send writes one command line, and ReadReply feeds lines from
 * readLine to an FtpReply until it ends. Bytes received beyond a line stay in m_pending for the
 * next readLine. Network failures leave as CInternetException.
 */
#include "platform/inet/FtpControl.h"

#include "platform/inet/InternetException.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t RECEIVE_CHUNK = 4096; // bytes asked for per receive on the control connection

[[noreturn]] void throwCancelled() {
    throw CInternetException(INET_ERROR_OPERATION_CANCELLED, "The operation was cancelled");
}

[[noreturn]] void throwSystem(int error, const char* pszWhat) {
    DWORD code = INET_ERROR_GENERIC;
    switch (error) {
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
        code = INET_ERROR_CANNOT_CONNECT;
        break;
    case ECONNRESET:
    case EPIPE:
        code = INET_ERROR_CONNECTION_RESET;
        break;
    case ECONNABORTED:
        code = INET_ERROR_CONNECTION_ABORTED;
        break;
    case ETIMEDOUT:
        code = INET_ERROR_TIMEOUT;
        break;
    default:
        break;
    }
    throw CInternetException(code, std::string(pszWhat) + ": " + std::strerror(error));
}

// Clamped at zero because poll() takes a negative timeout as "wait for ever". Fractions are cut
// off: 0.7 ms left gives 0.
milliseconds remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : milliseconds(0);
}

} // namespace

// m_pWaitAbort is left out here; only wait() looks at it, so raising that signal ends a blocked
// wait but not a call that can proceed at once.
void FtpSocket::ThrowIfAborted() const {
    for (const AbortSignal* pAbort : m_aborts)
        if (pAbort != nullptr && pAbort->IsRaised())
            throwCancelled();
}

void FtpSocket::Close() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Returns once the socket reports anything, errors and hang-ups included; the caller's next system
// call then finds out which. With a 30 s timeout and m_deadline 5 s away, it gives up after 5 s
// and fCut picks the message that says so.
void FtpSocket::wait(short events, milliseconds timeout) const {
    auto deadline = Clock::now() + timeout;
    const bool fCut = m_deadline && *m_deadline < deadline;
    if (fCut)
        deadline = *m_deadline;
    for (;;) {
        // A negative fd is left out by poll().
        pollfd fds[5] = {{m_fd, events, 0},
                         {-1, POLLIN, 0},
                         {-1, POLLIN, 0},
                         {-1, POLLIN, 0},
                         {m_pWaitAbort != nullptr ? m_pWaitAbort->Fd() : -1, POLLIN, 0}};
        // Slots 1 to 3 belong to m_aborts and slot 4 to m_pWaitAbort, so a longer m_aborts needs a
        // larger array and a larger count in the poll() call.
        for (size_t i = 0; i < m_aborts.size(); ++i)
            if (m_aborts[i] != nullptr)
                fds[i + 1].fd = m_aborts[i]->Fd();
        const int n = ::poll(fds, 5, static_cast<int>(remaining(deadline).count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwSystem(errno, "Waiting for the network failed");
        // The order decides ties: a signal in m_aborts wins over a ready socket, while a ready
        // socket wins over m_pWaitAbort.
        ThrowIfAborted();
        if (fds[0].revents != 0)
            return;
        if (m_pWaitAbort != nullptr && m_pWaitAbort->IsRaised())
            throwCancelled();
        // The clock is checked as well because remaining() rounds down: poll() can return 0 up to
        // a millisecond early, and the loop then goes round again until the deadline has really
        // passed.
        if (n == 0 && Clock::now() >= deadline)
            throw CInternetException(INET_ERROR_TIMEOUT,
                                     fCut ? "The time limit of the exchange ran out"
                                          : "The server did not answer in time");
    }
}

// Takes over the descriptor and closes any earlier one. Non-blocking mode is needed because a
// blocking send or recv would never reach wait(), and so would ignore limits and aborts.
void FtpSocket::Adopt(int fd) {
    Close();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_fd = fd;
}

void FtpSocket::Connect(const sockaddr* pAddr, socklen_t nLen, milliseconds timeout,
                        const LocalEnd* pLocal) {
    ThrowIfAborted();
    // Drops the socket of an earlier attempt, so the same object can be used for the next address.
    Close();
    m_fd = ::socket(pAddr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throwSystem(errno, "Cannot create a socket");
    if (pLocal != nullptr &&
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&pLocal->addr), pLocal->nLength) != 0)
        throwSystem(errno, "Cannot bind to the interface");
    if (::connect(m_fd, pAddr, nLen) == 0)
        return;
    // In both cases the connect goes on in the background, and its outcome is collected below.
    if (errno != EINPROGRESS && errno != EINTR)
        throwSystem(errno, "Cannot connect");
    wait(POLLOUT, timeout);
    // A socket also turns writable when its connect has failed, so only SO_ERROR tells success
    // from failure.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    if (error != 0)
        throwSystem(error, "Cannot connect");
}

void FtpSocket::SendAll(std::string_view data, milliseconds timeout) {
    ThrowIfAborted();
    if (m_fd < 0)
        throw CInternetException(INET_ERROR_CONNECTION_ABORTED, "The connection is closed");
    // One deadline covers the whole of data, however many partial sends it takes.
    const auto deadline = Clock::now() + timeout;
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE, reported as a reset connection,
        // instead of raising SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0)
            data.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            wait(POLLOUT, remaining(deadline));
        else if (n < 0 && errno != EINTR)
            throwSystem(errno, "Sending to the server failed");
    }
}

// Returns 0 when the peer has ended the stream. The idle limit starts afresh at each wait, so it
// bounds silence and not the length of a transfer. With fDrop, MSG_TRUNC makes TCP on Linux
// discard the bytes uncopied: the count is valid, but pBuffer is not filled.
size_t FtpSocket::Receive(void* pBuffer, size_t nCount, milliseconds idle, bool fDrop) {
    ThrowIfAborted();
    if (m_fd < 0)
        throw CInternetException(INET_ERROR_CONNECTION_ABORTED, "The connection is closed");
    for (;;) {
        const ssize_t n = ::recv(m_fd, pBuffer, nCount, fDrop ? MSG_TRUNC : 0);
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            wait(POLLIN, idle);
        else if (errno != EINTR)
            throwSystem(errno, "Receiving from the server failed");
    }
}

void FtpControl::Connect(const std::string& strServer, INTERNET_PORT nPort) {
    m_socket.ThrowIfAborted();
    addrinfo hints{};
    hints.ai_family = m_eFamily == IpFamily::V4   ? AF_INET
                      : m_eFamily == IpFamily::V6 ? AF_INET6
                                                  : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* pList = nullptr;
    const std::string port = std::to_string(nPort);
    // getaddrinfo blocks outside wait(), so neither the connect limit nor an abort signal cuts it
    // short; the limit starts after it.
    const int rc = strServer.empty()
                       ? EAI_NONAME
                       : ::getaddrinfo(strServer.c_str(), port.c_str(), &hints, &pList);
    if (rc != 0)
        throw CInternetException(INET_ERROR_NAME_NOT_RESOLVED,
                                 "Cannot resolve \"" + strServer + "\": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(pList, &::freeaddrinfo);

    // Every address of the name is tried in turn, all within one connect limit.
    const auto deadline = Clock::now() + m_timeouts.connect;
    for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
        try {
            // Looked up anew for each address, since the local end must be of the same family as
            // the address being tried.
            if (!m_strInterface.empty()) {
                unsigned nLength = 0;
                if (!LocalAddressOf(m_strInterface, p->ai_family, m_local.addr, nLength))
                    throw CInternetException(INET_ERROR_CANNOT_CONNECT,
                                             "The interface " + m_strInterface +
                                                 " has no address of the server's family");
                m_local.nLength = nLength;
            }
            // Each address gets what the earlier ones left: with a 30 s limit, a first address
            // that fails after 20 s leaves 10 s for the second.
            m_socket.Connect(p->ai_addr, p->ai_addrlen, remaining(deadline), Local());
            std::memcpy(&m_peer, p->ai_addr, p->ai_addrlen);
            m_nPeerLength = p->ai_addrlen;
            return;
        } catch (const CInternetException& e) {
            // The last address's error is the one the caller sees. A cancel or a spent limit stops
            // the loop early, as further addresses would fail the same way.
            if (p->ai_next == nullptr || e.GetErrorCode() == INET_ERROR_OPERATION_CANCELLED ||
                Clock::now() >= deadline)
                throw;
        }
    }
    throw CInternetException(INET_ERROR_CANNOT_CONNECT, "Cannot connect to " + strServer);
}

// Gives the numeric address without the port and without a reverse look-up. On failure the result
// is a phrase, not an address.
std::string FtpControl::PeerAddress() const {
    char host[NI_MAXHOST] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&m_peer), m_nPeerLength, host, sizeof host,
                      nullptr, 0, NI_NUMERICHOST) != 0)
        return "the server";
    return host;
}

void FtpControl::Send(const std::string& strCommand) {
    // A CR or LF inside the text would make the server read two commands and answer twice, putting
    // later replies out of step. The length 3 is given explicitly because the view would otherwise
    // stop before the NUL.
    if (strCommand.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        throw CInternetException(INET_ERROR_GENERIC, "A command may not hold a line break");
    m_socket.SendAll(strCommand + "\r\n", m_timeouts.reply);
}

std::string FtpControl::readLine(Clock::time_point deadline) {
    for (;;) {
        const size_t lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            // A line of exactly FTP_MAX_REPLY_LINE characters ended by CR LF has its LF at index
            // FTP_MAX_REPLY_LINE + 1, hence the extra one. An overlong line stays in m_pending, so
            // a further call fails again.
            if (lf > FTP_MAX_REPLY_LINE + 1)
                break;
            std::string line = m_pending.substr(0, lf);
            // Takes out just this line: from "220-Hi\r\n220 Re" it returns "220-Hi" and keeps "220
            // Re" to be completed by the next receive.
            m_pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (m_pending.size() > FTP_MAX_REPLY_LINE + 1)
            break;
        // Checked before receiving because Receive takes bytes that are already there without
        // looking at its limit; a server sending a steady trickle could otherwise outlast the
        // deadline. Lines already in m_pending are still returned after it.
        const milliseconds left = remaining(deadline);
        if (left.count() == 0)
            throw CInternetException(INET_ERROR_TIMEOUT, "The server did not reply in time");
        char buffer[RECEIVE_CHUNK];
        const size_t n = m_socket.Receive(buffer, sizeof buffer, left);
        if (n == 0)
            throw CInternetException(INET_ERROR_CONNECTION_ABORTED,
                                     "The server closed the connection");
        m_pending.append(buffer, n);
    }
    throw CInternetException(INET_ERROR_BAD_RESPONSE, "The server sent an overlong reply line");
}

FtpReply FtpControl::ReadReply() {
    // One deadline for all lines of the reply, so a long multi-line reply gets no extra time per
    // line.
    const auto deadline = Clock::now() + m_timeouts.reply;
    FtpReply reply;
    for (;;) {
        const std::string line = readLine(deadline);
        const FtpReplyStep step = reply.Feed(line);
        if (step == FtpReplyStep::NotAReply)
            throw CInternetException(INET_ERROR_BAD_RESPONSE,
                                     "The server's answer is not an FTP reply: " +
                                         line.substr(0, 80));
        // Stored line by line, so if the reply breaks off or times out, the last line accepted is
        // still on record. A line that is no FTP reply leaves the earlier value in place.
        m_strLastReply = reply.strLastLine;
        if (step == FtpReplyStep::NoEnd)
            throw CInternetException(INET_ERROR_BAD_RESPONSE, "The server's reply does not end");
        if (step == FtpReplyStep::Ended)
            return reply;
    }
}
