#pragma once
// A scripted FTP server on 127.0.0.1 for tests. It answers the commands a client sends from a
// table of default replies (log-on, TYPE, CWD, REST, EPSV/PASV, LIST, RETR), serves files
// whose byte i is PatternByte(i) from passive data listeners on 127.0.0.1, records every
// command line of every connection in order and the offset each retrieval started at, and
// plays faults: a reply replaced or withheld, a greeting of any bytes or one that never ends, a
// limit on log-ons, a data connection that never ends, a listing sent slowly, a 227 reply
// naming another address, a restart point forgotten at a passive command.
#include "LoopbackServer.h"
#include "Pattern.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A listing line as Unix-like servers write it, CR LF included.
std::string FtpListLine(const std::string& name, std::uint64_t size);

class FtpScriptServer {
public:
    // Withheld reply: the server reads the command and answers nothing until it stops.
    static constexpr const char* NO_REPLY = "";
    // For SetFinalReply: the control connection is closed instead of a reply.
    static constexpr const char* CLOSE_CONNECTION = "\x04";

    FtpScriptServer();
    ~FtpScriptServer();
    FtpScriptServer(const FtpScriptServer&) = delete;
    FtpScriptServer& operator=(const FtpScriptServer&) = delete;

    int Port() const { return m_server.Port(); }
    std::string Url(const std::string& path, const std::string& userInfo = "") const;

    // --- Script; set before clients connect.
    // A file at an absolute path ("/pub/speed/10MB.bin"): listed by LIST of the path or of
    // its directory with its size, retrieved by RETR from the restart offset (contentSize
    // bytes exist: a listed size larger than that serves only contentSize bytes).
    void AddFile(const std::string& path, std::uint64_t size,
                 std::uint64_t contentSize = UINT64_MAX);
    // LIST <argument> sends exactly these bytes instead of the listing made from the files.
    void SetListing(const std::string& argument, std::string bytes);
    // Replaces the default reply to a whole command line ("LIST /pub/speed") or to a verb
    // ("REST"); the text is sent as given plus CR LF, or not at all for NO_REPLY.
    void SetReply(const std::string& commandOrVerb, std::string reply);
    // The bytes sent on connecting, CR LF included (default "220 ready\r\n").
    void SetGreeting(std::string greeting);
    // A multi-line greeting whose lines never end.
    void SetEndlessGreeting();
    // Connections after the first n are greeted with 421 and closed; the first nSilent of them
    // instead get no greeting at all (held until the client leaves), as from a server that stops
    // accepting while it is full.
    void SetMaxLogons(int n, int nSilent = 0);
    // After 150 to a RETR the data connection sends nothing and never closes (LIST works).
    void SetDataStall();
    // What follows the data of a RETR on the control connection, instead of "226 ...": this
    // reply, nothing until the client leaves (NO_REPLY), or the end of the control connection
    // (CLOSE_CONNECTION).
    void SetFinalReply(std::string reply);
    // FEAT offers MLST, and MLST <path> answers 250 with the file's facts, or 550 for a path
    // that is neither a file nor a folder. Without this FEAT and MLST are not implemented.
    void SetMlst();
    // A listing's data goes out one byte per interval: a server that never stalls long enough
    // for a client's idle limit, and never ends either.
    void SetListingPace(std::chrono::milliseconds interval);
    // EPSV and PASV clear the restart point set by REST, as some servers do: a restart then
    // holds only when the retrieval follows it with no passive command between.
    void SetPassiveForgetsRestart();
    // The address a 227 reply names, as "h1,h2,h3,h4" (default "127,0,0,1").
    void SetPasvAddress(std::string address);
    // Every reply, the greeting included, is sent this long after its command: a server at the
    // end of a link with latency.
    void SetReplyDelay(std::chrono::milliseconds delay);
    // NOOP is answered "200" this long after it is read (default at once), or after loaded
    // while a retrieval sends its data: a link whose queue fills while the file goes through.
    void SetNoopDelay(std::chrono::milliseconds idle, std::chrono::milliseconds loaded);
    // Each retrieval sends step bytes, then waits pause, and so on (default: as fast as the
    // client takes them).
    void SetRetrievalPace(std::uint64_t step, std::chrono::milliseconds pause);

