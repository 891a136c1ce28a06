// The HTTP variant against scripted servers on loopback: the exchange on the wire, the size
// probe's outcomes, counting against servers that ignore ranges or end early, and stopping.
#include "Downloads.h"
#include "HttpScriptServer.h"
#include "engine/DownloadError.h"
#include "engine/HttpDownloader.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The value of the Accept header every request carries, word for word.
constexpr const char* ACCEPT = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                               "application/x-shockwave-flash, application/vnd.ms-excel, "
                               "application/vnd.ms-powerpoint, application/msword, */*";

std::vector<std::string> headerNames(const HttpRequest& r) {
    std::vector<std::string> names;
    for (const auto& line : r.HeaderLines())
        names.push_back(line.substr(0, line.find(':')));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HttpDownload, ProbesWithHeadThenOneRangedGetPerSegmentOnItsOwnConnection) {
    HttpScriptServer server(HttpScriptServer::File(1025));
    auto d = std::make_unique<CHttpDownloader>(
        ("http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/f.bin").c_str());
    ASSERT_EQ(d->Start(), 1025u);
    EXPECT_EQ(d->Snapshot().nSegments, 2);
    ASSERT_TRUE(WaitForCount(*d, 1025));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "HEAD");
    std::set<std::string> ranges;
    std::set<int> connections;
    for (const auto& r : requests) {
        SCOPED_TRACE(r.head);
        connections.insert(r.connection);
        EXPECT_EQ(r.target, "/f.bin");
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.Header("Accept").value_or(""), ACCEPT);
        EXPECT_EQ(r.Header("User-Agent").value_or(""), "Corvantis/1.0");
        // Nothing else: no credentials, no encodings, no connection tokens of our own.
        std::vector<std::string> expected{"Accept", "Host", "User-Agent"};
        if (r.method == "GET") {
            expected.push_back("Range");
            ranges.insert(r.Header("Range").value_or(""));
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(headerNames(r), expected);
    }
    EXPECT_EQ(connections.size(), 3u);
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1023", "bytes=1024-1024"}));
}

TEST(HttpDownload, AsksForTheTenRangesOfAMillionBytes) {
    HttpScriptServer server(HttpScriptServer::File(1000000));
    auto d = std::make_unique<CHttpDownloader>(server.Url("/m").c_str());
    ASSERT_EQ(d->Start(), 1000000u);
    ASSERT_TRUE(WaitForCount(*d, 1000000));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    std::set<std::string> ranges;
    for (const auto& r : server.Requests())
        if (r.method == "GET")
            ranges.insert(r.Header("Range").value_or(""));
    std::set<std::string> expected;
    for (DWORD i = 0; i < 9; ++i)
        expected.insert("bytes=" + std::to_string(i * 111111) + "-" +
                        std::to_string(i * 111111 + 111110));
    expected.insert("bytes=999999-999999");
    EXPECT_EQ(ranges, expected);
}

