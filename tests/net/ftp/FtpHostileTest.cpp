// FTP servers that misbehave, as a table, at the downloader's level: each row plays one fault
// and states what the tester does about it. Whatever the server does, Start returns or throws
// within the client's limits, the counter never passes the total, and deleting the
// downloader returns at once.
#include "Downloads.h"
#include "FtpScriptServer.h"
#include "FtpTestSupport.h"
#include "engine/DownloadError.h"
#include "engine/FtpDownloader.h"
#include "platform/inet/InternetException.h"

#include <functional>
#include <gtest/gtest.h>

using namespace testsupport;
using namespace ftptest;

namespace {

// Runs the FTP downloader once per table row against a scripted server that has been given that
// row's fault. A row pairs a lambda that sets up the server with the outcome expected of the
// client. The test loop builds a new server, applies the row, calls Start and turns its return
// value or exception into an observed outcome. That outcome, the size and the downloader itself
// then go to ExpectOutcome, which also receives the memory reading taken before the row began.
constexpr const char* PATH = "/pub/speed/f.bin";
constexpr DWORD SIZE = 200000; // nine segments of 22222 bytes and one of 2

using Outcome = HostileOutcome;

struct Row {
    const char* name;
    std::function<void(FtpScriptServer&)> script;
    // Start alone can't show SHORT: the loop records COMPLETES for any known size, so the two
    // differ only in what ExpectOutcome finds afterwards.
    Outcome outcome;
};

// The seed is fixed, so every run sends the same bytes and a failing row can be repeated.
std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence is the same on every
        // platform.
        x = x * 1103515245 + 12345;
        // Takes the top byte because the low bits of such a generator repeat after short cycles.
        // The first step gives 3554416254, whose top byte is 211.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"greeting of noise", [](FtpScriptServer& s) { s.SetGreeting(randomBytes(300)); },
         Outcome::THROWS},
        {"greeting without end", [](FtpScriptServer& s) { s.SetEndlessGreeting(); },
         Outcome::THROWS},
        {"421 on connecting", [](FtpScriptServer& s) { s.SetGreeting("421 go away\r\n"); },
         Outcome::THROWS},
        {"421 to USER", [](FtpScriptServer& s) { s.SetReply("USER", "421 closing"); },
         Outcome::THROWS},
        {"421 to PASS", [](FtpScriptServer& s) { s.SetReply("PASS", "421 closing"); },
         Outcome::THROWS},
        {"no answer to PASS",
         [](FtpScriptServer& s) { s.SetReply("PASS", FtpScriptServer::NO_REPLY); },
         Outcome::THROWS},
        {"over-long reply line",
         [](FtpScriptServer& s) { s.SetReply("PASS", "230 " + std::string(100000, 'x')); },
         Outcome::THROWS},
        {"421 to the look-up",
         [](FtpScriptServer& s) {
             // The look-up lists the folder first and then the file's own path, so both commands
             // must fail for the size to stay unknown.
             s.SetReply("LIST /pub/speed", "421 closing");
             s.SetReply(std::string("LIST ") + PATH, "421 closing");
         },
         Outcome::UNKNOWN},
        {"listing of random bytes",
         [](FtpScriptServer& s) { s.SetListing("/pub/speed", randomBytes(30000)); },
         Outcome::UNKNOWN},
        {"listing whose size is not a number",
         [](FtpScriptServer& s) {
             // The characters after the 2 are capital letters O, not zeros. A parser that stopped
             // at the first non-digit would accept a size of 2.
             s.SetListing("/pub/speed", "-rw-r--r-- 1 ftp ftp 2OOOOO Jan 01 12:00 f.bin\r\n");
         },
         Outcome::UNKNOWN},
        {"421 to the second log-on", [](FtpScriptServer& s) { s.SetMaxLogons(1); },
         Outcome::SEGMENT_THROWS},
        {"421 to CWD", [](FtpScriptServer& s) { s.SetReply("CWD", "421 closing"); },
         Outcome::SHORT},
        {"421 to the restart", [](FtpScriptServer& s) { s.SetReply("REST", "421 closing"); },
         Outcome::COMPLETES},
        {"restart refused, file sent from its start",
         [](FtpScriptServer& s) { s.SetReply("REST", "502 not implemented"); }, Outcome::COMPLETES},
        {"421 to TYPE I", [](FtpScriptServer& s) { s.SetReply("TYPE I", "421 closing"); },
         Outcome::SHORT},
        {"both passive modes refused",
         [](FtpScriptServer& s) {
             // The client falls back from EPSV to PASV, so refusing just one would leave it a way
             // to open the data connection.
             s.SetReply("EPSV", "421 closing");
             s.SetReply("PASV", "421 closing");
         },
         Outcome::UNKNOWN},
        {"227 naming another host",
         [](FtpScriptServer& s) {
             // Refusing EPSV forces the client to PASV, whose 227 reply is the one that carries a
             // host address.
             s.SetReply("EPSV", "500 no");
             s.SetPasvAddress("127,0,0,2");
         },
         Outcome::COMPLETES},
        {"229 of garbage", [](FtpScriptServer& s) { s.SetReply("EPSV", "229 Entering (|||x|)"); },
         Outcome::THROWS},
        {"229 naming a closed port",
         [](FtpScriptServer& s) { s.SetReply("EPSV", "229 Entering (|||1|)"); }, Outcome::THROWS},
        {"421 to RETR", [](FtpScriptServer& s) { s.SetReply("RETR", "421 closing"); },
         Outcome::SHORT},
        {"no answer to RETR",
         [](FtpScriptServer& s) { s.SetReply("RETR", FtpScriptServer::NO_REPLY); }, Outcome::SHORT},
        {"data connection that never ends", [](FtpScriptServer& s) { s.SetDataStall(); },
         Outcome::SHORT},
        {"file shorter than listed", [](FtpScriptServer& s) { s.AddFile(PATH, SIZE, SIZE / 2); },
         Outcome::SHORT},
        {"control connection closed after the data",
         [](FtpScriptServer& s) { s.SetFinalReply(FtpScriptServer::CLOSE_CONNECTION); },
         Outcome::COMPLETES},
        {"no final reply after the data",
         [](FtpScriptServer& s) { s.SetFinalReply(FtpScriptServer::NO_REPLY); },
         Outcome::COMPLETES},
        {"426 after all the data", [](FtpScriptServer& s) { s.SetFinalReply("426 aborted"); },
         Outcome::COMPLETES},
    };
    return table;
}