    // --- What clients did.
    // The command lines of each connection, connections in the order they were accepted.
    std::vector<std::vector<std::string>> Commands() const;
    // Every command line of every connection in the order the server read them: (connection
    // index as in Commands(), line).
    std::vector<std::pair<int, std::string>> Log() const;
    // The offset each retrieval started its data at, in the order they started: (connection
    // index as in Commands(), offset).
    std::vector<std::pair<int, std::uint64_t>> Retrievals() const;
    // Connections whose handler still runs (the client has not closed).
    int OpenConnections() const;
    // The most control connections the client held open at once: counted as each is accepted,
    // those the client has closed (its end seen at the socket) left out.
    int MostOpenConnections() const;

private:
    struct Session;
    // One command line being answered: its session, its connection, its verb (upper case)
    // and its argument.
    struct Command {
        Session& s;
        Socket& socket;
        std::string verb;
        std::string arg;
    };
    void serve(Socket& socket);
    // Waits the reply delay, or until the server stops.
    void delayReply() const;
    // Answers one command line; false when the connection is to end.
    bool command(Session& s, Socket& socket, const std::string& line);
    // The reply SetReply put in place of the default for this line or verb, if any.
    std::optional<std::string> scriptedReply(const std::string& line,
                                             const std::string& verb) const;
    // The default answers, one a verb (or a pair of verbs answered alike); false when the
    // connection is to end.
    bool onLogOn(Command& c);
    bool onType(Command& c);
    bool onQuit(Command& c);
    bool onCwd(Command& c);
    bool onRest(Command& c);
    bool onPassive(Command& c);
    bool onFeatures(Command& c);
    bool onList(Command& c);
    bool onNoop(Command& c);
    bool onRetr(Command& c);
    bool transfer(Session& s, Socket& socket, const std::string* listing, std::uint64_t from,
                  std::uint64_t to);
    std::string listingFor(const std::string& argument) const;
    std::string resolve(const Session& s, const std::string& name) const;
    bool isDirectory(const std::string& path) const;

    struct File {
        std::uint64_t size;
        std::uint64_t contentSize;
    };

    mutable std::mutex m_lock; // guards everything below
    std::map<std::string, File> m_files;
    std::map<std::string, std::string> m_listings;
    std::map<std::string, std::string> m_replies;
    std::string m_greeting = "220 ready\r\n";
    bool m_fEndlessGreeting = false;
    int m_nMaxLogons = -1;
    int m_nSilentLogons = 0; // of the connections past m_nMaxLogons, greeted with nothing
    std::chrono::milliseconds m_listingPace{0};
    bool m_fPassiveForgetsRestart = false;
    std::vector<std::pair<int, std::uint64_t>> m_retrievals;
    bool m_fDataStall = false;
    bool m_fMlst = false;
    std::optional<std::string> m_finalReply;
    std::string m_pasvAddress = "127,0,0,1";
    std::chrono::milliseconds m_replyDelay{0};
    std::chrono::milliseconds m_noopIdle{0};
    std::chrono::milliseconds m_noopLoaded{0};
    std::uint64_t m_nPaceStep = 0; // 0: no pace
    std::chrono::milliseconds m_pacePause{0};
    std::atomic<int> m_nSending{0}; // retrievals sending their data
    std::vector<std::vector<std::string>> m_commands;
    std::vector<std::pair<int, std::string>> m_log;
    std::vector<int> m_liveFds; // control connections whose handler runs
    int m_nMostOpen = 0;

    LoopbackServer m_server; // last: its threads stop before the script goes
};

} // namespace testsupport
