// HTTPS through an HTTP proxy (https_proxy), as a user runs veltrano-cli: every request goes
// through a tunnel (CONNECT) of its own to nginx over TLS, and the proxy's answer to CONNECT is
// never taken for the server's. (A proxy that refuses the tunnel: CliReport's refusals.)
#include "CliReport.h"
#include "Deadline.h"
#include "HttpScriptServer.h"
#include "TlsSite.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

using Json = nlohmann::json;

// The environment that sends every request through the proxy on nPort.
std::vector<std::string> throughProxy(int nPort) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(nPort);
    return {"https_proxy=" + proxy, "http_proxy=" + proxy, "no_proxy=", "NO_PROXY="};
}

// "127.0.0.1:PORT" of "https://127.0.0.1:PORT/path".
std::string hostAndPort(const std::string& url) {
    const size_t begin = url.find("//") + 2;
    return url.substr(begin, url.find('/', begin) - begin);
}

// The proxy pauses after its "200 Connection established", so that the client has read that
// answer alone before the server's first byte: a client that took it for the answer to its
// HEAD found no Content-Length, and one that took it for a segment's answer, no range.
TEST(CliProxy, HttpsGoesThroughATunnelPerRequest) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    HttpScriptServer proxy(HttpScriptServer::Tunnel(100ms));
    const std::string url = site.HttpsUrl(TlsSite::GOOD, "/10MiB.bin");
    // The segments' tunnels alone: no round trips' connection.
    const CliRun run =
        RunCli(VELTRANO_CLI, {"--json", "--no-latency", "--cacert", site.CaFile(), url}, {},
               throughProxy(proxy.Port()));
    EXPECT_EQ(run.status, 0) << run.output;
    const Json j = ReportJson(run);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["probe_status"], "200 OK");
    EXPECT_EQ(j["file_size"], 10u << 20);
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["ranges_ignored"], 0);
    EXPECT_EQ(j["tls_verified"], true);
    EXPECT_TRUE(WarningsOf(j).empty()) << run.out;

    // One tunnel to the server per request: the HEAD and the ten GETs.
    const std::vector<HttpRequest> tunnels = proxy.Requests();
    EXPECT_EQ(tunnels.size(), 11u);
    for (const HttpRequest& r : tunnels) {
        EXPECT_EQ(r.method, "CONNECT");
        EXPECT_EQ(r.target, hostAndPort(url));
    }
    // Through them nginx answered the HEAD, and each planned range with 206 and its bytes.
    std::map<std::string, unsigned long long> planned, answered; // range -> bytes
    for (const auto& seg : j["segment_details"]) {
        const auto offset = seg["offset"].get<unsigned long long>();
        const auto length = seg["length"].get<unsigned long long>();
        planned["bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)] =
            length;
    }
    EXPECT_EQ(planned.size(), 10u) << run.out;
    std::vector<AccessEntry> log;
    // nginx logs a request once it has answered it.
    EXPECT_TRUE(WaitFor([&] { return (log = site.Requests(TlsSite::GOOD)).size() >= 11; }, 10s));
    ASSERT_EQ(log.size(), 11u);
    EXPECT_EQ(log[0].method, "HEAD");
    EXPECT_EQ(log[0].status, 200);
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_EQ(log[i].method, "GET");
        EXPECT_EQ(log[i].status, 206) << log[i].range;
        answered[log[i].range] = log[i].bytes;
    }
    EXPECT_EQ(answered, planned);
}

} // namespace
