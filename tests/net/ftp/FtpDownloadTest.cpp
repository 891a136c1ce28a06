// The FTP variant against the scripted server: the probe's and each segment's exchange on
// the wire, the probe's outcomes, servers that refuse the restart, limit log-ons or fail after
// the data, sizes past 2^31, and stopping whatever the server does.
#include "Downloads.h"
#include "FtpScriptServer.h"
#include "engine/FtpDownloader.h"
#include "platform/inet/InternetException.h"

#include <array>
#include <chrono>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using Commands = std::vector<std::string>;

constexpr DWORD SIZE_10MB = 10485760;
constexpr DWORD SEGMENT_10MB = 1165084;

// True once n connections after the probe's have sent their retrieval.
bool waitForRetrievals(const FtpScriptServer& server, size_t n) {
    return WaitFor(
        [&] {
            const auto all = server.Commands();
            size_t count = 0;
            for (size_t i = 1; i < all.size(); ++i)
                count += !all[i].empty() && all[i].back().rfind("RETR ", 0) == 0;
            return count == n;
        },
        10s);
}

// The probe lists in ASCII; each segment sets binary before its restart (servers that refuse
// a restart in ASCII mode would serve every segment from byte 0), and its retrieval sends no
// TYPE again.
TEST(FtpDownload, ProbesByListingThenEachSegmentLogsOnChangesDirectoryAndRestarts) {
    struct Case {
        const char* path;
        const char* userInfo;
        const char* user;
        const char* pass;
        const char* directory;
        const char* name;
    };
    const std::array cases{
        Case{"/pub/speed/10MB.bin", "", "USER anonymous", "PASS veltrano@", "/pub/speed",
             "10MB.bin"},
        Case{"/10MB.bin", "alice:s3cret", "USER alice", "PASS s3cret", "/", "10MB.bin"},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile(c.path, SIZE_10MB);
        auto d = std::make_unique<CFtpDownloader>(server.Url(c.path, c.userInfo).c_str());
        ASSERT_EQ(d->Start(), SIZE_10MB);
        ASSERT_EQ(d->m_nSegments, 10);
        ASSERT_TRUE(WaitForCount(*d, SIZE_10MB)) << c.path;
        ASSERT_TRUE(DeletesPromptly(std::move(d)));

        const auto all = server.Commands();
        ASSERT_EQ(all.size(), 11u);
        EXPECT_EQ(all[0], (Commands{c.user, c.pass, "TYPE A", "EPSV", std::string("LIST ") + c.path,
                                    "EPSV", std::string("LIST ") + c.directory}));
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(all[static_cast<size_t>(i) + 1],
                      (Commands{c.user, c.pass, std::string("CWD ") + c.directory, "TYPE I",
                                "rest " + std::to_string(i * SEGMENT_10MB), "EPSV",
                                std::string("RETR ") + c.name}))
                << "segment " << i;
        }
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
    }
}

TEST(FtpDownload, RefusedRestartStillCountsEverySegmentsLength) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 100000);
    server.SetReply("REST", "502 REST not implemented.");
    auto d = std::make_unique<CFtpDownloader>(server.Url("/f.bin").c_str());
    ASSERT_EQ(d->Start(), 100000u);
    ASSERT_EQ(d->m_nSegments, 10);
    // Each worker counts at most its segment's length, so the total means each counted all.
    ASSERT_TRUE(WaitForCount(*d, 100000));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_EQ(server.Commands().at(10).at(4), "rest 99999");
}

TEST(FtpDownload, SizesPast2To31AreRestartedAtPositiveOffsets) {
    FtpScriptServer server;
    server.AddFile("/big.bin", 4000000000ULL, 0); // listed, but serves no byte
    auto d = std::make_unique<CFtpDownloader>(server.Url("/big.bin").c_str());
    ASSERT_EQ(d->Start(), 4000000000u);
    ASSERT_EQ(d->m_nSegments, 10);
    ASSERT_TRUE(waitForRetrievals(server, 10));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    const auto all = server.Commands();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(all.at(static_cast<size_t>(i) + 1).at(4),
                  "rest " + std::to_string(static_cast<unsigned long long>(i) * 444444444ULL));
}

TEST(FtpDownload, SizeZeroStartsNoSegment) {
    FtpScriptServer server;
    server.AddFile("/empty.bin", 0);
    auto d = std::make_unique<CFtpDownloader>(server.Url("/empty.bin").c_str());
    EXPECT_EQ(d->Start(), 0u);
    EXPECT_EQ(d->m_nSegments, 0);
    EXPECT_EQ(d->m_dwReceived.load(), 0u);
    EXPECT_EQ(server.Commands().size(), 1u);
}

