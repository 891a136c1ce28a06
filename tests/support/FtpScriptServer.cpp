/*
 * Plays an FTP server on loopback whose replies, delays, refusals and data are set by the test.
 * Each control connection runs serve, which numbers it, applies the connection limit, greets the
 * client and then records and answers one command line at a time. A reply scripted by the test
 * goes out first; otherwise a table picks the handler by verb. EPSV or PASV leaves a listener in
 * the session, and the next LIST or RETR uses it up in transfer. Settings, files and records are
 * shared by all connections and guarded by m_lock, which is released before anything is sent or
 * waited for.
 */
#include "FtpScriptServer.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr auto DATA_ACCEPT_TIMEOUT = 5000ms;
constexpr auto COMMAND_TIMEOUT = 60000ms; // a client silent this long is dropped
// Both the size of the send buffer in transfer and the upper limit of one step, so a pace set by a
// test cannot run past the buffer.
constexpr size_t DATA_CHUNK = 65536;

// A socket descriptor closed on scope exit.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Takes ownership of f after closing the descriptor held so far; without an argument it only
    // closes. A negative value means nothing is held.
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
        // An error or hang-up on the socket also makes poll return more than 0, so true means only
        // that the next call will not wait; that call then reports the failure. An interrupted
        // poll counts as an empty slice.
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
        // MSG_DONTWAIT keeps a full socket buffer from blocking here, where a stopping server
        // would go unnoticed; a partial send moves on by n and waits again. MSG_NOSIGNAL turns a
        // client's close into an error return, as SIGPIPE would by default end the whole test
        // process.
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

// "/pub/a.bin" gives "/pub"; "/a.bin" and a name without a slash give "/".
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

// What one control connection remembers between commands. It lives on the stack of serve and is
// used by that handler alone, so it needs no lock. The restart offset is set by REST and used up
// by the next RETR; the listener closes with the session if no transfer took it.
struct FtpScriptServer::Session {
    int index = 0;
    std::string cwd = "/";
    std::uint64_t restart = 0;
    Fd listener;
};

FtpScriptServer::FtpScriptServer()
    : m_server([this](Socket& socket, LoopbackServer&) { serve(socket); }) {}

FtpScriptServer::~FtpScriptServer() {
    // Handlers use the members of this object, so the server is stopped in the body, before the
    // destruction of any member begins.
    m_server.Stop();
}

std::string FtpScriptServer::Url(const std::string& path, const std::string& userInfo) const {
    return "ftp://" + (userInfo.empty() ? "" : userInfo + "@") +
           "127.0.0.1:" + std::to_string(Port()) + path;
}

// Listings and MLST announce size, while RETR sends only contentSize bytes, cut to size when
// larger. With size 1000 and contentSize 400 the client is told 1000, gets 400 and still reads
// 226, unless another final reply is set.
void FtpScriptServer::AddFile(const std::string& path, std::uint64_t size,
                              std::uint64_t contentSize) {
    std::lock_guard lock(m_lock);
    m_files[path] = File{size, std::min(size, contentSize)};
}

void FtpScriptServer::SetListing(const std::string& argument, std::string bytes) {
    std::lock_guard lock(m_lock);
    m_listings[argument] = std::move(bytes);
}

// The key is a whole command line exactly as the client sends it, or a verb in capitals, since the
// verb is raised to capitals before the lookup. The line end is added on sending.
void FtpScriptServer::SetReply(const std::string& commandOrVerb, std::string reply) {
    std::lock_guard lock(m_lock);
    m_replies[commandOrVerb] = std::move(reply);
}

// The greeting is sent as it stands, so unlike a scripted reply it must bring its own line end.
void FtpScriptServer::SetGreeting(std::string greeting) {
    std::lock_guard lock(m_lock);
    m_greeting = std::move(greeting);
}

void FtpScriptServer::SetEndlessGreeting() {
    std::lock_guard lock(m_lock);
    m_fEndlessGreeting = true;
}