TEST(FtpHostile, EveryMisbehaviourEndsInItsDocumentedOutcome) {
    // Declared outside the loop so that the short limits cover every row and outlast each
    // downloader; its destructor restores the saved ones.
    ShortTimeouts limits;
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const long rssBefore = ResidentKiB();
        FtpScriptServer server;
        server.AddFile(PATH, SIZE);
        // Runs after AddFile, so a row can add the same path again with fewer bytes served, and
        // before the downloader exists, so the fault is in place when it connects.
        row.script(server);
        auto d = std::make_unique<CFtpDownloader>(server.Url(PATH).c_str());
        DWORD size = 0;
        Outcome seen = Outcome::COMPLETES;
        try {
            size = d->Start();
            // Start returns once the size is known, so COMPLETES here doesn't yet mean that all
            // the bytes arrived.
            seen = size == SIZE_UNKNOWN ? Outcome::UNKNOWN : Outcome::COMPLETES;
        } catch (const CDownloadError& e) {
            EXPECT_STREQ(e.what(), "Internet error");
            seen = Outcome::THROWS;
        } catch (const CInternetException&) {
            // With one log-on allowed, the probe uses it up and a segment's log-on is refused,
            // which surfaces as this type rather than CDownloadError.
            seen = Outcome::SEGMENT_THROWS;
        }
        // Every segment meets its fault within the shortened limits.
        ExpectOutcome(std::move(d), row.outcome, seen, size, SIZE, rssBefore);
    }
}

} // namespace