TEST(HttpDownload, SizeProbeOutcomes) {
    struct Case {
        const char* name;
        std::string status;
        std::vector<std::string> headers;
        DWORD size;
    };
    const std::vector<Case> cases{
        {"404 with a length", "404 Not Found", {"Content-Length: 1000"}, SIZE_UNKNOWN},
        {"500", "500 Internal Server Error", {"Content-Length: 10"}, SIZE_UNKNOWN},
        {"200 without a length", "200 OK", {}, SIZE_UNKNOWN},
        {"length not a number", "200 OK", {"Content-Length: 12abc"}, SIZE_UNKNOWN},
        {"negative length", "200 OK", {"Content-Length: -5"}, SIZE_UNKNOWN},
        {"conflicting lengths",
         "200 OK",
         {"Content-Length: 10", "Content-Length: 20"},
         SIZE_UNKNOWN},
        {"length 0", "200 OK", {"Content-Length: 0"}, 0},
        {"length with blanks", "200 OK", {"Content-Length:   4096  "}, 4096},
        {"length of 4 GiB - 1 does not fit",
         "200 OK",
         {"Content-Length: 4294967295"},
         MAX_TEST_SIZE},
        {"largest length, 2^64 - 2",
         "200 OK",
         {"Content-Length: 18446744073709551614"},
         MAX_TEST_SIZE},
        // No file is that large (2^64 - 1 is also the mark of no size): the test is refused.
        {"length of 2^64 - 1", "200 OK", {"Content-Length: 18446744073709551615"}, SIZE_UNKNOWN},
        {"length beyond 64 bits",
         "200 OK",
         {"Content-Length: 99999999999999999999999"},
         SIZE_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpScriptServer server([&](const HttpRequest& r, Socket& s, LoopbackServer&) {
            if (r.method != "HEAD")
                return false; // segments of the large sizes: end them at once
            return HttpScriptServer::SendResponse(s, c.status, c.headers, "", false);
        });
        auto d = std::make_unique<CHttpDownloader>(server.Url("/f").c_str());
        try {
            EXPECT_EQ(d->Start(), c.size);
        } catch (const CDownloadError& e) {
            ADD_FAILURE() << e.what();
        }
        if (c.size == SIZE_UNKNOWN || c.size == 0) {
            EXPECT_EQ(d->Snapshot().nSegments, 0);
            EXPECT_EQ(server.Requests().size(), 1u);
        }
        EXPECT_TRUE(DeletesPromptly(std::move(d)));
    }
}

TEST(HttpDownload, RefusedPortAndUnresolvableNameThrowInternetError) {
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f",
                                   std::string("http://no-such-host.invalid/f")}) {
        SCOPED_TRACE(url);
        CHttpDownloader d(url.c_str());
        try {
            d.Start();
            ADD_FAILURE() << "Start returned";
        } catch (const CDownloadError& e) {
            EXPECT_STREQ(e.what(), "Internet error");
        }
        EXPECT_EQ(d.Snapshot().nSegments, 0);
    }
}

