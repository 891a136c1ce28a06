// The FTP variant against the scripted server: the probe's and each segment's exchange on
// the wire, the probe's outcomes, servers that refuse the restart, limit log-ons or fail after
// the data, sizes past 2^31, and stopping whatever the server does.
#include "Downloads.h"
#include "FtpScriptServer.h"
#include "FtpTestSupport.h"
#include "engine/DownloadError.h"
#include "engine/FtpDownloader.h"
#include "engine/TestReport.h"
#include "platform/base/TickCount.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace testsupport;

namespace {

using Commands = std::vector<std::string>;

constexpr DWORD SIZE_10MB = 10485760;
constexpr DWORD SEGMENT_10MB = 1165084;

// The segments' connections (all but the probe's, which comes first) keyed by the offset of
// their restart command: they log on at once, so the server accepts them in any order.
// The probe's own exchange on the first connection: up to the directory change with which it
// goes on as a segment's connection, when it does.
Commands probeExchange(const Commands& commands) {
    return Commands(commands.begin(),
                    std::find_if(
                        commands.begin(), commands.end(),
                        [](const std::string& c) { return c.rfind("CWD ", 0) == 0; }));
}

// Each segment's exchange by its restart offset: the log-on and what followed it on its
// connection. The probe's connection, which goes on as a segment's after the probe, counts
// with its log-on and what came after the probe's own exchange.
std::map<std::uint64_t, Commands> bySegmentOffset(const std::vector<Commands>& all) {
    std::map<std::uint64_t, Commands> segments;
    for (size_t i = 0; i < all.size(); ++i) {
        Commands commands = all[i];
        if (i == 0 && commands.size() >= 2) {
            const size_t nProbe = probeExchange(commands).size();
            commands.erase(commands.begin() + 2, commands.begin() + static_cast<long>(nProbe));
        }
        const auto rest = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
            return c.rfind("rest ", 0) == 0;
        });
        if (rest != commands.end())
            segments[std::stoull(rest->substr(5))] = commands;
    }
    return segments;
}

// True once n connections (the probe's among them, which goes on as a segment's) have sent
// their retrieval.
bool waitForRetrievals(const FtpScriptServer& server, size_t n) {
    return WaitFor(
        [&] {
            const auto all = server.Commands();
            size_t count = 0;
            for (const Commands& commands : all)
                count += !commands.empty() && commands.back().rfind("RETR ", 0) == 0;
            return count == n;
        },
        10s);
}

// The probe lists in ASCII; each segment sets binary before its restart (servers that refuse
// a restart in ASCII mode would serve every segment from byte 0) and opens its data connection
// before it too, so that the retrieval follows the restart at once and sends no TYPE again. The
// segments' preparations run at once, each in that order on its connection.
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
        ASSERT_EQ(d->Snapshot().nSegments, 10);
        ASSERT_TRUE(WaitForCount(*d, SIZE_10MB)) << c.path;
        ASSERT_TRUE(DeletesPromptly(std::move(d)));

        const auto all = server.Commands();
        ASSERT_EQ(all.size(), 10u); // the probe's connection goes on as a segment's
        // The look-up finds the file in its folder's listing, which also gives the size: the
        // folder is listed once.
        EXPECT_EQ(probeExchange(all[0]),
                  (Commands{c.user, c.pass, "FEAT", "EPSV", std::string("LIST ") + c.directory}));
        const auto segments = bySegmentOffset(all);
        ASSERT_EQ(segments.size(), 10u);
        for (std::uint64_t i = 0; i < 10; ++i) {
            const auto it = segments.find(i * SEGMENT_10MB);
            ASSERT_NE(it, segments.end()) << "segment " << i;
            EXPECT_EQ(it->second,
                      (Commands{c.user, c.pass, std::string("CWD ") + c.directory, "TYPE I", "EPSV",
                                "rest " + std::to_string(i * SEGMENT_10MB),
                                std::string("RETR ") + c.name}))
                << "segment " << i;
        }
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
    }
}

