#include "platform/inet/HttpConnection.h"

#include "platform/base/TickCount.h"
#include "platform/inet/AbortSignal.h"
#include "platform/inet/HttpCurl.h"
#include "platform/inet/HttpHead.h"
#include "platform/inet/HttpTls.h"
#include "platform/inet/InternetException.h"
#include "platform/inet/ReceiveMark.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <utility>

namespace {

// libcurl's receive buffer, bytes. A larger one means fewer receives, wake-ups and window
// updates per byte: on loopback 256 KiB took a sixth less processor time per GiB than 64 KiB,
// and 512 KiB a twelfth less again. libcurl hands it on in pieces of at most
// CURL_MAX_WRITE_SIZE. Ten transfers hold twice this each at most (libcurl's and the ring).
constexpr long BUFFER_SIZE = 512 * 1024;
// A body known to be short gets a buffer of a sixteenth of its length, at least this: a 1 MiB
// segment of a short test would otherwise fault in 1 MiB of fresh pages (libcurl's buffer and
// the ring) for 1 MiB of data, and ten such buffers leave the caches that ten of 64 KiB stay
// in. From 8 MiB on a body gets the full buffer.
constexpr long MIN_BUFFER_SIZE = 64 * 1024;

// The receive buffer for a body of about qwBytes (0: not known), bytes.
long bufferSizeFor(std::uint64_t qwBytes) {
    if (qwBytes == 0)
        return BUFFER_SIZE;
    return static_cast<long>(std::clamp<std::uint64_t>(qwBytes / 16, MIN_BUFFER_SIZE, BUFFER_SIZE));
}

constexpr long CONNECT_TIMEOUT_S = 30; // connect, name look-up included
constexpr long STALL_TIMEOUT_S = 60;   // a transfer that moves nothing this long fails
constexpr long MAX_REDIRECTS = 10;
constexpr int POLL_MS = 1000;                   // wait between pumps; Abort wakes it at once
constexpr size_t MAX_HEADER_BYTES = 256 * 1024; // all responses' headers of one request
constexpr auto HEADERS_DEADLINE = std::chrono::seconds(STALL_TIMEOUT_S); // send to final headers

DWORD errorCodeFor(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return INET_ERROR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return INET_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return INET_ERROR_TIMEOUT;
    case CURLE_TOO_MANY_REDIRECTS:
        return INET_ERROR_TOO_MANY_REDIRECTS;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return INET_ERROR_UNSUPPORTED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return INET_ERROR_INVALID_URL;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return INET_ERROR_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_BAD_CONTENT_ENCODING:
        return INET_ERROR_BAD_RESPONSE;
    default:
        return INET_ERROR_GENERIC;
    }
}

// Body bytes waiting for the reader: a ring over one allocation, so that neither the writer
// nor the reader moves bytes already stored. It grows, rarely, when a write does not fit.
class ByteRing {
public:
    size_t Size() const { return m_nSize; }

    // Makes room for n unread bytes in all, so that writes up to that need no allocation.
    void Reserve(size_t n) {
        if (n > m_nCapacity)
            resize(n);
    }

    void Write(const char* pData, size_t n) {
        if (m_nSize + n > m_nCapacity)
            resize(std::max(m_nSize + n, 2 * m_nCapacity));
        const size_t tail = (m_nHead + m_nSize) % m_nCapacity;
        const size_t first = std::min(n, m_nCapacity - tail);
        std::memcpy(m_data.get() + tail, pData, first);
        std::memcpy(m_data.get(), pData + first, n - first);
        m_nSize += n;
    }

    // With no unread bytes: where up to n bytes may be written in place, n cut to the room
    // there is (reserved before). Commit then tells how many were.
    char* EmptyRoom(size_t& n) {
        m_nHead = 0;
        n = std::min(n, m_nCapacity);
        return m_data.get();
    }
    void Commit(size_t n) { m_nSize += n; }

    // Moves up to n bytes to pOut, or drops them when pOut is null; returns how many.
    size_t Read(char* pOut, size_t n) {
        n = std::min(n, m_nSize);
        if (n == 0)
            return 0;
        const size_t first = std::min(n, m_nCapacity - m_nHead);
        if (pOut != nullptr) {
            std::memcpy(pOut, m_data.get() + m_nHead, first);
            std::memcpy(pOut + first, m_data.get(), n - first);
        }
        m_nSize -= n;
        m_nHead = m_nSize == 0 ? 0 : (m_nHead + n) % m_nCapacity;
        return n;
    }

private:
    void resize(size_t nCapacity) {
        std::unique_ptr<char[]> data(new char[nCapacity]); // left uninitialised: written first
        const size_t n = m_nSize;
        Read(data.get(), n);
        m_data = std::move(data);
        m_nCapacity = nCapacity;
        m_nHead = 0;
        m_nSize = n;
    }