// A probe limit fails a HEAD that gets no answer within it; the segments' GETs keep the
// client's own limits, so one that answers later than the probe limit still counts.
TEST(HttpDownload, ProbeLimitFailsASilentHeadAndLeavesTheSegmentsTheirOwn) {
    constexpr DWORD SIZE = 10240;
    std::atomic<bool> fHeadSilent{true};
    HttpScriptServer server([&](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        if (r.method == "HEAD") {
            if (fHeadSilent) {
                srv.Stall(60s);
                return false;
            }
            return HttpScriptServer::SendResponse(s, "200 OK", {"Content-Length: 10240"}, "",
                                                  false);
        }
        srv.Stall(1500ms); // longer than the probe limit
        return HttpScriptServer::File(SIZE)(r, s, srv);
    });
    DownloaderOptions limited;
    limited.probeTimeout = 500ms;
    {
        CHttpDownloader d(server.Url("/f").c_str(), limited);
        const auto start = std::chrono::steady_clock::now();
        std::string strError;
        try {
            d.Start();
        } catch (const CDownloadError& e) {
            strError = e.what();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(strError, "Internet error");
        EXPECT_GE(took, 450ms); // the limit, give or take the clock's rounding
        EXPECT_LT(took, 10s) << "the probe limit did not end the probe";
    }
    fHeadSilent = false;
    CHttpDownloader d(server.Url("/f").c_str(), limited);
    ASSERT_EQ(d.Start(), SIZE);
    EXPECT_TRUE(WaitForCount(d, SIZE));
}

TEST(HttpDownload, UrlTheSplitterRejectsSendsNothing) {
    CHttpDownloader d("http://[broken/");
    EXPECT_EQ(d.Start(), SIZE_UNKNOWN);
}

TEST(HttpDownload, ServerIgnoringRangeStillCountsEachSegmentExactly) {
    HttpScriptServer server(HttpScriptServer::File(1000000, true));
    auto d = std::make_unique<CHttpDownloader>(server.Url("/whole").c_str());
    ASSERT_EQ(d->Start(), 1000000u);
    ASSERT_TRUE(WaitForCount(*d, 1000000));
    // No worker counts past its segment (each counts at most its length, and the lengths add
    // up to the total): the counter stays at the total while the server keeps sending.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(d->Received(), 1000000u);
    EXPECT_TRUE(DeletesPromptly(std::move(d)));
}

TEST(HttpDownload, ServerClosingEarlyLeavesTheCounterBelowTheTotal) {
    const DWORD size = 900000; // nine segments of 100000 bytes
    HttpScriptServer server([&](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        if (r.method == "HEAD")
            return HttpScriptServer::SendResponse(
                s, "200 OK", {"Content-Length: " + std::to_string(size)}, "", false);
        // Promise the range, deliver half of it, close.
        s.Send("HTTP/1.1 206 Partial Content\r\nContent-Length: 100000\r\n\r\n");
        HttpScriptServer::SendPattern(s, 0, 50000, srv);
        return false;
    });
    auto d = std::make_unique<CHttpDownloader>(server.Url("/f").c_str());
    ASSERT_EQ(d->Start(), size);
    ASSERT_TRUE(WaitForCount(*d, 9 * 50000)) << d->Received();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(d->Received(), 9u * 50000u);
    EXPECT_TRUE(DeletesPromptly(std::move(d)));
}

TEST(HttpDownload, FollowsRedirectsOnHeadAndGet) {
    HttpScriptServer server([](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        if (r.target == "/old")
            return HttpScriptServer::SendResponse(s, "302 Found", {"Location: /new"}, "");
        return HttpScriptServer::File(20000)(r, s, srv);
    });
    auto d = std::make_unique<CHttpDownloader>(server.Url("/old").c_str());
    ASSERT_EQ(d->Start(), 20000u);
    ASSERT_TRUE(WaitForCount(*d, 20000));
    ASSERT_TRUE(DeletesPromptly(std::move(d)));
    int headNew = 0, getOld = 0, getNew = 0;
    for (const auto& r : server.Requests()) {
        headNew += r.method == "HEAD" && r.target == "/new";
        getOld += r.method == "GET" && r.target == "/old";
        getNew += r.method == "GET" && r.target == "/new" && r.Header("Range").has_value();
    }
    EXPECT_EQ(headNew, 1);
    EXPECT_EQ(getOld, 10);
    EXPECT_EQ(getNew, 10);
}

TEST(HttpDownload, DeletingDuringStallsReturnsAtOnce) {
    enum Stall { BEFORE_HEADERS, MID_BODY };
    for (Stall stall : {BEFORE_HEADERS, MID_BODY}) {
        SCOPED_TRACE(stall == BEFORE_HEADERS ? "before headers" : "mid body");
        HttpScriptServer server([&](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
            if (r.method == "HEAD")
                return HttpScriptServer::SendResponse(s, "200 OK", {"Content-Length: 10485760"}, "",
                                                      false);
            if (stall == MID_BODY) {
                s.Send("HTTP/1.1 206 Partial Content\r\nContent-Length: 1165084\r\n\r\n");
                HttpScriptServer::SendPattern(s, 0, 6000, srv); // one full read, then a part
            }
            srv.Stall(60s);
            return false;
        });
        auto d = std::make_unique<CHttpDownloader>(server.Url("/f").c_str());
        ASSERT_EQ(d->Start(), 10485760u);
        ASSERT_TRUE(WaitFor([&] { return server.Requests().size() == 11; }, 10s));
        if (stall == MID_BODY) {
            // Nine workers hold one full read each; the tenth segment is only 4 bytes long.
            ASSERT_TRUE(WaitForCount(*d, 9 * READ_CHUNK_SIZE + 4));
        }
        EXPECT_TRUE(DeletesPromptly(std::move(d), 2s));
    }
}

} // namespace
