#include "FtpScriptServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr auto DATA_ACCEPT_TIMEOUT = 5000ms;
constexpr auto COMMAND_TIMEOUT = 60000ms; // a client silent this long is dropped
constexpr size_t DATA_CHUNK = 65536;

// A socket descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int f = -1) {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
};

// Waits for events on fd in short slices so that a stopping server is noticed; false on
// timeout or stop.
bool waitFor(int fd, short events, std::chrono::milliseconds timeout, const LoopbackServer& srv) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!srv.Stopping() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, 50) > 0)
            return true;
    }
    return false;
}

// Sends all bytes on a data socket; false when the client closed it or the server stops.
bool sendData(int fd, const char* data, size_t size, const LoopbackServer& srv) {
    while (size > 0) {
        if (!waitFor(fd, POLLOUT, COMMAND_TIMEOUT, srv))
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

} // namespace

std::string FtpListLine(const std::string& name, std::uint64_t size) {
    char line[512];
    std::snprintf(line, sizeof line, "-rw-r--r--    1 ftp      ftp      %10llu Jan 01 12:00 %s\r\n",
                  static_cast<unsigned long long>(size), name.c_str());
    return line;
}

struct FtpScriptServer::Session {
    int index = 0;
    std::string cwd = "/";
    std::uint64_t restart = 0;
    Fd listener;
};

FtpScriptServer::FtpScriptServer()
    : m_server([this](Socket& socket, LoopbackServer&) { serve(socket); }) {}

FtpScriptServer::~FtpScriptServer() {
    m_server.Stop();
}

std::string FtpScriptServer::Url(const std::string& path, const std::string& userInfo) const {
    return "ftp://" + (userInfo.empty() ? "" : userInfo + "@") +
           "127.0.0.1:" + std::to_string(Port()) + path;
}

void FtpScriptServer::AddFile(const std::string& path, std::uint64_t size,
                              std::uint64_t contentSize) {
    std::lock_guard lock(m_lock);
    m_files[path] = File{size, std::min(size, contentSize)};
}

void FtpScriptServer::SetListing(const std::string& argument, std::string bytes) {
    std::lock_guard lock(m_lock);
    m_listings[argument] = std::move(bytes);
}

void FtpScriptServer::SetReply(const std::string& commandOrVerb, std::string reply) {
    std::lock_guard lock(m_lock);
    m_replies[commandOrVerb] = std::move(reply);
}

void FtpScriptServer::SetGreeting(std::string greeting) {
    std::lock_guard lock(m_lock);
    m_greeting = std::move(greeting);
}

void FtpScriptServer::SetEndlessGreeting() {
    std::lock_guard lock(m_lock);
    m_fEndlessGreeting = true;
}

void FtpScriptServer::SetMaxLogons(int n) {
    std::lock_guard lock(m_lock);
    m_nMaxLogons = n;
}

void FtpScriptServer::SetDataStall() {
    std::lock_guard lock(m_lock);
    m_fDataStall = true;
}

void FtpScriptServer::SetFinalReply(std::string reply) {
    std::lock_guard lock(m_lock);
    m_finalReply = std::move(reply);
}

void FtpScriptServer::SetPasvAddress(std::string address) {
    std::lock_guard lock(m_lock);
    m_pasvAddress = std::move(address);
}

void FtpScriptServer::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_lock);
    m_replyDelay = delay;
}

std::vector<std::vector<std::string>> FtpScriptServer::Commands() const {
    std::lock_guard lock(m_lock);
    return m_commands;
}

std::vector<std::pair<int, std::string>> FtpScriptServer::Log() const {
    std::lock_guard lock(m_lock);
    return m_log;
}

void FtpScriptServer::delayReply() const {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(m_lock);
        delay = m_replyDelay;
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!m_server.Stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay, 10ms));
}

void FtpScriptServer::serve(Socket& socket) {
    ++m_nOpen;
    struct Done {
        std::atomic<int>& n;
        ~Done() { --n; }
    } done{m_nOpen};

    Session s;
    std::string greeting;
    bool fEndless = false;
    bool fRefused = false;
    {
        std::lock_guard lock(m_lock);
        s.index = static_cast<int>(m_commands.size());
        m_commands.emplace_back();
        greeting = m_greeting;
        fEndless = m_fEndlessGreeting;
        fRefused = m_nMaxLogons >= 0 && s.index >= m_nMaxLogons;
    }
    if (fRefused) {
        socket.Send("421 There are too many connected users, please try later.\r\n");
        return;
    }
    if (fEndless) {
        // Lines of one reply until the client gives up or the server stops.
        if (!socket.Send("220-welcome\r\n"))
            return;
        while (!m_server.Stopping() && socket.Send("220-and more\r\n")) {
        }
        return;
    }
    delayReply();
    if (!socket.Send(greeting))
        return;
    std::string line;
    while (!m_server.Stopping() && socket.ReadLine(line, COMMAND_TIMEOUT)) {
        {
            std::lock_guard lock(m_lock);
            m_commands[static_cast<size_t>(s.index)].push_back(line);
            m_log.emplace_back(s.index, line);
        }
        delayReply();
        if (!command(s, socket, line))
            return;
    }
}

