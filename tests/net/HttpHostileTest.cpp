// Servers that misbehave, as a table: each row plays one fault and states what the tester
// does about it. Whatever the server does, Start returns or throws within its limits, the
// counter never passes the total, and deleting the downloader returns at once.
#include "Downloads.h"
#include "HttpScriptServer.h"
#include "engine/DownloadError.h"
#include "engine/HttpDownloader.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr DWORD SIZE = 200000; // nine segments of 22222 bytes and one of 2 bytes

using Outcome = HostileOutcome; // THROWS, UNKNOWN, COMPLETES or SHORT

using Script = HttpScriptServer::Script;

bool headAnswer(Socket& s) {
    return s.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(SIZE) + "\r\n\r\n");
}

// A script whose HEAD answer is good and whose GETs get `get`.
Script onGet(std::function<bool(const HttpRequest&, Socket&, LoopbackServer&)> get) {
    return [get](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        return r.method == "HEAD" ? headAnswer(s) : get(r, s, srv);
    };
}

// A script whose HEAD gets `head` (GETs, if any, are closed at once).
Script onHead(std::function<bool(Socket&, LoopbackServer&)> head) {
    return [head](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
        return r.method == "HEAD" ? head(s, srv) : false;
    };
}

bool sendForever(Socket& s, LoopbackServer& srv, const std::string& piece) {
    while (!srv.Stopping() && s.Send(piece)) {
    }
    return false;
}

struct Row {
    const char* name;
    Script script;
    Outcome outcome;
};

std::vector<Row> rows() {
    return {
        // The size probe.
        {"garbage status line",
         onHead([](Socket& s, LoopbackServer&) { return s.Send("GARBAGE GARBAGE\r\n\r\n"); }),
         Outcome::THROWS},
        {"binary noise instead of an answer", onHead([](Socket& s, LoopbackServer&) {
             return s.Send(std::string("\x00\xff\x13\x37\r\n\r\n", 8));
         }),
         Outcome::THROWS},
        {"endless header lines", onHead([](Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 200 OK\r\n");
             return sendForever(s, srv, "X-Filler: 0123456789abcdef\r\n");
         }),
         Outcome::THROWS},
        {"one huge header line", onHead([](Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 200 OK\r\nX-Huge: ");
             return sendForever(s, srv, std::string(4096, 'a'));
         }),
         Outcome::THROWS},
        {"endless 100 Continue", onHead([](Socket& s, LoopbackServer& srv) {
             return sendForever(s, srv, "HTTP/1.1 100 Continue\r\n\r\n");
         }),
         Outcome::THROWS},
        {"answer split byte by byte", onHead([](Socket& s, LoopbackServer& srv) {
             const std::string answer =
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(SIZE) + "\r\n\r\n";
             for (char c : answer)
                 if (!s.Send(std::string(1, c)) || !srv.Stall(1ms))
                     return false;
             return true;
         }),
         Outcome::SHORT /* the probe succeeds; its segments are closed at once */},
        {"negative length", onHead([](Socket& s, LoopbackServer&) {
             return s.Send("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
         }),
         Outcome::UNKNOWN},
        {"two different lengths", onHead([](Socket& s, LoopbackServer&) {
             return s.Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n");
         }),
         Outcome::UNKNOWN},
        {"redirect loop", onHead([](Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "302 Found", {"Location: /f"}, "");
         }),
         Outcome::THROWS},
        {"redirect to ftp", onHead([](Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "301 Moved", {"Location: ftp://127.0.0.1/f"},
                                                   "");
         }),
         Outcome::THROWS},
        {"redirect to a scheme nobody knows", onHead([](Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "301 Moved", {"Location: gopher://x/"}, "");
         }),
         Outcome::THROWS},
        {"reset before the answer", onHead([](Socket& s, LoopbackServer&) {
             s.Close(true);
             return false;
         }),
         Outcome::THROWS},
        {"closed without an answer", onHead([](Socket&, LoopbackServer&) { return false; }),
         Outcome::THROWS},
        {"redirect without a location", onHead([](Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "302 Found", {}, "");
         }),
         Outcome::UNKNOWN},

        // The segments.
        {"chunked body that ends early", onGet([](const HttpRequest&, Socket& s, LoopbackServer&) {
             s.Send("HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "ffff\r\nonly a few bytes");
             return false;
         }),
         Outcome::SHORT},
        {"chunked body with a bad chunk size",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer&) {
             s.Send("HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
             return false;
         }),
         Outcome::SHORT},
        {"endless chunked body ignoring the range",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             return sendForever(s, srv, "1000\r\n" + std::string(4096, 'x') + "\r\n");
         }),
         Outcome::COMPLETES},
        {"endless body without length",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
             return sendForever(s, srv, std::string(65536, 'y'));
         }),
         Outcome::COMPLETES},
        {"length smaller than the body",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 206 Partial\r\nContent-Length: 100\r\n\r\n");
             return sendForever(s, srv, std::string(65536, 'z'));
         }),
         Outcome::SHORT},
        {"error page instead of the range",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "404 Not Found", {}, "no such file");
         }),
         Outcome::SHORT},
        {"reset in the middle of the body",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
             s.Send("HTTP/1.1 206 Partial\r\nContent-Length: 22222\r\n\r\n");
             HttpScriptServer::SendPattern(s, 0, 10000, srv);
             s.Close(true);
             return false;
         }),
         Outcome::SHORT},
        {"garbage instead of the answer", onGet([](const HttpRequest&, Socket& s, LoopbackServer&) {
             s.Send("%%%%%%%%\r\n\r\n");
             return false;
         }),
         Outcome::SHORT},
        {"redirect loop on the segments", onGet([](const HttpRequest&, Socket& s, LoopbackServer&) {
             return HttpScriptServer::SendResponse(s, "307 Again", {"Location: /f"}, "");
         }),
         Outcome::SHORT},
        {"endless 1xx on the segments",
         onGet([](const HttpRequest&, Socket& s, LoopbackServer& srv) {
             return sendForever(s, srv, "HTTP/1.1 102 Processing\r\n\r\n");
         }),
         Outcome::SHORT},
    };
}

TEST(HttpHostile, EveryMisbehaviourEndsInItsDocumentedOutcome) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        const long rssBefore = ResidentKiB();
        HttpScriptServer server(row.script);
        auto d = std::make_unique<CHttpDownloader>(server.Url("/f").c_str());
        DWORD size = 0;
        bool threw = false;
        try {
            size = d->Start();
        } catch (const CDownloadError& e) {
            EXPECT_STREQ(e.what(), "Internet error");
            threw = true;
        }
        const Outcome seen = threw                  ? Outcome::THROWS
                             : size == SIZE_UNKNOWN ? Outcome::UNKNOWN
                                                    : Outcome::COMPLETES;
        ExpectOutcome(std::move(d), row.outcome, seen, size, SIZE, rssBefore);
    }
}

} // namespace