// The limit goes by connection number, so connections already closed count too, and a negative n
// means no limit. With n = 4 and nSilent = 2, connections 0 to 3 are served, 4 and 5 are held
// without a word, and those from 6 on get 421.
void FtpScriptServer::SetMaxLogons(int n, int nSilent) {
    std::lock_guard lock(m_lock);
    m_nMaxLogons = n;
    m_nSilentLogons = nSilent;
}

void FtpScriptServer::SetListingPace(std::chrono::milliseconds interval) {
    std::lock_guard lock(m_lock);
    m_listingPace = interval;
}

void FtpScriptServer::SetPassiveForgetsRestart() {
    std::lock_guard lock(m_lock);
    m_fPassiveForgetsRestart = true;
}

std::vector<std::pair<int, std::uint64_t>> FtpScriptServer::Retrievals() const {
    std::lock_guard lock(m_lock);
    return m_retrievals;
}

void FtpScriptServer::SetMlst() {
    std::lock_guard lock(m_lock);
    m_fMlst = true;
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

void FtpScriptServer::SetNoopDelay(std::chrono::milliseconds idle,
                                   std::chrono::milliseconds loaded) {
    std::lock_guard lock(m_lock);
    m_noopIdle = idle;
    m_noopLoaded = loaded;
}

// A retrieval then pauses before each step bytes: 2500 bytes at a step of 1000 go out as 1000,
// 1000 and 500, with three pauses. A step of 0 turns pacing off, whatever the pause.
void FtpScriptServer::SetRetrievalPace(std::uint64_t step, std::chrono::milliseconds pause) {
    std::lock_guard lock(m_lock);
    m_nPaceStep = step;
    m_pacePause = pause;
}

// The outer index is the connection number; a connection that sent no command keeps its place with
// an empty list.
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
    // The delay was copied under the lock and is slept without it, so other connections go on
    // meanwhile. Slices of at most 10 ms let a stopping server end the wait early.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!m_server.Stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(delay, 10ms));
}

int FtpScriptServer::OpenConnections() const {
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_liveFds.size());
}

int FtpScriptServer::MostOpenConnections() const {
    std::lock_guard lock(m_lock);
    return m_nMostOpen;
}

void FtpScriptServer::serve(Socket& socket) {
    {
        std::lock_guard lock(m_lock);
        // A connection the client has closed may still have its handler: its end is at the
        // socket already, the client closed it before it opened this one.
        int nOpen = 1;
        for (const int fd : m_liveFds) {
            pollfd p{fd, POLLRDHUP, 0};
            nOpen += ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0 ? 0 : 1;
        }
        m_nMostOpen = std::max(m_nMostOpen, nOpen);
        m_liveFds.push_back(socket.Fd());
    }
    // Takes the descriptor off the live list on every way out of serve. The caller still holds the
    // socket at that moment, so the number cannot yet belong to a newer connection.
    struct Done {
        FtpScriptServer& server;
        int fd;
        ~Done() {
            std::lock_guard lock(server.m_lock);
            std::erase(server.m_liveFds, fd);
        }
    } done{*this, socket.Fd()};

    Session s;
    std::string greeting;
    bool fEndless = false;
    bool fRefused = false;
    bool fSilent = false;
    {
        std::lock_guard lock(m_lock);
        // Connections are numbered in the order they were accepted, not the order their
        // handlers happen to start in.
        s.index =
            socket.AcceptIndex() >= 0 ? socket.AcceptIndex() : static_cast<int>(m_commands.size());
        // Handlers may start out of order: if connection 3 comes first, the list grows to four
        // entries, and 0 to 2 find theirs ready. It never shrinks, so no recorded commands are
        // lost.
        if (m_commands.size() <= static_cast<size_t>(s.index))
            m_commands.resize(static_cast<size_t>(s.index) + 1);
        greeting = m_greeting;
        fEndless = m_fEndlessGreeting;
        fRefused = m_nMaxLogons >= 0 && s.index >= m_nMaxLogons;
        fSilent = fRefused && s.index < m_nMaxLogons + m_nSilentLogons;
    }
    if (fSilent) {
        socket.WaitForClose(COMMAND_TIMEOUT); // ends early when the server stops
        return;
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
            // The line is recorded before it is answered, so a test that has seen the reply also
            // finds the command in the records.
            std::lock_guard lock(m_lock);
            m_commands[static_cast<size_t>(s.index)].push_back(line);
            m_log.emplace_back(s.index, line);
        }
        delayReply();
        if (!command(s, socket, line))
            return;
    }
}