// Answers one command line; false when the connection is to end.
bool FtpScriptServer::command(Session& s, Socket& socket, const std::string& line) {
    const size_t space = line.find(' ');
    const std::string verb = upper(line.substr(0, space));
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);

    std::string reply;
    bool fOverride = false;
    {
        std::lock_guard lock(m_lock);
        auto it = m_replies.find(line);
        if (it == m_replies.end())
            it = m_replies.find(verb);
        if (it != m_replies.end()) {
            fOverride = true;
            reply = it->second;
        }
    }
    if (fOverride && reply.empty()) {
        socket.WaitForClose(COMMAND_TIMEOUT); // ends early when the server stops
        return false;
    }
    if (fOverride)
        return socket.Send(reply + "\r\n");

    if (verb == "USER")
        return socket.Send("331 Please specify the password.\r\n");
    if (verb == "PASS")
        return socket.Send("230 Login successful.\r\n");
    if (verb == "TYPE")
        return socket.Send("200 Type set to " + arg + ".\r\n");
    if (verb == "QUIT") {
        socket.Send("221 Goodbye.\r\n");
        return false;
    }
    if (verb == "CWD") {
        const std::string dir = resolve(s, arg);
        if (!isDirectory(dir))
            return socket.Send("550 Failed to change directory.\r\n");
        s.cwd = dir;
        return socket.Send("250 Directory successfully changed.\r\n");
    }
    if (verb == "REST") {
        s.restart = std::strtoull(arg.c_str(), nullptr, 10);
        return socket.Send("350 Restart position accepted (" + std::to_string(s.restart) +
                           ").\r\n");
    }
    if (verb == "EPSV" || verb == "PASV") {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len)) {
            if (fd >= 0)
                ::close(fd);
            return socket.Send("425 Cannot open a data listener.\r\n");
        }
        s.listener.reset(fd);
        const int port = ntohs(addr.sin_port);
        if (verb == "EPSV")
            return socket.Send("229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                               "|)\r\n");
        std::string address;
        {
            std::lock_guard lock(m_lock);
            address = m_pasvAddress;
        }
        return socket.Send("227 Entering Passive Mode (" + address + "," +
                           std::to_string(port / 256) + "," + std::to_string(port % 256) +
                           ").\r\n");
    }
    if (verb == "LIST") {
        const std::string listing = listingFor(arg);
        return transfer(s, socket, &listing, 0, 0);
    }
    if (verb == "RETR") {
        const std::string path = resolve(s, arg);
        File file{};
        bool fFound = false;
        {
            std::lock_guard lock(m_lock);
            const auto it = m_files.find(path);
            if (it != m_files.end()) {
                fFound = true;
                file = it->second;
            }
        }
        const std::uint64_t from = s.restart;
        s.restart = 0;
        if (!fFound)
            return socket.Send("550 Failed to open file.\r\n");
        return transfer(s, socket, nullptr, std::min(from, file.contentSize), file.contentSize);
    }
    return socket.Send("502 Command not implemented.\r\n");
}

// Sends the listing, or without one the file bytes [from, to), on the passive data connection;
// false when the control connection is to end.
bool FtpScriptServer::transfer(Session& s, Socket& socket, const std::string* listing,
                               std::uint64_t from, std::uint64_t to) {
    if (s.listener.fd < 0)
        return socket.Send("425 Use PORT or PASV first.\r\n");
    Fd data;
    if (waitFor(s.listener.fd, POLLIN, DATA_ACCEPT_TIMEOUT, m_server))
        data.reset(::accept4(s.listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    s.listener.reset();
    if (data.fd < 0)
        return socket.Send("425 Failed to establish connection.\r\n");
    if (!socket.Send("150 Opening data connection.\r\n"))
        return false;
    bool fStall = false;
    std::optional<std::string> finalReply;
    if (listing == nullptr) { // listings are never stalled and always end with 226
        std::lock_guard lock(m_lock);
        fStall = m_fDataStall;
        finalReply = m_finalReply;
    }
    if (fStall) {
        // Neither data nor an end: wait for the client to give up or the server to stop.
        socket.WaitForClose(COMMAND_TIMEOUT);
        return false;
    }
    bool fSent =
        listing == nullptr || sendData(data.fd, listing->data(), listing->size(), m_server);
    std::vector<char> chunk(DATA_CHUNK);
    for (std::uint64_t at = from; fSent && at < to;) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(DATA_CHUNK, to - at));
        for (size_t i = 0; i < n; ++i)
            chunk[i] = static_cast<char>(FtpFileByte(at + i));
        fSent = sendData(data.fd, chunk.data(), n, m_server);
        at += n;
    }
    data.reset();
    if (!finalReply)
        return socket.Send(fSent ? "226 Transfer complete.\r\n"
                                 : "426 Failure writing network stream.\r\n");
    if (*finalReply == CLOSE_CONNECTION)
        return false;
    if (*finalReply == NO_REPLY) {
        socket.WaitForClose(COMMAND_TIMEOUT);
        return false;
    }
    return socket.Send(*finalReply + "\r\n");
}

std::string FtpScriptServer::listingFor(const std::string& argument) const {
    std::lock_guard lock(m_lock);
    const auto it = m_listings.find(argument);
    if (it != m_listings.end())
        return it->second;
    std::string listing;
    for (const auto& [path, file] : m_files)
        if (path == argument || directoryOf(path) == argument)
            listing += FtpListLine(path.substr(path.rfind('/') + 1), file.size);
    return listing;
}

std::string FtpScriptServer::resolve(const Session& s, const std::string& name) const {
    if (!name.empty() && name[0] == '/')
        return name;
    return s.cwd == "/" ? "/" + name : s.cwd + "/" + name;
}

bool FtpScriptServer::isDirectory(const std::string& path) const {
    if (path == "/")
        return true;
    std::lock_guard lock(m_lock);
    return std::any_of(m_files.begin(), m_files.end(), [&](const auto& entry) {
        return entry.first.compare(0, path.size() + 1, path + "/") == 0;
    });
}

} // namespace testsupport