    std::unique_ptr<char[]> m_data;
    size_t m_nCapacity = 0;
    size_t m_nHead = 0; // index of the oldest unread byte
    size_t m_nSize = 0; // unread bytes
};

// The host (an IPv6 literal without its brackets) and port of a URL; the port empty when the
// URL names none and flags (CURLU_*) do not ask for the scheme's. False when it cannot be read.
bool urlHostAndPort(const char* pszUrl, unsigned int flags, std::string& strHost,
                    std::string& strPort) {
    CURLU* url = curl_url();
    char* pszHost = nullptr;
    char* pszPort = nullptr;
    const bool fParsed = url != nullptr &&
                         curl_url_set(url, CURLUPART_URL, pszUrl, flags) == CURLUE_OK &&
                         curl_url_get(url, CURLUPART_HOST, &pszHost, 0) == CURLUE_OK;
    if (fParsed) {
        strHost = pszHost;
        if (strHost.size() > 2 && strHost.front() == '[' && strHost.back() == ']')
            strHost = strHost.substr(1, strHost.size() - 2);
        strPort = curl_url_get(url, CURLUPART_PORT, &pszPort, flags) == CURLUE_OK ? pszPort : "";
    }
    curl_free(pszHost);
    curl_free(pszPort);
    curl_url_cleanup(url);
    return fParsed;
}

// The proxy libcurl takes from the environment for a URL of this scheme, as host and port
// (libcurl's default port 1080 when it names none); false when none is set.
bool environmentProxy(const std::string& strUrl, std::string& strHost, std::string& strPort) {
    const bool fHttps = strUrl.compare(0, 6, "https:") == 0;
    const char* pszProxy = nullptr;
    for (const char* name : {fHttps ? "https_proxy" : "http_proxy", fHttps ? "HTTPS_PROXY" : "",
                             "all_proxy", "ALL_PROXY"}) {
        if (*name != '\0' && (pszProxy = std::getenv(name)) != nullptr && *pszProxy != '\0')
            break;
        pszProxy = nullptr;
    }
    if (pszProxy == nullptr || !urlHostAndPort(pszProxy, CURLU_GUESS_SCHEME, strHost, strPort))
        return false;
    if (strPort.empty())
        strPort = "1080";
    return true;
}

// The address and port of a socket's peer (fPeer) or its own end, as HostAndPort writes them
// ("127.0.0.1:8080", "[::1]:80"); empty when it has none (not a connected socket).
std::string SocketAddress(int fd, bool fPeer) {
    sockaddr_storage addr{};
    socklen_t nLength = sizeof addr;
    auto* p = reinterpret_cast<sockaddr*>(&addr);
    if ((fPeer ? ::getpeername(fd, p, &nLength) : ::getsockname(fd, p, &nLength)) != 0)
        return "";
    char text[INET6_ADDRSTRLEN] = {};
    unsigned nPort = 0;
    if (addr.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        nPort = ntohs(v4->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        nPort = ntohs(v6->sin6_port);
    } else {
        return "";
    }
    return HostAndPort(text, nPort);
}

} // namespace