bool FtpScriptServer::command(Session& s, Socket& socket, const std::string& line) {
    const size_t space = line.find(' ');
    // Only the first space splits the line: "cwd my dir" becomes the verb "CWD" with the argument
    // "my dir". Without a space the whole line is the verb.
    Command c{s, socket, upper(line.substr(0, space)),
              space == std::string::npos ? "" : line.substr(space + 1)};
    // A scripted reply stands in for the handler altogether, so the session does not change: after
    // a scripted 350 to REST, the next RETR still starts at the old offset.
    if (const auto reply = scriptedReply(line, c.verb)) {
        if (reply->empty()) {                     // NO_REPLY
            socket.WaitForClose(COMMAND_TIMEOUT); // ends early when the server stops
            return false;
        }
        return socket.Send(*reply + "\r\n");
    }
    using Handler = bool (FtpScriptServer::*)(Command&);
    // Built once, on first use, and constant from then on, so all connections read it without a
    // lock.
    static const std::map<std::string, Handler> HANDLERS{
        {"USER", &FtpScriptServer::onLogOn},    {"PASS", &FtpScriptServer::onLogOn},
        {"TYPE", &FtpScriptServer::onType},     {"QUIT", &FtpScriptServer::onQuit},
        {"CWD", &FtpScriptServer::onCwd},       {"REST", &FtpScriptServer::onRest},
        {"EPSV", &FtpScriptServer::onPassive},  {"PASV", &FtpScriptServer::onPassive},
        {"FEAT", &FtpScriptServer::onFeatures}, {"MLST", &FtpScriptServer::onFeatures},
        {"LIST", &FtpScriptServer::onList},     {"RETR", &FtpScriptServer::onRetr},
        {"NOOP", &FtpScriptServer::onNoop},
    };
    const auto it = HANDLERS.find(c.verb);
    if (it == HANDLERS.end())
        return socket.Send("502 Command not implemented.\r\n");
    return (this->*it->second)(c);
}

std::optional<std::string> FtpScriptServer::scriptedReply(const std::string& line,
                                                          const std::string& verb) const {
    std::lock_guard lock(m_lock);
    // The whole line is tried before the verb, so a reply set for "CWD pub" wins over one set for
    // "CWD", which still answers the other folders.
    auto it = m_replies.find(line);
    if (it == m_replies.end())
        it = m_replies.find(verb);
    if (it == m_replies.end())
        return std::nullopt;
    return it->second;
}

bool FtpScriptServer::onLogOn(Command& c) {
    return c.socket.Send(c.verb == "USER" ? "331 Please specify the password.\r\n"
                                          : "230 Login successful.\r\n");
}

bool FtpScriptServer::onType(Command& c) {
    return c.socket.Send("200 Type set to " + c.arg + ".\r\n");
}

bool FtpScriptServer::onQuit(Command& c) {
    c.socket.Send("221 Goodbye.\r\n");
    return false;
}

bool FtpScriptServer::onNoop(Command& c) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(m_lock);
        // m_nSending counts retrievals on all connections, so a NOOP on one session is answered
        // with the loaded delay while another session is sending. The choice is made once, when
        // the command arrives.
        delay = m_nSending.load() > 0 ? m_noopLoaded : m_noopIdle;
    }
    m_server.Stall(delay);
    return c.socket.Send("200 NOOP ok.\r\n");
}

bool FtpScriptServer::onCwd(Command& c) {
    const std::string dir = resolve(c.s, c.arg);
    if (!isDirectory(dir))
        return c.socket.Send("550 Failed to change directory.\r\n");
    c.s.cwd = dir;
    return c.socket.Send("250 Directory successfully changed.\r\n");
}

bool FtpScriptServer::onRest(Command& c) {
    // An argument that is not a number counts as 0. The offset is not checked against a file here,
    // as none has been named yet; onRetr cuts it to the content.
    c.s.restart = std::strtoull(c.arg.c_str(), nullptr, 10);
    return c.socket.Send("350 Restart position accepted (" + std::to_string(c.s.restart) +
                         ").\r\n");
}