// Some servers forget the restart point when a passive command comes between it and the
// retrieval (RFC 959 wants the restart immediately followed by the transfer command). Each
// segment's passive command comes before its restart, so every retrieval starts at its own
// segment's offset, and the record's "honoured" is true.
TEST(FtpDownload, EveryRetrievalStartsAtItsOffsetOnAServerThatForgetsTheRestartAtPassive) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetPassiveForgetsRestart();
    auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/speed/10MB.bin").c_str());
    ASSERT_EQ(d->Start(), SIZE_10MB);
    ASSERT_EQ(d->Snapshot().nSegments, 10);
    ASSERT_TRUE(WaitForCount(*d, SIZE_10MB));
    for (int i = 0; i < d->Snapshot().nSegments; ++i)
        EXPECT_EQ(d->Snapshot().segments[i].eRange, SegmentRange::HONOURED) << i;
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    std::vector<std::uint64_t> starts, offsets;
    for (const auto& [connection, from] : server.Retrievals())
        starts.push_back(from);
    std::sort(starts.begin(), starts.end());
    for (std::uint64_t i = 0; i < 10; ++i)
        offsets.push_back(i * SEGMENT_10MB);
    EXPECT_EQ(starts, offsets);
}

TEST(FtpDownload, RefusedRestartStillCountsEverySegmentsLength) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 100000);
    server.SetReply("REST", "502 REST not implemented.");
    auto d = std::make_unique<CFtpDownloader>(server.Url("/f.bin").c_str());
    ASSERT_EQ(d->Start(), 100000u);
    ASSERT_EQ(d->Snapshot().nSegments, 10);
    // Each worker counts at most its segment's length, so the total means each counted all.
    ASSERT_TRUE(WaitForCount(*d, 100000));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_EQ(bySegmentOffset(server.Commands()).count(99999), 1u);
}

TEST(FtpDownload, SizesPast2To31AreRestartedAtPositiveOffsets) {
    FtpScriptServer server;
    server.AddFile("/big.bin", 4000000000ULL, 0); // listed, but serves no byte
    auto d = std::make_unique<CFtpDownloader>(server.Url("/big.bin").c_str());
    ASSERT_EQ(d->Start(), 4000000000u);
    ASSERT_EQ(d->Snapshot().nSegments, 10);
    ASSERT_TRUE(waitForRetrievals(server, 10));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    const auto segments = bySegmentOffset(server.Commands());
    ASSERT_EQ(segments.size(), 10u);
    for (std::uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ(segments.count(i * 444444444ULL), 1u) << "segment " << i;
}

// On a link with latency the preparations must not queue behind each other: the nine
// connections that log on beside the probe have all logged on before any segment is restarted
// (the tenth waits for the probe's connection to close). Serially only one would have: the
// second log-on would come after a whole preparation. The delay leaves the threads more than a
// second to connect, however loaded the machine.
TEST(FtpDownload, SegmentPreparationsRunAtOnce) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetReplyDelay(250ms);
    auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/speed/10MB.bin").c_str());
    ASSERT_EQ(d->Start(), SIZE_10MB);
    ASSERT_TRUE(WaitForCount(*d, SIZE_10MB, 30s)) << d->Received();
    ASSERT_TRUE(DeletesPromptly(std::move(d)));

    const auto log = server.Log();
    const auto firstRest = std::find_if(log.begin(), log.end(), [](const auto& entry) {
        return entry.second.rfind("rest ", 0) == 0;
    });
    ASSERT_NE(firstRest, log.end());
    std::set<int> passBefore;
    for (auto it = log.begin(); it != firstRest; ++it)
        if (it->first != 0 && it->second.rfind("PASS ", 0) == 0)
            passBefore.insert(it->first);
    EXPECT_GE(passBefore.size(), 9u);
    EXPECT_EQ(bySegmentOffset(server.Commands()).size(), 10u);
}

// Cancel from another thread ends a Start whose preparations wait on a server that never
// answers their directory change, at once, with the client's full limits in force.
TEST(FtpDownload, CancelEndsAStartWaitingForPreparations) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetReply("CWD", FtpScriptServer::NO_REPLY); // the probe sends none
    CFtpDownloader d(server.Url("/pub/speed/10MB.bin").c_str());
    std::atomic<bool> fThrown{false};
    std::thread starter([&] {
        try {
            d.Start();
        } catch (const CDownloadError&) {
            fThrown = true;
        }
    });
    const bool fWaiting = WaitFor(
        [&] {
            const auto all = server.Commands();
            return all.size() == 10 && std::all_of(all.begin(), all.end(), [](auto& c) {
                       return !c.empty() && c.back().rfind("CWD ", 0) == 0;
                   });
        },
        10s);
    const auto cancelled = std::chrono::steady_clock::now();
    d.Cancel();
    starter.join();
    ASSERT_TRUE(fWaiting);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    EXPECT_TRUE(fThrown.load());
    EXPECT_TRUE(d.Snapshot().segments.empty());
}

