// Stop latency: how long deleting a running downloader takes, from the call to every worker
// joined, while the server stalls at a given point. Prints median and maximum per stall point.
//
//   stop_latency [RUNS]        (default 50 runs per stall point)
#include "Deadline.h"
#include "FtpScriptServer.h"
#include "HttpScriptServer.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* HEAD_ANSWER = "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n";

// A listener whose accept queue is full, so that a further connect waits in SYN_SENT: the
// stall of a server that never accepts. The probe is answered by a separate server.
struct FullListener {
    int fd = -1;
    std::vector<int> fillers;
    int port = 0;
    FullListener() {
        fd = ListenOnLoopback(0, 0, &port);
        const sockaddr_in addr = LoopbackAddress(port);
        for (int i = 0; i < 4; ++i) { // fill the queue; later connects are not answered
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            fillers.push_back(c);
        }
    }
    ~FullListener() {
        for (int c : fillers)
            ::close(c);
        ::close(fd);
    }
};

// A downloader whose probe answers a fixed size and whose segments go to another port: the
// variant under test with its segments pointed at a server that never accepts.
class RedirectedDownloader : public CHttpDownloader {
public:
    RedirectedDownloader(const std::string& url, int segmentPort)
        : CHttpDownloader(url.c_str()), m_nSegmentPort(segmentPort) {}
    ~RedirectedDownloader() override { Shutdown(); }
    void ProbeSize() override {
        CHttpDownloader::ProbeSize();
        m_urlParts.nPort = static_cast<INTERNET_PORT>(m_nSegmentPort);
    }

private:
    int m_nSegmentPort;
};

struct Scenario {
    const char* name;
    HttpScriptServer::Script script;
    bool fNeverAccept;
};

void printRow(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-36s %6zu %10.2f %10.2f\n", name, times.size(), times[times.size() / 2],
                times.back());
}

// FTP: every worker blocked at one point of its retrieval when the downloader is deleted.
double measureFtp(bool fDataStall) {
    FtpScriptServer server;
    server.AddFile("/pub/f.bin", 10485760);
    if (fDataStall)
        server.SetDataStall();
    else
        server.SetReply("RETR", FtpScriptServer::NO_REPLY);
    auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/f.bin").c_str());
    if (d->Start() != 10485760u) {
        std::fprintf(stderr, "FTP probe failed\n");
        std::exit(1);
    }
    // Wait until every segment's connection has sent its retrieval.
    WaitFor(
        [&] {
            size_t n = 0;
            for (const auto& commands : server.Commands())
                n += !commands.empty() && commands.back().rfind("RETR", 0) == 0;
            return n == 10;
        },
        10s);
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    d.reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double measure(const Scenario& s) {
    HttpScriptServer server(s.script);
    std::unique_ptr<FullListener> full;
    std::unique_ptr<CDownloader> d;
    if (s.fNeverAccept) {
        full = std::make_unique<FullListener>();
        d = std::make_unique<RedirectedDownloader>(server.Url("/f"), full->port);
    } else {
        d = std::make_unique<CHttpDownloader>(server.Url("/f").c_str());
    }
    if (d->Start() != 10485760u) {
        std::fprintf(stderr, "%s: probe failed\n", s.name);
        std::exit(1);
    }
    // Let every worker reach its stall.
    const size_t expected = s.fNeverAccept ? 1 : 11;
    WaitFor([&] { return server.Requests().size() >= expected; }, 10s);
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    d.reset();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    auto stallAfterHead = [](bool midBody) {
        return [midBody](const HttpRequest& r, Socket& s, LoopbackServer& srv) {
            if (r.method == "HEAD")
                return s.Send(HEAD_ANSWER);
            if (midBody) {
                s.Send("HTTP/1.1 206 Partial Content\r\nContent-Length: 1165084\r\n\r\n");
                HttpScriptServer::SendPattern(s, 0, 6000, srv);
            }
            srv.Stall(60s);
            return false;
        };
    };
    const std::vector<Scenario> scenarios{
        {"HTTP connect (never accepted)",
         [](const HttpRequest&, Socket& s, LoopbackServer&) { return s.Send(HEAD_ANSWER); }, true},
        {"HTTP before headers", stallAfterHead(false), false},
        {"HTTP mid-body", stallAfterHead(true), false},
    };
    std::printf("%-36s %6s %10s %10s\n", "stall point", "runs", "median ms", "max ms");
    for (const auto& s : scenarios) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            times.push_back(measure(s));
        printRow(s.name, times);
    }
    for (bool fDataStall : {false, true}) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i)
            times.push_back(measureFtp(fDataStall));
        printRow(fDataStall ? "FTP data connection (nothing sent)" : "FTP reply to RETR withheld",
                 times);
    }
    return 0;
}
