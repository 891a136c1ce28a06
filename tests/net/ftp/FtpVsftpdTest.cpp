// The FTP variant against a real vsftpd on loopback: a 100 MiB test completes, and the
// server's protocol log shows the restart offset it accepted on every segment connection, each
// restart right before its retrieval; a URL that names a folder is refused at the probe; a
// server that limits sessions per address ends the test at once with its reply.
#include "Downloads.h"
#include "Host.h"
#include "InteropServer.h"
#include "engine/FtpDownloader.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

constexpr DWORD SIZE_100MIB = 100 * 1048576;

// The offsets of the restarts vsftpd accepted ("350 Restart position accepted (N)."), sorted,
// and the restarts the session's next command did not retrieve after: some servers forget the
// restart point at any command between.
struct Restarts {
    std::vector<unsigned long long> accepted;
    std::vector<std::string> notRightBeforeRetrieval;
};

Restarts restartsOf(const InteropServer& server) {
    Restarts restarts;
    for (const FtpSession& s : server.Sessions()) {
        for (size_t i = 0; i < s.exchanges.size(); ++i) {
            const FtpExchange& e = s.exchanges[i];
            if (e.reply.rfind("350 Restart position accepted (", 0) != 0)
                continue;
            restarts.accepted.push_back(std::stoull(e.reply.substr(31)));
            if (i + 1 == s.exchanges.size() || s.exchanges[i + 1].command.rfind("RETR ", 0) != 0)
                restarts.notRightBeforeRetrieval.push_back(
                    e.command + " then " +
                    (i + 1 < s.exchanges.size() ? s.exchanges[i + 1].command : "nothing"));
        }
    }
    std::sort(restarts.accepted.begin(), restarts.accepted.end());
    return restarts;
}

TEST(FtpVsftpd, A100MiBTestCompletesWithTheRestartOffsetsTheServerAccepted) {
    InteropServer server(InteropServer::Kind::VSFTPD);
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    server.AddFile("pub/speed/100MiB.bin", SIZE_100MIB, true); // sparse: the test counts bytes
    ASSERT_TRUE(server.Start()) << server.Diagnostics();

    auto d = std::make_unique<CFtpDownloader>(server.Url("pub/speed/100MiB.bin").c_str());
    ASSERT_EQ(d->Start(), SIZE_100MIB);
    ASSERT_EQ(d->Snapshot().nSegments, 10);
    EXPECT_TRUE(WaitForCount(*d, SIZE_100MIB, 60s));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));

    std::vector<unsigned long long> expected;
    for (unsigned long long i = 0; i < 10; ++i)
        expected.push_back(i * (SIZE_100MIB / 9));
    Restarts restarts;
    WaitFor(
        [&] {
            restarts = restartsOf(server);
            return restarts.accepted.size() >= expected.size();
        },
        5s);
    EXPECT_EQ(restarts.accepted, expected);
    EXPECT_EQ(restarts.notRightBeforeRetrieval, std::vector<std::string>{});
}

// vsftpd lists a folder with its own size (4096) on a line that starts with "d": the URL of a
// folder, with or without its closing "/", is refused at the probe, not tested as a file.
TEST(FtpVsftpd, AUrlThatNamesAFolderIsRefusedAtTheProbe) {
    InteropServer server(InteropServer::Kind::VSFTPD);
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    server.AddFile("pub/speed/f.bin", 100000);
    ASSERT_TRUE(server.Start()) << server.Diagnostics();
    for (const char* path : {"pub/speed", "pub/speed/"}) {
        SCOPED_TRACE(path);
        CFtpDownloader d(server.Url(path).c_str());
        EXPECT_EQ(d.Start(), SIZE_UNKNOWN);
        EXPECT_EQ(d.Snapshot().nSegments, 0);
        EXPECT_EQ(d.Snapshot().strCause,
                  std::string("the URL names a folder, not a file: /") + path);
    }
}

// vsftpd with max_per_ip turns the log-ons past its limit away with 421 as they connect: Start
// ends at once with that reply, and the downloader counts the segments that logged on (the
// probe's session may still be counted by the server while the segments connect).
TEST(FtpVsftpd, ASessionLimitEndsTheTestAtOnceWithTheServersReply) {
    InteropServer server(InteropServer::Kind::VSFTPD);
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    server.SetVsftpdOptions("max_per_ip=4\n");
    server.AddFile("pub/speed/100MiB.bin", SIZE_100MIB, true);
    ASSERT_TRUE(server.Start()) << server.Diagnostics();
    auto d = std::make_unique<CFtpDownloader>(server.Url("pub/speed/100MiB.bin").c_str());
    const auto begin = std::chrono::steady_clock::now();
    std::string text;
    try {
        d->Start();
    } catch (const CInternetException& e) {
        text = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(text, "421 There are too many connections from your internet address.");
    EXPECT_GE(d->Snapshot().nSessionsAllowed, 3);
    EXPECT_LE(d->Snapshot().nSessionsAllowed, 4);
    EXPECT_NE(d->Snapshot().strCause.find(": " + text), std::string::npos)
        << d->Snapshot().strCause;
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
}

} // namespace