TEST(FtpDownload, SizeZeroStartsNoSegment) {
    FtpScriptServer server;
    server.AddFile("/empty.bin", 0);
    auto d = std::make_unique<CFtpDownloader>(server.Url("/empty.bin").c_str());
    EXPECT_EQ(d->Start(), 0u);
    EXPECT_EQ(d->Snapshot().nSegments, 0);
    EXPECT_EQ(d->Received(), 0u);
    EXPECT_TRUE(ftptest::OnlyReadiedBesideTheProbe(server.Commands()));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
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
        // The look-up lists the path itself after its folder's listing was refused; the
        // refusal stands for the size too (the folder is not listed again).
        Case{"listing refused", "/pub/speed/10MB.bin",
             [](auto& s) { s.SetReply("LIST /pub/speed", "550 Permission denied."); },
             "LIST /pub/speed/10MB.bin"},
        Case{"file past the first 20480 bytes", "/pub/speed/10MB.bin",
             [&](auto& s) {
                 s.SetListing("/pub/speed", longListing + FtpListLine("10MB.bin", SIZE_10MB));
             },
             "LIST /pub/speed"},
        Case{
            "date-first listing", "/pub/speed/10MB.bin",
            [](auto& s) { s.SetListing("/pub/speed", "12-01-26  12:00PM  10485760 10MB.bin\r\n"); },
            "LIST /pub/speed"},
        // A path that ends with its separator names a folder: refused before any look-up.
        Case{"no file name, a line that ends in a blank", "/pub/speed/",
             [](auto& s) {
                 const std::string listing = "-rw-r--r-- 1 ftp ftp 42 Jan 01 12:00 odd \r\n";
                 s.SetListing("/pub/speed/", listing);
                 s.SetListing("/pub/speed", listing);
             },
             "PASS veltrano@"},
    };
    for (const Case& c : cases) {
        FtpScriptServer server;
        server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
        c.script(server);
        auto d = std::make_unique<CFtpDownloader>(server.Url(c.path).c_str());
        EXPECT_EQ(d->Start(), SIZE_UNKNOWN) << c.what;
        EXPECT_EQ(d->Snapshot().nSegments, 0) << c.what;
        const auto all = server.Commands();
        ASSERT_GE(all.size(), 1u) << c.what;
        EXPECT_EQ(all[0].back(), c.lastCommand) << c.what;
        EXPECT_TRUE(ftptest::OnlyReadiedBesideTheProbe(all)) << c.what;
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
        EXPECT_TRUE(WaitForCount(*d, SIZE_10MB, 20s)) << c.what << ": " << d->Received();
        EXPECT_TRUE(DeletesPromptly(std::move(d))) << c.what;
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s)) << c.what;
    }
}

TEST(FtpDownload, AFailedProbeIsAnInternetError) {
    FtpScriptServer server;
    server.AddFile("/f.bin", 1000);
    server.SetReply("PASS", "530 Login incorrect.");
    CFtpDownloader d(server.Url("/f.bin").c_str());
    std::string strError;
    try {
        d.Start();
    } catch (const CDownloadError& e) {
        strError = e.what();
    }
    EXPECT_EQ(strError, "Internet error");
    EXPECT_TRUE(d.Snapshot().segments.empty());
}

