// The FTP client against the scripted server: the commands on the wire, restart offsets in
// the data, passive fall-back, streams, finds, hostile servers and aborts.
#include "Deadline.h"
#include "FtpScriptServer.h"
#include "FtpTestSupport.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using namespace ftptest;

namespace {

using Commands = std::vector<std::string>;
const Commands LOGON{"USER anonymous", "PASS veltrano@"};

Commands operator+(Commands a, const Commands& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::unique_ptr<CFtpConnection> connect(const FtpScriptServer& server,
                                        const char* pszUser = nullptr,
                                        const char* pszPassword = nullptr) {
    return std::make_unique<CFtpConnection>("127.0.0.1", pszUser, pszPassword,
                                            static_cast<INTERNET_PORT>(server.Port()), TRUE);
}

// Reads the stream to its end in 5120-byte reads; every read but the last is full.
std::vector<unsigned char> readAll(CInternetFile& file) {
    std::vector<unsigned char> data;
    unsigned char buffer[5120];
    UINT n = sizeof buffer;
    while (n == sizeof buffer) {
        n = file.Read(buffer, sizeof buffer);
        data.insert(data.end(), buffer, buffer + n);
    }
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    return data;
}

DWORD errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const CInternetException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// The type set before the restart holds for the retrieval, which sends no TYPE of its own.
TEST(FtpClient, RetrievalStartsAtTheRestartOffset) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/f.bin", 100000);
    auto pConnection = connect(server);
    EXPECT_TRUE(pConnection->SetCurrentDirectory("/pub/speed"));
    EXPECT_TRUE(pConnection->SetTransferType(FTP_TRANSFER_TYPE_BINARY));
    EXPECT_EQ(pConnection->Command("rest 12345", FALSE, FTP_TRANSFER_TYPE_ASCII), nullptr);
    auto pFile = pConnection->OpenFile("f.bin");
    const auto data = readAll(*pFile);
    ASSERT_EQ(data.size(), 100000u - 12345u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternByte(12345 + i)) << "byte " << i;
    pFile->Close();
    // The connection is free again once the stream has ended.
    EXPECT_FALSE(pConnection->SetCurrentDirectory("/nowhere"));
    const Commands expected = LOGON + Commands{"CWD /pub/speed", "TYPE I",     "rest 12345",
                                               "EPSV",           "RETR f.bin", "CWD /nowhere"};
    EXPECT_EQ(server.Commands().at(0), expected);
}

// A data connection opened ahead of the transfer takes the restart sent after it straight to
// the retrieval, on a server that forgets the restart point at a passive command. A transfer
// in another type than the one it was opened for opens its own.
TEST(FtpClient, ADataConnectionOpenedAheadPutsTheRestartRightBeforeTheRetrieval) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/f.bin", 100000);
    server.SetPassiveForgetsRestart();
    auto pConnection = connect(server);
    EXPECT_TRUE(pConnection->SetCurrentDirectory("/pub/speed"));
    pConnection->OpenDataConnection(FTP_TRANSFER_TYPE_BINARY);
    EXPECT_EQ(pConnection->Command("rest 12345", FALSE, FTP_TRANSFER_TYPE_ASCII), nullptr);
    auto pFile = pConnection->OpenFile("f.bin");
    const auto data = readAll(*pFile);
    ASSERT_EQ(data.size(), 100000u - 12345u);
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(data[i], PatternByte(12345 + i)) << "byte " << i;
    pFile->Close();
    pConnection->OpenDataConnection(FTP_TRANSFER_TYPE_ASCII);
    EXPECT_EQ(readAll(*pConnection->OpenFile("f.bin")).size(), 100000u);
    const Commands expected =
        LOGON + Commands{"CWD /pub/speed", "TYPE I", "EPSV",   "rest 12345", "RETR f.bin",
                         "TYPE A",         "EPSV",   "TYPE I", "EPSV",       "RETR f.bin"};
    EXPECT_EQ(server.Commands().at(0), expected);
    EXPECT_EQ(server.Retrievals(),
              (std::vector<std::pair<int, std::uint64_t>>{{0, 12345}, {0, 0}}));
}