// The libcurl side of one request: an easy handle in a multi handle of its own, so that the
// request has its own connection and can be pumped from the thread that reads it.
struct CHttpFile::Transfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::atomic<bool> aborted{false};
    AbortSignal wake; // raised with aborted: ends a wait on a body read past libcurl
    std::shared_ptr<const AbortSignal> pSessionAbort; // also ends every wait when raised

    // Response state, written by the callbacks inside curl_multi_perform on the reading thread.
    ByteRing buffer;                 // received body bytes not read yet
    size_t bufferSize = BUFFER_SIZE; // libcurl's receive buffer, and the ring's room, bytes (a
                                     // body read past libcurl: the most of one receive)
    bool added = false;              // in the multi handle: the request has begun
    std::chrono::milliseconds headersLimit{0}; // from the request's beginning to its headers
    std::uint64_t received = 0;                // body bytes received in all, for telling progress
    bool paused = false;
    std::int64_t nsRequestSent = 0;     // SteadyNanoseconds() as the first hop's request went out
    std::function<void()> onConnecting; // run once, when the first connect has gone out
    std::chrono::steady_clock::time_point headersDeadline; // set when the request is begun
    bool waited = false;                                   // SendRequest was called
    bool headersDone = false;
    bool headersTooLarge = false;
    size_t headerBytes = 0;
    bool done = false;
    bool coded = false; // the latest response has a Transfer-Encoding (chunked)
    CURLcode result = CURLE_OK;

    // A body read past libcurl (decided once): its socket and the bytes still to come.
    bool directDecided = false;
    curl_socket_t directFd = CURL_SOCKET_BAD;
    std::uint64_t directLeft = 0;
    std::uint64_t dropped = 0;          // body bytes the socket dropped for Discard, not taken yet
    ReceiveMark receiveMark;            // whether the body's waits wait for a batch
    std::size_t markSet = 1;            // the body socket's SO_RCVLOWAT, bytes
    std::vector<curl_socket_t> sockets; // every socket libcurl opened for the request
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's own words on a failure
    HttpResponseHead head;

    // TLS: the connection's details, taken when it is ready to send (once per hop), and what
    // a failed check leaves for the reason.
    bool secureOrigin = false; // the request's own URL is https
    bool everSecure = false;   // some hop went over TLS: no later hop may go without
    bool downgraded = false;   // a hop from https to http was refused
    std::string tlsVersion;    // empty while the last hop was plain HTTP
    std::string tlsCipher;
    std::vector<std::string> peerNames; // the last server certificate's names

    explicit Transfer(std::shared_ptr<const AbortSignal> pSession)
        : multi(curl_multi_init()), pSessionAbort(std::move(pSession)) {}
    ~Transfer() {
        closeEasy();
        if (multi != nullptr)
            curl_multi_cleanup(multi);
    }

    size_t unread() const { return buffer.Size(); }

    void closeEasy() {
        if (easy != nullptr) {
            if (added)
                curl_multi_remove_handle(multi, easy);
            added = false;
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headers != nullptr) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        // Endless or huge headers (1xx floods included) end the transfer: memory stays bounded.
        self->headerBytes += bytes;
        if (self->headerBytes > MAX_HEADER_BYTES) {
            self->headersTooLarge = true;
            return 0;
        }
        const std::string_view line(data, bytes);
        if (line.rfind("HTTP/", 0) == 0)
            self->coded = false;
        else if (IsSameHttpName(HttpHeaderName(line), "Transfer-Encoding"))
            self->coded = true;
        if (self->head.Feed(line))
            self->headersDone = true;
        return bytes;
    }

    static size_t onData(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        self->headersDone = true;
        // More than one receive never waits (see below); should libcurl hand on more, it keeps
        // it until the reader has taken every waiting byte, and memory stays bounded.
        if (self->unread() + bytes > self->bufferSize) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self->buffer.Reserve(self->bufferSize); // once, at the first body bytes: room for a receive
        self->buffer.Write(data, bytes);
        self->received += bytes;
        // One receive per pump. libcurl hands on the rest of this receive all the same (the
        // ring has room for it), but pauses before it receives again: on a fast link it would
        // otherwise go on receiving while data waits, and copy whatever the ring cannot take
        // aside to hand it on once unpaused, a third copy of most bytes. Both directions are
        // paused, since pausing the receiving side alone makes libcurl receive once more.
        if (!self->paused) {
            self->paused = true;
            curl_easy_pause(self->easy, CURLPAUSE_ALL);
        }
        return bytes;
    }

    // Runs when a hop's connection is up (the TLS handshake done) and its request is about
    // to be sent: notes the TLS details and refuses plain HTTP after https.
    static int onPrerequest(void* user, char*, char*, int, int) {
        auto* self = static_cast<Transfer*>(user);
        if (self->nsRequestSent == 0)
            self->nsRequestSent = SteadyNanoseconds();
        const char* scheme = nullptr;
        curl_easy_getinfo(self->easy, CURLINFO_SCHEME, &scheme);
        const bool secure = scheme != nullptr && strcasecmp(scheme, "https") == 0;
        if (!secure && self->everSecure) {
            self->downgraded = true;
            return CURL_PREREQFUNC_ABORT;
        }
        self->everSecure = self->everSecure || secure;
        self->tlsVersion.clear();
        self->tlsCipher.clear();
        if (secure)
            ReadTlsSession(self->easy, self->tlsVersion, self->tlsCipher);
        return CURL_PREREQFUNC_OK;
    }

    // True when the hop libcurl refused to take (its URL is the effective one by then) was to
    // plain http.
    bool toPlainHttp() const {
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        return url != nullptr && strncasecmp(url, "http:", 5) == 0;
    }

    void throwIfAborted() const {
        if (aborted.load() || (pSessionAbort && pSessionAbort->IsRaised()))
            throw CInternetException(INET_ERROR_OPERATION_CANCELLED, "The operation was cancelled");
    }

    // Runs the transfer a step: resumes it if the reader made room, lets libcurl work, and
    // waits for the network (or an Abort) when nothing happened.
    void pump() {
        if (perform())
            return;
        PollOrAbort(multi, pSessionAbort.get(), POLL_MS);
        throwIfAborted();
    }

    // Lets libcurl do what it can now, without waiting. True when something happened: the
    // transfer ended, paused, received or finished its headers.
    bool perform() {
        throwIfAborted();
        if (paused && unread() == 0) {
            paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        const std::uint64_t before = received;
        const bool headersBefore = headersDone;
        if (PerformOnce(multi, peerNames, result))
            done = true;
        if (onConnecting && !sockets.empty())
            std::exchange(onConnecting, nullptr)();
        return done || paused || received != before || headersDone != headersBefore;
    }

    // Decides, once, whether the rest of the body is read past libcurl, straight from the
    // socket into the ring: one copy of each byte fewer, and no pump of libcurl per receive.
    // Only where that gives the same bytes: a plain HTTP answer (no TLS, no proxy) of one
    // known length, not transfer-coded, all of whose bytes that libcurl received are in the
    // ring already (it holds none aside), with bytes still to come. libcurl never touches
    // the socket again: the transfer is not pumped any more, and closing it closes the socket.
    bool takeOverBody(const std::string& strUrl) {
        if (directDecided)
            return directFd != CURL_SOCKET_BAD;
        directDecided = true;
        std::uint64_t qwLength = 0;
        if (done || !headersDone || coded || everSecure || !head.GetLength(qwLength) ||
            received >= qwLength)
            return false;
        curl_off_t got = -1;
        curl_off_t expected = -1;
        curl_socket_t fd = CURL_SOCKET_BAD;
        std::string strHost, strPort;
        if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &got) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) != CURLE_OK ||
            got < 0 || static_cast<std::uint64_t>(got) != received || expected < 0 ||
            static_cast<std::uint64_t>(expected) != qwLength ||
            environmentProxy(strUrl, strHost, strPort) || (fd = carrier()) == CURL_SOCKET_BAD)
            return false;
        directFd = fd;
        directLeft = qwLength - received;
        buffer.Reserve(bufferSize);
        return true;
    }

    // The socket of those libcurl opened that carries the response: the one whose own and peer
    // addresses are the connection's (libcurl 7.88 names the active socket only once a
    // transfer is over). CURL_SOCKET_BAD when none is.
    curl_socket_t carrier() const {
        char* pszPeer = nullptr;
        char* pszLocal = nullptr;
        long nPeerPort = 0;
        long nLocalPort = 0;
        if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &pszPeer) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &nPeerPort) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_LOCAL_IP, &pszLocal) != CURLE_OK ||
            curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &nLocalPort) != CURLE_OK ||
            pszPeer == nullptr || pszLocal == nullptr)
            return CURL_SOCKET_BAD;
        const std::string peer = HostAndPort(pszPeer, static_cast<unsigned>(nPeerPort));
        const std::string local = HostAndPort(pszLocal, static_cast<unsigned>(nLocalPort));
        for (curl_socket_t fd : sockets)
            if (SocketAddress(fd, true) == peer && SocketAddress(fd, false) == local)
                return fd;
        return CURL_SOCKET_BAD;
    }

    static int onSocket(void* user, curl_socket_t fd, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN)
            static_cast<Transfer*>(user)->sockets.push_back(fd);
        return CURL_SOCKOPT_OK;
    }

    // Ends the transfer as libcurl would have, with its code and words.
    void finish(CURLcode code, const std::string& text) {
        done = true;
        result = code;
        std::snprintf(errorText, sizeof errorText, "%s", text.c_str());
    }

    // Receives the next bytes of a body read past libcurl into the ring (empty by then), or,
    // for Discard (fDrop), has the socket drop them uncopied (MSG_TRUNC) and counts them in
    // dropped (0 by then); waits for them, or for an Abort, only when none are there: on a fast
    // link they usually are, and a wait before every receive costs a system call each. A wait
    // is for the first byte, or for a batch once the socket has shown that it is worth one
    // (ReceiveMark). Ends the transfer at the body's length, when the server closes before it,
    // on a receive error, and after the stall limit without a byte.
    void receiveDirect(bool fDrop) {
        throwIfAborted();
        // At most the ring's room a receive (the transfer's buffer size); a dropping receive
        // names the room too, but the kernel writes nothing there.
        size_t room = static_cast<size_t>(std::min<std::uint64_t>(bufferSize, directLeft));
        char* pRoom = buffer.EmptyRoom(room);
        const int flags = fDrop ? MSG_TRUNC : 0;
        ssize_t n = ::recv(directFd, pRoom, room, flags);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const std::size_t mark = receiveMark.ForWait(room, directLeft);
            setMark(mark);
            if (!waitReadable(mark > 1 ? ReceiveMark::MARK_WAIT_MS : -1))
                return;
            n = ::recv(directFd, pRoom, room, flags);
            receiveMark.AfterWait(mark, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        if (n > 0) {
            receiveMark.Took(static_cast<std::size_t>(n));
            if (fDrop)
                dropped += static_cast<std::uint64_t>(n);
            else
                buffer.Commit(static_cast<size_t>(n));
            received += static_cast<std::uint64_t>(n);
            directLeft -= static_cast<std::uint64_t>(n);
            if (directLeft == 0)
                finish(CURLE_OK, "");
        } else if (n == 0) {
            finish(CURLE_PARTIAL_FILE, "transfer closed with " + std::to_string(directLeft) +
                                           " bytes remaining to read");
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            finish(CURLE_RECV_ERROR, std::string("Recv failure: ") + std::strerror(errno));
        }
    }

    // Sets the body's socket's low mark (SO_RCVLOWAT), bytes, when it differs from the last one
    // set; a mark the socket refuses leaves the last one.
    void setMark(std::size_t nMark) {
        if (nMark == markSet)
            return;
        const int value = static_cast<int>(nMark);
        if (::setsockopt(directFd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0)
            markSet = nMark;
    }

    // Waits until the body's socket is readable at its mark (or has closed or failed), or,
    // with nCapMs >= 0, at most that long. True then, as a receive may take what there is;
    // false, the transfer ended as timed out, when nothing came for the stall limit; throws
    // when aborted.
    bool waitReadable(int nCapMs) {
        pollfd fds[3] = {{directFd, POLLIN, 0},
                         {wake.Fd(), POLLIN, 0},
                         {pSessionAbort ? pSessionAbort->Fd() : -1, POLLIN, 0}};
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(STALL_TIMEOUT_S);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            int wait = static_cast<int>(std::max<long long>(0, left.count()));
            if (nCapMs >= 0)
                wait = std::min(wait, nCapMs);
            const int rc = ::poll(fds, 3, wait);
            throwIfAborted();
            if (rc > 0 || (rc == 0 && nCapMs >= 0 && left.count() > 0))
                return true;
            if (rc == 0 && left.count() <= 0) {
                finish(CURLE_OPERATION_TIMEDOUT, "Operation too slow: nothing received for " +
                                                     std::to_string(STALL_TIMEOUT_S) + " seconds");
                return false;
            }
        }
    }

    // Sets the easy handle's options other than TLS: the request, the limits and the callbacks.
    // Returns how long the final response's headers may take, connecting included.
    std::chrono::milliseconds setOptions(const std::string& strUrl, const std::string& strVerb,
                                         const std::string& strAgent,
                                         std::chrono::milliseconds responseTimeout) {
        CURL* e = easy;
        curl_easy_setopt(e, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::onPrerequest);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_USERAGENT, strAgent.c_str());
        if (strVerb == "HEAD")
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        else if (strVerb != "GET")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, strVerb.c_str());
        // A proxy's answer to CONNECT (its "200 Connection established" to an https request)
        // is never the server's: the heads the callback reads are the server's alone.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        auto headersLimit = std::chrono::duration_cast<std::chrono::milliseconds>(HEADERS_DEADLINE);
        long nConnectMs = CONNECT_TIMEOUT_S * 1000;
        if (responseTimeout.count() > 0) {
            headersLimit = std::min(headersLimit, responseTimeout);
            nConnectMs = std::min<long>(nConnectMs, static_cast<long>(responseTimeout.count()));
        }
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, nConnectMs);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocket);
        curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
        return headersLimit;
    }

    // Pumps until the final response's headers are in. The stall limit does not catch a
    // server that keeps sending without ever finishing its headers (a drip of header bytes,
    // informational answers without end): the wait ends at deadline.
    void waitForHeaders(std::chrono::steady_clock::time_point deadline, const std::string& strUrl) {
        while (!headersDone && !done) {
            if (std::chrono::steady_clock::now() > deadline)
                throw CInternetException(INET_ERROR_TIMEOUT,
                                         "The server did not finish its headers");
            pump();
        }
        if (done && result != CURLE_OK && !headersDone) {
            // libcurl gives up on a final response with a header it cannot take, such as a
            // negative Content-Length. Its status line is all the caller can use of it: the
            // length counts as missing, and reading the body fails.
            if (result != CURLE_WEIRD_SERVER_REPLY || head.dwStatus < 200)
                fail(strUrl);
            head.fLengthConflict = true;
            headersDone = true;
        }
        if (!headersDone)
            throw CInternetException(INET_ERROR_BAD_RESPONSE, "The server sent no response");
    }

    [[noreturn]] void fail(const std::string& strUrl) const {
        if (headersTooLarge)
            throw CInternetException(INET_ERROR_BAD_RESPONSE, "The response headers are too large");
        // libcurl holds a header line whole before it hands it on, and refuses one longer than
        // its limit as if memory had run out.
        if (result == CURLE_OUT_OF_MEMORY && !headersDone)
            throw CInternetException(INET_ERROR_BAD_RESPONSE,
                                     "A header line is over the limit of " +
                                         std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB");
        if (downgraded || (secureOrigin && result == CURLE_UNSUPPORTED_PROTOCOL && toPlainHttp()))
            throw CInternetException(INET_ERROR_INSECURE_REDIRECT,
                                     "a redirect from https to http was refused");
        if (IsTlsFailure(result))
            throw CInternetException(INET_ERROR_SECURE_FAILURE,
                                     TlsFailureText(easy, result, errorText, peerNames));
        std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        long nErrno = 0;
        if (result == CURLE_COULDNT_CONNECT) {
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &nErrno);
            if (nErrno != 0)
                text += std::string(" (") + std::strerror(static_cast<int>(nErrno)) + ")";
        }
        throwIfProxyFailed(strUrl, text, nErrno);
        throw CInternetException(errorCodeFor(result), text);
    }

    // Throws the failure as the proxy's when it was: the proxy's name did not resolve, the
    // proxy could not be reached, or it refused the tunnel (CONNECT) to the server. text is
    // libcurl's account of the failure, nErrno the system's error of a failed connect.
    void throwIfProxyFailed(const std::string& strUrl, const std::string& text, long nErrno) const {
        std::string strHost, strPort;
        if (!environmentProxy(strUrl, strHost, strPort))
            return;
        if (result == CURLE_COULDNT_RESOLVE_PROXY)
            throw CInternetException(INET_ERROR_PROXY_NAME_NOT_RESOLVED,
                                     "could not resolve the proxy " + strHost);
        const std::string proxy = HostAndPort(strHost, static_cast<unsigned>(std::stoul(strPort)));
        // libcurl names the peer it failed to reach: "Failed to connect to H port P ...".
        if (result == CURLE_COULDNT_CONNECT &&
            text.find(" to " + strHost + " port " + strPort + " ") != std::string::npos)
            throw CInternetException(INET_ERROR_PROXY_CANNOT_CONNECT,
                                     nErrno == ECONNREFUSED
                                         ? "the proxy " + proxy + " refused the connection"
                                         : "could not connect to the proxy " + proxy + ": " + text);
        // The proxy's answer to CONNECT, when it was no success (403, 407, 502, ...).
        long nConnectCode = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &nConnectCode);
        if (nConnectCode == 0 || nConnectCode / 100 == 2)
            return;
        std::string strTarget = "the server";
        char* pszUrl = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &pszUrl);
        if (std::string h, p; pszUrl != nullptr && urlHostAndPort(pszUrl, CURLU_DEFAULT_PORT, h, p))
            strTarget = HostAndPort(h, static_cast<unsigned>(std::stoul(p)));
        throw CInternetException(
            INET_ERROR_PROXY_REFUSED,
            "the proxy " + proxy + " refused the tunnel to " + strTarget + ": HTTP " +
                std::to_string(nConnectCode) +
                (nConnectCode == 407 ? " (it asks for a user name and password)" : ""));
    }
};