// EPSV and PASV: a data listener of the session's own on a free loopback port.
bool FtpScriptServer::onPassive(Command& c) {
    {
        std::lock_guard lock(m_lock);
        // The offset is dropped after REST has been accepted, so a client that sends REST, then
        // EPSV or PASV, then RETR gets the file from its start.
        if (m_fPassiveForgetsRestart)
            c.s.restart = 0;
    }
    int port = 0;
    const int fd = ListenOnLoopback(0, 1, &port);
    if (fd < 0)
        return c.socket.Send("425 Cannot open a data listener.\r\n");
    // A listener left from an earlier EPSV or PASV is closed here, so only the port announced last
    // can be used.
    c.s.listener.reset(fd);
    if (c.verb == "EPSV")
        return c.socket.Send("229 Entering Extended Passive Mode (|||" + std::to_string(port) +
                             "|)\r\n");
    std::string address;
    {
        std::lock_guard lock(m_lock);
        address = m_pasvAddress;
    }
    // The port goes out as two numbers, high part first: 50000 becomes 195,80, since 195 * 256 +
    // 80 = 50000. The address is the test's text, while the listener stays on loopback whatever it
    // says.
    return c.socket.Send("227 Entering Passive Mode (" + address + "," +
                         std::to_string(port / 256) + "," + std::to_string(port % 256) + ").\r\n");
}

// FEAT and MLST: answered only when SetMlst was called.
bool FtpScriptServer::onFeatures(Command& c) {
    bool fMlst = false;
    std::optional<File> file;
    const std::string path = resolve(c.s, c.arg);
    {
        std::lock_guard lock(m_lock);
        fMlst = m_fMlst;
        if (const auto it = m_files.find(path); it != m_files.end())
            file = it->second;
    }
    if (!fMlst)
        return c.socket.Send("502 Command not implemented.\r\n");
    if (c.verb == "FEAT")
        return c.socket.Send("211-Features:\r\n EPSV\r\n MLST type*;size*;\r\n"
                             " REST STREAM\r\n211 End\r\n");
    if (file)
        return c.socket.Send("250-Listing " + c.arg + "\r\n type=file;size=" +
                             std::to_string(file->size) + "; " + path + "\r\n250 End\r\n");
    // isDirectory takes m_lock itself, which is why the lookup above ends its lock first.
    if (isDirectory(path))
        return c.socket.Send("250-Listing " + c.arg + "\r\n type=dir; " + path + "\r\n250 End\r\n");
    return c.socket.Send("550 No such file or directory.\r\n");
}

bool FtpScriptServer::onList(Command& c) {
    // The argument is used as sent, not resolved against the working directory, so it has to match
    // a scripted listing's key or an absolute path literally.
    const std::string listing = listingFor(c.arg);
    return transfer(c.s, c.socket, &listing, 0, 0);
}