// TYPE goes on the wire only when the type changes (a session begins in ASCII, the protocol's
// default); a raw TYPE of the caller's own leaves the next transfer to set its type again.
TEST(FtpClient, TypeIsSentOnlyWhenItChanges) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 10);
    server.SetReply("TYPE E", "504 Type not implemented.");
    auto pConnection = connect(server);
    EXPECT_TRUE(pConnection->SetTransferType(FTP_TRANSFER_TYPE_ASCII));
    EXPECT_TRUE(pConnection->SetTransferType(FTP_TRANSFER_TYPE_ASCII));
    EXPECT_TRUE(pConnection->SetTransferType(FTP_TRANSFER_TYPE_BINARY));
    EXPECT_EQ(readAll(*pConnection->OpenFile("/f.bin")).size(), 10u);
    EXPECT_THROW(pConnection->Command("TYPE E", FALSE), CInternetException);
    EXPECT_EQ(readAll(*pConnection->OpenFile("/f.bin")).size(), 10u);
    const Commands expected = LOGON + Commands{"TYPE I", "EPSV", "RETR /f.bin", "TYPE E",
                                               "TYPE I", "EPSV", "RETR /f.bin"};
    EXPECT_EQ(server.Commands().at(0), expected);
}

// The read that reaches the end of the data returns its bytes at once, whatever follows on
// the control connection. The transfer's final reply is read by the next read, which reports
// its failure; or, once the stream is closed, before the connection's next command, which
// reports it there.
TEST(FtpClient, TheLastBytesAreReturnedBeforeTheFinalReplyIsRead) {
    ShortTimeouts limits;
    constexpr size_t SIZE = 100000; // the last read of 5120 bytes is short
    struct Case {
        const char* what;
        const char* finalReply; // null: the default 226
        DWORD readError;        // what the read after the last bytes throws (0: it returns 0)
        DWORD commandError;     // what a command after Close throws (0: it works)
    };
    const std::array cases{
        Case{"226", nullptr, 0, 0},
        Case{"451", "451 Local error in processing.", INET_ERROR_FTP_COMMAND, 0},
        Case{"control connection closed", FtpScriptServer::CLOSE_CONNECTION,
             INET_ERROR_CONNECTION_ABORTED, INET_ERROR_CONNECTION_ABORTED},
        Case{"no final reply", FtpScriptServer::NO_REPLY, INET_ERROR_TIMEOUT, INET_ERROR_TIMEOUT},
    };
    enum class Then { READ_ON, CLOSE, DISCARDED }; // DISCARDED: the bytes dropped, then read on
    for (const Case& c : cases) {
        for (const Then then : {Then::READ_ON, Then::CLOSE, Then::DISCARDED}) {
            const bool fClose = then == Then::CLOSE;
            SCOPED_TRACE(std::string(c.what) + (fClose                    ? ", closed"
                                                : then == Then::DISCARDED ? ", discarded"
                                                                          : ", read on"));
            FtpScriptServer server;
            server.AddFile("/f.bin", SIZE);
            if (c.finalReply != nullptr)
                server.SetFinalReply(c.finalReply);
            auto pConnection = connect(server);
            auto pFile = pConnection->OpenFile("/f.bin");
            std::vector<unsigned char> data;
            // Had the last read waited for the reply, its failure would have taken its bytes.
            size_t nDropped = 0;
            EXPECT_EQ(errorOf([&] {
                          unsigned char buffer[5120];
                          UINT n = sizeof buffer;
                          while (n == sizeof buffer) {
                              if (then == Then::DISCARDED) {
                                  n = pFile->Discard(sizeof buffer);
                                  nDropped += n;
                                  continue;
                              }
                              n = pFile->Read(buffer, sizeof buffer);
                              data.insert(data.end(), buffer, buffer + n);
                          }
                      }),
                      0u);
            ASSERT_EQ(data.size() + nDropped, SIZE);
            for (size_t i = 0; i < data.size(); ++i)
                ASSERT_EQ(data[i], PatternByte(i)) << "byte " << i;
            char buffer[16];
            if (!fClose) {
                EXPECT_EQ(errorOf([&] { EXPECT_EQ(pFile->Read(buffer, sizeof buffer), 0u); }),
                          c.readError);
                // The outcome stays.
                EXPECT_EQ(errorOf([&] { pFile->Read(buffer, sizeof buffer); }), c.readError);
            } else {
                pFile->Close();
                EXPECT_EQ(errorOf([&] { EXPECT_TRUE(pConnection->SetCurrentDirectory("/")); }),
                          c.commandError);
            }
        }
    }
}