std::string HttpRequestUrl(const std::string& strServer, INTERNET_PORT nPort, const char* pszObject,
                           DWORD dwFlags) {
    std::string object = pszObject != nullptr && *pszObject != '\0' ? pszObject : "/";
    if (object[0] != '/')
        object.insert(0, 1, '/');
    const char* scheme = (dwFlags & INTERNET_FLAG_SECURE) != 0 ? "https://" : "http://";
    return scheme + HostAndPort(strServer, nPort) + object;
}

CHttpConnection::CHttpConnection(std::string strAgent, std::string strServer, INTERNET_PORT nPort,
                                 std::shared_ptr<const AbortSignal> pSessionAbort, TlsOptions tls,
                                 NetworkOptions net)
    : m_strAgent(std::move(strAgent)), m_strServer(std::move(strServer)), m_nPort(nPort),
      m_pSessionAbort(std::move(pSessionAbort)), m_tls(std::move(tls)), m_net(std::move(net)) {}

CHttpConnection::~CHttpConnection() {
    std::lock_guard lock(m_lock);
    for (CHttpFile* pFile : m_files)
        pFile->m_pConnection = nullptr;
    m_files.clear();
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const char* pszVerb, const char* pszObject,
                                                        const char*, DWORD, const char**,
                                                        const char*, DWORD dwFlags) {
    std::unique_ptr<CHttpFile> pFile(new CHttpFile(
        this, HttpRequestUrl(m_strServer, m_nPort, pszObject, dwFlags),
        pszVerb != nullptr ? pszVerb : "GET", m_strAgent, m_pSessionAbort, m_tls, m_net));
    Register(pFile.get());
    return pFile;
}