// A probe limit bounds every reply of the probe's connection, the greeting included. The
// folder's listing is asked for by the look-up first: one that gets no answer fails the probe.
TEST(FtpDownload, ProbeLimitEndsAProbeWhoseServerStopsAnswering) {
    struct Case {
        const char* silentAt; // "greeting", a verb or a whole command line
        const char* error;    // what Start throws; nullptr: it returns SIZE_UNKNOWN
    };
    for (const Case& c : {Case{"greeting", "Internet error"}, Case{"PASS", "Internet error"},
                          Case{"LIST /pub", "Internet error"}}) {
        SCOPED_TRACE(c.silentAt);
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", 1000);
        if (std::string(c.silentAt) == "greeting")
            server.SetGreeting(FtpScriptServer::NO_REPLY);
        else
            server.SetReply(c.silentAt, FtpScriptServer::NO_REPLY);
        DownloaderOptions options;
        options.probeTimeout = 500ms;
        CFtpDownloader d(server.Url("/pub/f.bin").c_str(), options);
        const auto start = std::chrono::steady_clock::now();
        std::string strError;
        DWORD dwSize = 0;
        try {
            dwSize = d.Start();
        } catch (const CDownloadError& e) {
            strError = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (c.error != nullptr)
            EXPECT_EQ(strError, c.error);
        else
            EXPECT_EQ(dwSize, SIZE_UNKNOWN);
        EXPECT_GE(took, 450ms); // the limit, give or take the clock's rounding
        EXPECT_LT(took, 10s) << "the probe limit did not end the probe";
    }
}

TEST(FtpDownload, AServerThatRefusesAFifthSessionLeavesAtMostFourRunning) {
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
    // The log-ons race: any three segments get in, and the probe's connection goes on as a
    // fourth's. Start ends with the refusal of the first refused segment; those before it were
    // launched, the others closed unlaunched.
    EXPECT_EQ(text.substr(0, 4), "421 ");
    const size_t nLaunched = d->Snapshot().segments.size();
    EXPECT_LE(nLaunched, 4u);
    EXPECT_TRUE(waitForRetrievals(server, nLaunched));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
}

// A server that limits sessions refuses some of the segments' log-ons at once (421) and greets
// others never (it stops accepting while it is full). The first refusal ends the preparations
// still waiting for a greeting, at once, with the client's full limits in force: Start throws
// the server's reply, the cause quotes it, and the report suggests as many connections as
// logged on.
TEST(FtpDownload, ARefusedLogOnEndsThePreparationsStillWaiting) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetMaxLogons(4, 3); // the probe and three segments; three more never greeted
    auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/speed/10MB.bin").c_str());
    const auto begin = std::chrono::steady_clock::now();
    std::string text;
    try {
        d->Start();
    } catch (const CInternetException& e) {
        text = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    const std::string REPLY = "421 There are too many connected users, please try later.";
    EXPECT_EQ(text, REPLY);
    // The sessions that logged on, as the server saw them: segments that sent their password,
    // and the probe's, which goes on as a segment's.
    const auto all = server.Commands();
    const auto loggedOn = std::count_if(all.begin(), all.end(), [&](const Commands& c) {
        return &c == &all[0] ? probeExchange(c).size() < c.size()
                             : std::find(c.begin(), c.end(), "PASS veltrano@") != c.end();
    });
    EXPECT_LE(loggedOn, 4);
    EXPECT_EQ(d->Snapshot().nSessionsAllowed, loggedOn);
    EXPECT_EQ(d->Snapshot().strCause, "the server refused a log-on after " +
                                          std::to_string(loggedOn) +
                                          " of the 10 connections had logged on: " + REPLY);
    CTestReport report(server.Url("/pub/speed/10MB.bin"));
    report.Collect(d->Snapshot(), SteadyNanoseconds());
    const auto warnings = report.Warnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "the server refused a log-on after " + std::to_string(loggedOn) +
                            " of the 10 connections had logged on: it limits sessions; try "
                            "--connections=" +
                            std::to_string(std::max<long>(1, loggedOn))),
              warnings.end());
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
}

// The segments log on while the probe runs, each once the probe's connection was greeted, take
// the steps that need no size (directory, binary, data connection) and wait for its verdict: a
// probe that finds the size lets each go on in its own order (the restart directly before the
// retrieval, both after the probe's look-up); any other verdict closes them all with no restart
// and no retrieval sent. Whatever the verdict, the probe lists the folder once and the client
// never holds more than ten connections to the server (the probe's among them). The reply
// delay gives the log-ons time to overlap the probe.
TEST(FtpDownload, SegmentsLogOnBesideTheProbeAndGoOnOnlyWhenItFindsTheSize) {
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
        const char* path;
        bool fSize;
    };
    const std::array cases{
        Case{"size found", [](auto&) {}, "/pub/speed/10MB.bin", true},
        Case{"size found by MLST", [](auto& s) { s.SetMlst(); }, "/pub/speed/10MB.bin", true},
        Case{
            "no size in the listing",
            [](auto& s) { s.SetListing("/pub/speed", "12-01-26  12:00PM  10485760 10MB.bin\r\n"); },
            "/pub/speed/10MB.bin", false},
        Case{"file not found", [](auto&) {}, "/pub/speed/missing.bin", false},
        Case{"a folder", [](auto&) {}, "/pub/speed/", false},
        Case{"listing refused",
             [](auto& s) {
                 s.SetReply("LIST /pub/speed", "550 Permission denied.");
                 s.SetReply("LIST /pub/speed/10MB.bin", "550 Permission denied.");
             },
             "/pub/speed/10MB.bin", false},
        Case{"probe cut by its limit",
             [](auto& s) { s.SetReply("FEAT", FtpScriptServer::NO_REPLY); }, "/pub/speed/10MB.bin",
             false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScriptServer server;
        server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
        server.SetReplyDelay(50ms);
        c.script(server);
        DownloaderOptions options;
        options.probeTimeout = 3s;
        auto d = std::make_unique<CFtpDownloader>(server.Url(c.path).c_str(), options);
        DWORD dwSize = 0;
        try {
            dwSize = d->Start();
        } catch (const CDownloadError&) {
            dwSize = SIZE_UNKNOWN;
        }
        EXPECT_EQ(dwSize, c.fSize ? SIZE_10MB : SIZE_UNKNOWN);
        if (c.fSize)
            EXPECT_TRUE(WaitForCount(*d, SIZE_10MB, 30s)) << d->Received();
        ASSERT_TRUE(DeletesPromptly(std::move(d)));
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
        EXPECT_LE(server.MostOpenConnections(), 10);
        const auto all = server.Commands();
        ASSERT_FALSE(all.empty());
        EXPECT_LE(std::count(all[0].begin(), all[0].end(), "LIST /pub/speed"), 1);
        if (!c.fSize) {
            EXPECT_TRUE(ftptest::OnlyReadiedBesideTheProbe(all));
            continue;
        }
        // The log-ons beside the probe: nine segments sent their password before the probe's
        // look-up.
        const auto log = server.Log();
        const auto lookUp = std::find_if(
            log.begin(), log.end(),
            [](const auto& e) {
                return e.first == 0 &&
                       (e.second.rfind("LIST", 0) == 0 || e.second.rfind("MLST", 0) == 0);
            });
        EXPECT_EQ(
            std::count_if(
                log.begin(), lookUp,
                [](const auto& e) { return e.first != 0 && e.second.rfind("PASS ", 0) == 0; }),
            9);
        EXPECT_EQ(std::count_if(log.begin(), lookUp,
                                [](const auto& e) {
                                    return e.second.rfind("rest ", 0) == 0 ||
                                           e.second.rfind("RETR ", 0) == 0;
                                }),
                  0);
        const auto segments = bySegmentOffset(all);
        ASSERT_EQ(segments.size(), 10u);
        for (const auto& [offset, commands] : segments)
            EXPECT_EQ(commands,
                      (Commands{"USER anonymous", "PASS veltrano@", "CWD /pub/speed", "TYPE I",
                                "EPSV", "rest " + std::to_string(offset), "RETR 10MB.bin"}));
    }
}