TEST(FtpClient, LogsOnWithTheGivenUserOrAnonymously) {
    struct Case {
        const char* user;
        const char* password;
        const char* userReply; // null: the default 331
        const char* passReply; // null: the default 230
        Commands expected;
        DWORD error;
        const char* text; // the failure's text: the server's reply
    };
    const std::array cases{
        Case{nullptr, nullptr, nullptr, nullptr, LOGON, 0, ""},
        Case{"", "ignored", nullptr, nullptr, LOGON, 0, ""},
        Case{"alice", "s3cret", nullptr, nullptr, {"USER alice", "PASS s3cret"}, 0, ""},
        Case{"bob", nullptr, nullptr, nullptr, {"USER bob", "PASS "}, 0, ""},
        Case{"carol", "x", "230 No password needed.", nullptr, {"USER carol"}, 0, ""},
        Case{"dave",
             "bad",
             nullptr,
             "530 Login incorrect.",
             {"USER dave", "PASS bad"},
             INET_ERROR_LOGIN_FAILURE,
             "530 Login incorrect."},
        Case{"erin",
             "x",
             "332 Need account.",
             nullptr,
             {"USER erin"},
             INET_ERROR_LOGIN_FAILURE,
             "332 Need account."},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        if (c.userReply != nullptr)
            server.SetReply("USER", c.userReply);
        if (c.passReply != nullptr)
            server.SetReply("PASS", c.passReply);
        std::string text;
        DWORD error = 0;
        try {
            connect(server, c.user, c.password);
        } catch (const CInternetException& e) {
            error = e.GetErrorCode();
            text = e.what();
        }
        EXPECT_EQ(error, c.error) << c.user;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(server.Commands().at(0), c.expected) << (c.user ? c.user : "(null)");
    }
}

TEST(FtpClient, FallsBackToPasvAndConnectsToThePeerNotToTheAddressInTheReply) {
    FtpScriptServer server;
    server.AddFile("/d/f.bin", 3000);
    server.SetReply("EPSV", "500 EPSV not understood.");
    server.SetPasvAddress("127,0,0,2"); // nothing listens there
    auto pConnection = connect(server);
    auto pList = pConnection->Command("LIST /d", TRUE, FTP_TRANSFER_TYPE_ASCII);
    const auto listing = readAll(*pList);
    EXPECT_EQ(std::string(listing.begin(), listing.end()), FtpListLine("f.bin", 3000));
    pList->Close();
    auto pFile = pConnection->OpenFile("/d/f.bin");
    EXPECT_EQ(readAll(*pFile).size(), 3000u);
    const Commands expected =
        LOGON + Commands{"EPSV", "PASV", "LIST /d", "TYPE I", "PASV", "RETR /d/f.bin"};
    EXPECT_EQ(server.Commands().at(0), expected);
}

TEST(FtpClient, ClosingAStreamEarlyLeavesTheConnectionUsable) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 50 * 1048576); // far more than the socket buffers hold
    auto pConnection = connect(server);
    auto pFile = pConnection->OpenFile("/f.bin");
    char buffer[5120];
    EXPECT_EQ(pFile->Read(buffer, sizeof buffer), sizeof buffer);
    ASSERT_TRUE(ReturnsWithin([&] { pFile->Close(); }));
    EXPECT_THROW(pFile->Read(buffer, sizeof buffer), CInternetException);
    // The transfer's final reply (426) is read before the next command's.
    EXPECT_TRUE(pConnection->SetCurrentDirectory("/"));
}

TEST(FtpClient, ClosingAStreamDoesNotWaitForTheServer) {
    FtpScriptServer server; // default limits: a wait for the server would take 30 s or more
    server.AddFile("/f.bin", 1000);
    server.SetDataStall();
    auto pConnection = connect(server);
    auto pFile = pConnection->OpenFile("/f.bin");
    EXPECT_TRUE(ReturnsWithin([&] {
        pFile->Close();
        pConnection->Close();
    }));
}