bool FtpScriptServer::onRetr(Command& c) {
    std::optional<File> file;
    {
        std::lock_guard lock(m_lock);
        if (const auto it = m_files.find(resolve(c.s, c.arg)); it != m_files.end())
            file = it->second;
    }
    const std::uint64_t from = c.s.restart;
    // The offset holds for one RETR only and is spent even when the file is not found.
    c.s.restart = 0;
    if (!file)
        return c.socket.Send("550 Failed to open file.\r\n");
    {
        std::lock_guard lock(m_lock);
        // Records the offset the client asked for, before the cut below. An offset of 900 in a
        // file with 400 bytes of content is recorded as 900, and the transfer then sends nothing
        // and ends normally.
        m_retrievals.emplace_back(c.s.index, from);
    }
    return transfer(c.s, c.socket, nullptr, std::min(from, file->contentSize), file->contentSize);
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
    // One passive command serves one transfer: the listener goes whether or not a client
    // connected, so the next LIST or RETR needs a new EPSV or PASV.
    s.listener.reset();
    if (data.fd < 0)
        return socket.Send("425 Failed to establish connection.\r\n");
    if (!socket.Send("150 Opening data connection.\r\n"))
        return false;
    bool fStall = false;
    std::optional<std::string> finalReply;
    std::chrono::milliseconds pace{0};
    {
        std::lock_guard lock(m_lock);
        if (listing == nullptr) { // listings are never stalled and always end with 226
            fStall = m_fDataStall;
            finalReply = m_finalReply;
        } else {
            pace = m_listingPace;
        }
    }
    if (fStall) {
        // Neither data nor an end: wait for the client to give up or the server to stop.
        socket.WaitForClose(COMMAND_TIMEOUT);
        return false;
    }
    // A listing without a pace is sent whole here. For a paced listing or a retrieval this only
    // starts fSent as true, and the loops below do the sending until it turns false.
    bool fSent = listing == nullptr || pace.count() > 0 ||
                 sendData(data.fd, listing->data(), listing->size(), m_server);
    // A paced listing goes out one byte at a time with a wait before each, so 70 bytes at 10 ms
    // take at least 700 ms.
    for (size_t i = 0; listing != nullptr && pace.count() > 0 && fSent && i < listing->size(); ++i)
        fSent = m_server.Stall(pace) && sendData(data.fd, listing->data() + i, 1, m_server);
    std::uint64_t step = DATA_CHUNK;
    std::chrono::milliseconds pause{0};
    {
        std::lock_guard lock(m_lock);
        // The step is cut to DATA_CHUNK because the buffer below holds no more than that.
        if (listing == nullptr && m_nPaceStep > 0)
            std::tie(step, pause) = std::pair(std::min(step, m_nPaceStep), m_pacePause);
    }
    const int nSending = listing == nullptr ? 1 : 0; // a retrieval sends, a listing does not
    // There must be no return between this and the matching subtraction, or NOOP would be answered
    // with the loaded delay from then on.
    m_nSending += nSending;
    std::vector<char> chunk(DATA_CHUNK);
    // A listing comes with from and to both 0, so this loop does nothing for it.
    for (std::uint64_t at = from; fSent && at < to;) {
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(step, to - at));
        fSent = pause.count() == 0 || m_server.Stall(pause);
        // The pattern is given the offset in the file, not in this transfer, so that a retrieval
        // restarted at 5000 asks for the bytes that belong at 5000.
        FillPattern(chunk.data(), n, at);
        fSent = fSent && sendData(data.fd, chunk.data(), n, m_server);
        at += n;
    }
    m_nSending -= nSending;
    // Closing the data connection is what tells the client that the data has ended, so it comes
    // before the final reply, and also before the waits and closes that can replace that reply.
    data.reset();
    // Without a set final reply the outcome decides between 226 and 426. A set one is used even if
    // sending failed.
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
    // A file's own path lists that file alone; a folder lists the files directly in it. With
    // "/pub/a.bin" and "/pub/x/b.bin", "/pub" gives one line, for a.bin, and none for the folder
    // x. An unknown path gives an empty listing, not an error.
    for (const auto& [path, file] : m_files)
        if (path == argument || directoryOf(path) == argument)
            listing += FtpListLine(path.substr(path.rfind('/') + 1), file.size);
    return listing;
}

// Joins by text alone: "a" in "/pub" gives "/pub/a", and in "/" it gives "/a". ".." has no special
// meaning, so "CWD .." from "/pub" looks for "/pub/.." and is refused unless a file was added
// under that very name.
std::string FtpScriptServer::resolve(const Session& s, const std::string& name) const {
    if (!name.empty() && name[0] == '/')
        return name;
    return s.cwd == "/" ? "/" + name : s.cwd + "/" + name;
}

// Folders exist only as the beginnings of added file paths. The added "/" keeps "/pub" from
// matching "/public/a.bin". The caller must not hold m_lock.
bool FtpScriptServer::isDirectory(const std::string& path) const {
    if (path == "/")
        return true;
    std::lock_guard lock(m_lock);
    return std::any_of(m_files.begin(), m_files.end(), [&](const auto& entry) {
        return entry.first.compare(0, path.size() + 1, path + "/") == 0;
    });
}

} // namespace testsupport