void CHttpConnection::Register(CHttpFile* pFile) {
    std::lock_guard lock(m_lock);
    m_files.push_back(pFile);
    if (m_fAborted)
        pFile->Abort();
}

void CHttpConnection::Unregister(CHttpFile* pFile) {
    std::lock_guard lock(m_lock);
    std::erase(m_files, pFile);
}

void CHttpConnection::Close() {}

void CHttpConnection::Abort() {
    std::lock_guard lock(m_lock);
    m_fAborted = true;
    for (CHttpFile* pFile : m_files)
        pFile->Abort();
}

CHttpFile::CHttpFile(CHttpConnection* pConnection, std::string strUrl, std::string strVerb,
                     std::string strAgent, std::shared_ptr<const AbortSignal> pSessionAbort,
                     TlsOptions tls, NetworkOptions net)
    : m_pConnection(pConnection), m_strUrl(std::move(strUrl)), m_strVerb(std::move(strVerb)),
      m_strAgent(std::move(strAgent)), m_tls(std::move(tls)), m_net(std::move(net)),
      m_transfer(std::make_unique<Transfer>(std::move(pSessionAbort))) {
    if (m_transfer->multi == nullptr)
        throw CInternetException(INET_ERROR_GENERIC, "Out of memory");
}

CHttpFile::~CHttpFile() {
    if (m_pConnection != nullptr)
        m_pConnection->Unregister(this);
}