TEST(FtpClient, FindFileFindsWhatTheServerLists) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", 10485760);
    server.SetReply("LIST /refused", "550 Permission denied.");
    server.SetListing("/totals", "total 0\r\n");
    const std::string longPath = "/" + std::string(259, 'a');
    struct Case {
        std::string path;
        BOOL found;
        std::string last; // the last command sent, or empty when none was
    };
    const std::array cases{
        Case{"/pub/speed/10MB.bin", TRUE, "LIST /pub/speed"}, // the folder's listing names it
        Case{"/pub/speed", TRUE, "LIST /pub/speed"},          // /pub lists no file: the path
        Case{"/pub/speed/missing.bin", FALSE, "LIST /pub/speed/missing.bin"},
        Case{"/refused", FALSE, "LIST /refused"},
        Case{"/totals", FALSE, "LIST /totals"},
        Case{longPath, FALSE, ""},
        Case{longPath.substr(1), FALSE, "LIST " + longPath.substr(1)}, // 259: looked up
    };
    auto pConnection = connect(server);
    CFtpFileFind finder(pConnection.get());
    for (const Case& c : cases) {
        const size_t before = server.Commands().at(0).size();
        EXPECT_EQ(finder.FindFile(c.path.c_str()), c.found) << c.path;
        const auto after = server.Commands().at(0);
        EXPECT_EQ(after.size() > before, !c.last.empty()) << c.path;
        if (!c.last.empty())
            EXPECT_EQ(after.back(), c.last);
    }
    // FEAT is asked once per connection.
    const auto all = server.Commands().at(0);
    EXPECT_EQ(std::count(all.begin(), all.end(), "FEAT"), 1);
}