// A wrong password is tried once: the connections beside the probe (the segments', the round
// trips') ask for it only once the probe's log-on has been taken, so a server that locks out
// an address after failed log-ons sees one. The reply delay has them connected and past USER
// before the probe's refusal comes.
TEST(FtpDownload, AWrongPasswordIsSentOnceBesideTheProbe) {
    FtpScriptServer server;
    server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
    server.SetReply("PASS", "530 Login incorrect.");
    server.SetReplyDelay(50ms);
    auto d = std::make_unique<CFtpDownloader>(
        server.Url("/pub/speed/10MB.bin", "speedtest:hunter2").c_str());
    EXPECT_THROW(d->Start(), CDownloadError);
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
    const auto all = server.Commands();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], (Commands{"USER speedtest", "PASS hunter2"}));
    int nPasswords = 0;
    for (const Commands& commands : all)
        nPasswords +=
            static_cast<int>(std::count(commands.begin(), commands.end(), "PASS hunter2"));
    EXPECT_EQ(nPasswords, 1);
    EXPECT_GT(all.size(), 1u); // the segments did connect beside the probe
}

// A plan of fewer segments than connections (a small file): the log-ons the plan does not
// need are closed with no restart and no retrieval sent.
TEST(FtpDownload, EarlyLogOnsThePlanDoesNotNeedAreClosed) {
    FtpScriptServer server;
    server.AddFile("/small.bin", 3000); // three segments of at least 1024 bytes
    server.SetReplyDelay(50ms);
    DownloaderOptions options;
    options.fNinthsPlan = false;
    auto d = std::make_unique<CFtpDownloader>(server.Url("/small.bin").c_str(), options);
    ASSERT_EQ(d->Start(), 3000u);
    EXPECT_EQ(d->Snapshot().nSegments, 3);
    ASSERT_TRUE(WaitForCount(*d, 3000));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
    const auto all = server.Commands();
    EXPECT_EQ(bySegmentOffset(all).size(), 3u);
    const auto retrievals = std::count_if(all.begin(), all.end(), [](const Commands& c) {
        return std::find(c.begin(), c.end(), "RETR small.bin") != c.end();
    });
    EXPECT_EQ(retrievals, 3);
    for (size_t i = 1; i < all.size(); ++i)
        if (std::find(all[i].begin(), all[i].end(), "RETR small.bin") == all[i].end())
            EXPECT_TRUE(ftptest::OnlyReadiedBesideTheProbe({{}, all[i]})) << i;
    EXPECT_LE(server.MostOpenConnections(), 10);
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