BOOL CHttpFile::AddRequestHeaders(const char* pszHeaders, DWORD dwFlags) {
    if (pszHeaders == nullptr)
        return FALSE;
    std::string_view text(pszHeaders);
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        while (!text.empty() && (text.front() == '\r' || text.front() == '\n'))
            text.remove_prefix(1);
        const std::string_view name = HttpHeaderName(line);
        if (name.empty())
            continue;
        const bool present =
            std::any_of(m_headers.begin(), m_headers.end(), [&](const std::string& h) {
                return IsSameHttpName(HttpHeaderName(h), name);
            });
        if (present && (dwFlags & HTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0)
            continue;
        m_headers.emplace_back(line);
    }
    return TRUE;
}

void CHttpFile::SetOnConnecting(std::function<void()> hook) {
    m_transfer->onConnecting = std::move(hook);
}

void CHttpFile::PrepareRequest() {
    Transfer& t = *m_transfer;
    if (t.easy != nullptr)
        return;
    t.easy = curl_easy_init();
    if (t.easy == nullptr)
        throw CInternetException(INET_ERROR_GENERIC, "Out of memory");
    // Redirects keep the certificate checks; from https they stay on https.
    t.secureOrigin = m_strUrl.rfind("https:", 0) == 0;
    ApplyTlsOptions(t.easy, m_tls, t.secureOrigin);
    ApplyNetworkOptions(t.easy, m_net);
    t.headersLimit = t.setOptions(m_strUrl, m_strVerb, m_strAgent, m_responseTimeout);
}