// The finder: MLST where FEAT offers it, else the folder's listing, and the path's own listing
// last; a name with a space is found also where the server splits LIST's argument at spaces.
TEST(FtpClient, FindFileAsksMlstThenTheFoldersListingThenThePath) {
    const std::string PATH = "/pub/a b.bin";
    const std::string LINK = "lrwxrwxrwx 1 ftp ftp 7 Jan 01 12:00 link.bin -> a b.bin\r\n";
    struct Case {
        const char* what;
        std::string path;
        std::function<void(FtpScriptServer&)> script;
        BOOL found;
        Commands sent; // after the log-on
    };
    const Case cases[] = {
        {"no MLST: the folder's listing",
         PATH,
         [](FtpScriptServer&) {},
         TRUE,
         {"FEAT", "EPSV", "LIST /pub"}},
        {"no MLST, LIST splits its argument",
         PATH,
         [&](FtpScriptServer& s) { s.SetListing(PATH, ""); },
         TRUE,
         {"FEAT", "EPSV", "LIST /pub"}},
        {"MLST offered",
         PATH,
         [](FtpScriptServer& s) { s.SetMlst(); },
         TRUE,
         {"FEAT", "MLST " + PATH}},
        {"MLST refused",
         PATH,
         [](FtpScriptServer& s) {
             s.SetMlst();
             s.SetReply("MLST", "500 Unknown command.");
         },
         TRUE,
         {"FEAT", "MLST " + PATH, "EPSV", "LIST /pub"}},
        {"MLST: no such file",
         "/pub/missing.bin",
         [](FtpScriptServer& s) { s.SetMlst(); },
         FALSE,
         {"FEAT", "MLST /pub/missing.bin", "EPSV", "LIST /pub", "EPSV", "LIST /pub/missing.bin"}},
        {"the folder's listing refused: the path's",
         PATH,
         [](FtpScriptServer& s) { s.SetReply("LIST /pub", "550 Permission denied."); },
         TRUE,
         {"FEAT", "EPSV", "LIST /pub", "EPSV", "LIST " + PATH}},
        {"a link: only the path's listing names it",
         "/pub/link.bin",
         [&](FtpScriptServer& s) {
             s.SetListing("/pub", LINK);
             s.SetListing("/pub/link.bin", LINK);
         },
         TRUE,
         {"FEAT", "EPSV", "LIST /pub", "EPSV", "LIST /pub/link.bin"}},
        {"split argument and no folder line: not found",
         PATH,
         [&](FtpScriptServer& s) {
             s.SetListing("/pub", "");
             s.SetListing(PATH, "");
         },
         FALSE,
         {"FEAT", "EPSV", "LIST /pub", "EPSV", "LIST " + PATH}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScriptServer server;
        server.AddFile(PATH, 1000);
        c.script(server);
        auto pConnection = connect(server);
        CFtpFileFind finder(pConnection.get());
        EXPECT_EQ(finder.FindFile(c.path.c_str()), c.found);
        EXPECT_EQ(server.Commands().at(0), LOGON + c.sent);
    }
}

// Servers that break the protocol: each ends in a failure with a clear code, quickly and
// with bounded memory.
TEST(FtpClient, HostileServersEndInAClearFailure) {
    ShortTimeouts limits;
    enum Stage { LOGON_STAGE, OPEN_STAGE, READ_STAGE };
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
        Stage stage;
        DWORD error;
    };
    const int nRefused = FreeLoopbackPort();
    const std::array cases{
        Case{"not FTP", [](auto& s) { s.SetGreeting("HTTP/1.1 400 Bad Request\r\n\r\n"); },
             LOGON_STAGE, INET_ERROR_BAD_RESPONSE},
        Case{"a code out of range", [](auto& s) { s.SetGreeting("999 what\r\n"); }, LOGON_STAGE,
             INET_ERROR_BAD_RESPONSE},
        Case{"overlong line",
             [](auto& s) { s.SetGreeting("220 " + std::string(100000, 'x') + "\r\n"); },
             LOGON_STAGE, INET_ERROR_BAD_RESPONSE},
        Case{"endless reply", [](auto& s) { s.SetEndlessGreeting(); }, LOGON_STAGE,
             INET_ERROR_BAD_RESPONSE},
        Case{"silent", [](auto& s) { s.SetGreeting(""); }, LOGON_STAGE, INET_ERROR_TIMEOUT},
        Case{"too many users", [](auto& s) { s.SetMaxLogons(0); }, LOGON_STAGE,
             INET_ERROR_CANNOT_CONNECT},
        Case{"no reply to a command",
             [](auto& s) { s.SetReply("RETR", FtpScriptServer::NO_REPLY); }, OPEN_STAGE,
             INET_ERROR_TIMEOUT},
        Case{"file refused", [](auto& s) { s.SetReply("RETR", "550 No such file."); }, OPEN_STAGE,
             INET_ERROR_FTP_COMMAND},
        Case{"passive refused",
             [](auto& s) {
                 s.SetReply("EPSV", "500 no");
                 s.SetReply("PASV", "500 no");
             },
             OPEN_STAGE, INET_ERROR_FTP_COMMAND},
        Case{"garbled passive reply",
             [](auto& s) { s.SetReply("EPSV", "229 Entering Extended Passive Mode (|||x|)"); },
             OPEN_STAGE, INET_ERROR_BAD_RESPONSE},
        Case{"data connection never opens",
             [nRefused](auto& s) {
                 s.SetReply("EPSV", "229 Entering Extended Passive Mode (|||" +
                                        std::to_string(nRefused) + "|)");
             },
             OPEN_STAGE, INET_ERROR_DATA_CANNOT_CONNECT},
        Case{"data connection never ends", [](auto& s) { s.SetDataStall(); }, READ_STAGE,
             INET_ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/f.bin", 100);
        c.script(server);
        DWORD error = 0;
        EXPECT_TRUE(ReturnsWithin([&] {
            error = errorOf([&] {
                auto pConnection = connect(server);
                ASSERT_NE(c.stage, LOGON_STAGE) << c.what;
                auto pFile = pConnection->OpenFile("/f.bin");
                ASSERT_NE(c.stage, OPEN_STAGE) << c.what;
                char buffer[512];
                pFile->Read(buffer, sizeof buffer);
            });
        })) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Abort from another thread ends a blocked wait at once, whatever the limits, and every later
// call fails the same way.
TEST(FtpClient, AbortEndsABlockedWaitAndEveryLaterCall) {
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
    };
    const std::array cases{
        Case{"blocked in a reply wait",
             [](auto& s) { s.SetReply("RETR", FtpScriptServer::NO_REPLY); }},
        Case{"blocked in a read", [](auto& s) { s.SetDataStall(); }},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/f.bin", 100);
        c.script(server);
        auto pConnection = connect(server);
        DWORD error = 0;
        std::thread worker([&] {
            error = errorOf([&] {
                auto pFile = pConnection->OpenFile("/f.bin");
                char buffer[512];
                pFile->Read(buffer, sizeof buffer);
            });
        });
        EXPECT_TRUE(WaitFor([&] { return server.Commands().at(0).back() == "RETR /f.bin"; }, 5s));
        EXPECT_TRUE(ReturnsWithin([&] {
            pConnection->Abort();
            worker.join();
        })) << c.what;
        EXPECT_EQ(error, INET_ERROR_OPERATION_CANCELLED) << c.what;
        EXPECT_EQ(errorOf([&] { pConnection->SetCurrentDirectory("/"); }),
                  INET_ERROR_OPERATION_CANCELLED);
        EXPECT_EQ(errorOf([&] { pConnection->OpenFile("/f.bin"); }),
                  INET_ERROR_OPERATION_CANCELLED);
    }
}

} // namespace