TEST(FtpDownload, ProbesThatFindNoSizeStartNothing) {
    std::string longListing;
    while (longListing.size() <= FTP_LIST_BUFFER_SIZE)
        longListing += FtpListLine("other-" + std::to_string(longListing.size()) + ".bin", 1);
    struct Case {
        const char* what;
        const char* path;
        std::function<void(FtpScriptServer&)> script;
        const char* lastCommand;
    };
    const std::array cases{
        Case{"file not found", "/pub/speed/missing.bin", [](auto&) {},
             "LIST /pub/speed/missing.bin"},
        Case{"listing refused", "/pub/speed/10MB.bin",
             [](auto& s) { s.SetReply("LIST /pub/speed", "550 Permission denied."); },
             "LIST /pub/speed"},
        Case{"file past the first 20480 bytes", "/pub/speed/10MB.bin",
             [&](auto& s) {
                 s.SetListing("/pub/speed", longListing + FtpListLine("10MB.bin", SIZE_10MB));
             },
             "LIST /pub/speed"},
        Case{
            "date-first listing", "/pub/speed/10MB.bin",
            [](auto& s) { s.SetListing("/pub/speed", "12-01-26  12:00PM  10485760 10MB.bin\r\n"); },
            "LIST /pub/speed"},
        Case{"no file name, a line that ends in a blank", "/pub/speed/",
             [](auto& s) {
                 const std::string listing = "-rw-r--r-- 1 ftp ftp 42 Jan 01 12:00 odd \r\n";
                 s.SetListing("/pub/speed/", listing);
                 s.SetListing("/pub/speed", listing);
             },
             "LIST /pub/speed"},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
        c.script(server);
        auto d = std::make_unique<CFtpDownloader>(server.Url(c.path).c_str());
        EXPECT_EQ(d->Start(), SIZE_UNKNOWN) << c.what;
        EXPECT_EQ(d->m_nSegments, 0) << c.what;
        const auto all = server.Commands();
        ASSERT_EQ(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].back(), c.lastCommand) << c.what;
    }
}

// The read that reaches the end of a segment's data returns its bytes at once: a final reply
// that never comes, or a control connection closed after the data (as NAT devices do with one
// left idle through a long transfer), takes nothing back. The client's full limits are in
// force: had the last bytes waited for the reply, the test would take 30 s or never complete.
TEST(FtpDownload, TheLastBytesCountWhateverFollowsTheData) {
    struct Case {
        const char* what;
        const char* finalReply;
    };
    const std::array cases{
        Case{"control connection closed after the data", FtpScriptServer::CLOSE_CONNECTION},
        Case{"no final reply", FtpScriptServer::NO_REPLY},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
        server.SetFinalReply(c.finalReply);
        auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/speed/10MB.bin").c_str());
        ASSERT_EQ(d->Start(), SIZE_10MB) << c.what;
        EXPECT_TRUE(WaitForCount(*d, SIZE_10MB, 20s)) << c.what << ": " << d->m_dwReceived.load();
        EXPECT_TRUE(DeletesPromptly(std::move(d))) << c.what;
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s)) << c.what;
    }
}

TEST(FtpDownload, AFailedProbeIsAnInternetError) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 1000);
    server.SetReply("PASS", "530 Login incorrect.");
    CFtpDownloader d(server.Url("/f.bin").c_str());
    const char* pszError = nullptr;
    try {
        d.Start();
    } catch (const char* psz) {
        pszError = psz;
    }
    EXPECT_STREQ(pszError, "Internet error");
    EXPECT_EQ(d.m_pSegments[0], nullptr);
}

// A probe limit bounds every reply of the probe's connection, the greeting included. A
// directory listing that gets no answer counts as refused, as before: no size.
TEST(FtpDownload, ProbeLimitEndsAProbeWhoseServerStopsAnswering) {
    struct Case {
        const char* silentAt; // "greeting", a verb or a whole command line
        const char* error;    // what Start throws; nullptr: it returns SIZE_UNKNOWN
    };
    for (const Case& c : {Case{"greeting", "Internet error"}, Case{"PASS", "Internet error"},
                          Case{"LIST /pub", nullptr}}) {
        SCOPED_TRACE(c.silentAt);
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", 1000);
        if (std::string(c.silentAt) == "greeting")
            server.SetGreeting(FtpScriptServer::NO_REPLY);
        else
            server.SetReply(c.silentAt, FtpScriptServer::NO_REPLY);
        CFtpDownloader d(server.Url("/pub/f.bin").c_str());
        d.m_probeTimeout = 500ms;
        const auto start = std::chrono::steady_clock::now();
        const char* pszError = nullptr;
        DWORD dwSize = 0;
        try {
            dwSize = d.Start();
        } catch (const char* psz) {
            pszError = psz;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.error != nullptr)
            EXPECT_STREQ(pszError, c.error);
        else
            EXPECT_EQ(dwSize, SIZE_UNKNOWN);
        EXPECT_GE(took, 450ms); // the limit, give or take the clock's rounding
        EXPECT_LT(took, 10s) << "the probe limit did not end the probe";
    }
}

TEST(FtpDownload, AServerThatRefusesTheFourthSegmentLeavesThreeRunning) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetMaxLogons(4); // the probe and three segments
    auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/speed/10MB.bin").c_str());
    std::string text;
    try {
        d->Start();
    } catch (const CInternetException& e) {
        text = e.what();
    }
    EXPECT_EQ(text.substr(0, 4), "421 ");
    for (size_t i = 0; i < MAX_SEGMENTS; ++i)
        EXPECT_EQ(d->m_pSegments[i] != nullptr, i < 3) << i;
    EXPECT_TRUE(waitForRetrievals(server, 3));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
}

// Deleting the downloader returns at once while every worker is blocked on a server that
// does not answer, with the client's full limits in force.
TEST(FtpDownload, DeletionStopsWorkersBlockedOnTheServer) {
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
    };
    const std::array cases{
        Case{"no reply to the retrieval",
             [](auto& s) { s.SetReply("RETR", FtpScriptServer::NO_REPLY); }},
        Case{"data that never comes", [](auto& s) { s.SetDataStall(); }},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/f.bin", SIZE_10MB);
        c.script(server);
        auto d = std::make_unique<CFtpDownloader>(server.Url("/f.bin").c_str());
        ASSERT_EQ(d->Start(), SIZE_10MB);
        ASSERT_TRUE(waitForRetrievals(server, 10)) << c.what;
        EXPECT_TRUE(DeletesPromptly(std::move(d))) << c.what;
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s)) << c.what;
    }
}

} // namespace