void CHttpFile::BeginRequest() {
    Transfer& t = *m_transfer;
    t.throwIfAborted();
    if (t.added) {
        if (t.nsRequestSent == 0 && !t.done)
            t.perform();
        return;
    }
    PrepareRequest();
    // The caller's extra lines take the place of the program's own of the same name.
    t.headers = RequestHeaderList(m_headers, m_net.headers);
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
    t.bufferSize = static_cast<size_t>(bufferSizeFor(m_qwExpectedBody));
    curl_easy_setopt(t.easy, CURLOPT_BUFFERSIZE, static_cast<long>(t.bufferSize));
    t.headersDeadline = std::chrono::steady_clock::now() + t.headersLimit;
    curl_multi_add_handle(t.multi, t.easy);
    t.added = true;
    t.perform();
}

void CHttpFile::SendRequest() {
    Transfer& t = *m_transfer;
    t.throwIfAborted();
    if (t.waited)
        throw CInternetException(INET_ERROR_GENERIC, "The request was already sent");
    t.waited = true;
    BeginRequest();
    t.waitForHeaders(t.headersDeadline, m_strUrl);
}

std::string CHttpFile::GetRemoteAddress() const {
    const Transfer& t = *m_transfer;
    char* pszIp = nullptr;
    long nPort = 0;
    if (t.easy == nullptr || curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_IP, &pszIp) != CURLE_OK ||
        pszIp == nullptr || *pszIp == '\0' ||
        curl_easy_getinfo(t.easy, CURLINFO_PRIMARY_PORT, &nPort) != CURLE_OK)
        return "";
    return HostAndPort(pszIp, static_cast<unsigned>(nPort));
}

std::int64_t CHttpFile::GetRequestSentTime() const {
    return m_transfer->nsRequestSent;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& dwStatus) const {
    if (!m_transfer->headersDone)
        return FALSE;
    dwStatus = m_transfer->head.dwStatus;
    return TRUE;
}

BOOL CHttpFile::QueryContentLength(std::uint64_t& qwLength) const {
    const Transfer& t = *m_transfer;
    return t.headersDone && t.head.GetLength(qwLength) ? TRUE : FALSE;
}

BOOL CHttpFile::QueryContentLengthTooLarge(std::string& strDigits) const {
    const Transfer& t = *m_transfer;
    if (!t.headersDone || t.head.strLengthTooLarge.empty())
        return FALSE;
    strDigits = t.head.strLengthTooLarge;
    return TRUE;
}

BOOL CHttpFile::QueryContentRangeStart(std::uint64_t& qwFirst) const {
    const Transfer& t = *m_transfer;
    if (!t.headersDone || !t.head.fRange)
        return FALSE;
    qwFirst = t.head.qwRangeFirst;
    return TRUE;
}

BOOL CHttpFile::QueryTlsInfo(std::string& strVersion, std::string& strCipher) const {
    const Transfer& t = *m_transfer;
    if (!t.headersDone || t.tlsVersion.empty())
        return FALSE;
    strVersion = t.tlsVersion;
    strCipher = t.tlsCipher;
    return TRUE;
}

BOOL CHttpFile::QueryContentRangeTotal(std::uint64_t& qwTotal) const {
    const Transfer& t = *m_transfer;
    if (!t.headersDone || !t.head.fRange || !t.head.fRangeTotal)
        return FALSE;
    qwTotal = t.head.qwRangeTotal;
    return TRUE;
}

std::string CHttpFile::GetStatusText() const {
    const HttpResponseHead& head = m_transfer->head;
    std::string text = std::to_string(head.dwStatus);
    if (!head.strReason.empty())
        text += " " + head.strReason;
    return text;
}

UINT CHttpFile::Read(void* pBuffer, UINT nCount) {
    if (m_transfer->dropped != 0)
        throw CInternetException(INET_ERROR_GENERIC, "The body's next bytes were discarded");
    return take(static_cast<char*>(pBuffer), nCount);
}

UINT CHttpFile::Discard(UINT nCount) {
    return take(nullptr, nCount);
}

UINT CHttpFile::take(char* out, UINT nCount) {
    Transfer& t = *m_transfer;
    t.throwIfAborted();
    if (!t.added)
        throw CInternetException(INET_ERROR_GENERIC, "The request is not open");
    UINT got = 0;
    for (;;) {
        got += static_cast<UINT>(t.buffer.Read(out != nullptr ? out + got : nullptr, nCount - got));
        if (out == nullptr) {
            const auto n = static_cast<UINT>(std::min<std::uint64_t>(t.dropped, nCount - got));
            t.dropped -= n;
            got += n;
        }
        if (got == nCount)
            return got;
        if (t.done) {
            // Bytes already delivered are the caller's; a failure shows at the next call.
            if (t.result != CURLE_OK && got == 0)
                t.fail(m_strUrl);
            return got;
        }
        if (t.takeOverBody(m_strUrl))
            t.receiveDirect(out == nullptr);
        else
            t.pump();
    }
}

size_t CHttpFile::Buffered() const {
    return m_transfer->unread() + static_cast<size_t>(m_transfer->dropped);
}

void CHttpFile::Close() {
    m_transfer->closeEasy();
}

void CHttpFile::Abort() {
    m_transfer->aborted.store(true);
    m_transfer->wake.Raise();
    curl_multi_wakeup(m_transfer->multi);
}
