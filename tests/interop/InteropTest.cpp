// Servers we did not write, as users meet them, from Debian's packages on loopback: apache2 and
// lighttpd for HTTP (plain and over TLS), vsftpd and pyftpdlib for FTP. For each, a table of test
// files and what a test of each gives, checked against the server's own log: the requests it
// answered, the restart offsets it accepted, the bytes it sent.
#include "CliReport.h"
#include "Downloads.h"
#include "Host.h"
#include "InteropServer.h"
#include "Scoped.h"
#include "TlsSite.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <strings.h>
#include <unistd.h>

using namespace testsupport;

namespace {

using Kind = InteropServer::Kind;

struct Plan {
    DWORD size = SIZE_UNKNOWN;
    std::vector<std::pair<DWORD, DWORD>> segments; // [start, end) of each
};

// The largest socket buffer the system grants (tcp_rmem or tcp_wmem, third field), in bytes.
unsigned long long maxSocketBuffer(const char* pszFile) {
    std::ifstream in(std::string("/proc/sys/net/ipv4/") + pszFile);
    unsigned long long low = 0, initial = 0, max = 0;
    in >> low >> initial >> max;
    return max;
}

// HTTP: one HEAD, then one 206 per planned range, each with exactly that range's bytes.
void checkHttpLog(const InteropServer& server, std::uint64_t mark, const std::string& target,
                  const Plan& plan) {
    std::vector<AccessEntry> requests;
    const auto ofTarget = [&] {
        requests.clear();
        for (AccessEntry& e : server.Requests(mark))
            if (e.target == target)
                requests.push_back(std::move(e));
        return requests.size();
    };
    // A server logs a request once it has answered it, some only every second or so, and
    // from several threads: a short segment's GET may be logged before the probe's HEAD.
    EXPECT_TRUE(WaitFor([&] { return ofTarget() >= 1 + plan.segments.size(); }, 10s));
    const auto head = std::find_if(requests.begin(), requests.end(),
                                   [](const AccessEntry& e) { return e.method == "HEAD"; });
    ASSERT_NE(head, requests.end());
    EXPECT_EQ(head->status, 200);
    requests.erase(head);
    std::map<std::string, unsigned long long> expected, logged; // range -> bytes
    unsigned long long total = 0;
    for (const auto& [start, end] : plan.segments)
        expected["bytes=" + std::to_string(start) + "-" + std::to_string(end - 1)] = end - start;
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].status, 206) << requests[i].range;
        EXPECT_EQ(logged.count(requests[i].range), 0u) << "twice: " << requests[i].range;
        logged[requests[i].range] = requests[i].bytes;
        total += requests[i].bytes;
    }
    EXPECT_EQ(requests.size(), plan.segments.size());
    EXPECT_EQ(logged, expected);
    if (!plan.segments.empty())
        EXPECT_EQ(total, plan.size);
}

// FTP, the retrievals by their restart offsets: each sent at least its segment; the last one
// sent exactly the rest of the file and completed; all of them together at most the size plus
// what each connection can hold beyond its segment when the test ends: the client's
// read-ahead and the socket buffers at both ends.
void checkFtpBytes(const Plan& plan, std::map<unsigned long long, FtpTransfer>& byOffset,
                   const std::string& path) {
    const unsigned long long slack =
        FTP_READ_AHEAD + maxSocketBuffer("tcp_rmem") + maxSocketBuffer("tcp_wmem");
    unsigned long long total = 0;
    for (const auto& [start, end] : plan.segments) {
        const FtpTransfer& t = byOffset[start];
        EXPECT_GE(t.bytes, end - start) << "segment at " << start;
        if (end == plan.size) {
            EXPECT_TRUE(t.completed) << "segment at " << start;
            EXPECT_EQ(t.bytes, end - start) << "segment at " << start;
        }
        total += t.bytes;
    }
    EXPECT_LE(total, plan.size + plan.segments.size() * slack);
    std::cout << "[ measured ] " << path << ": " << plan.segments.size() << " retrievals sent "
              << total << " bytes for " << plan.size << "\n";
}

// FTP: every restart accepted at a planned offset, none refused; one restart and one retrieval
// of the file on each segment's connection; then the bytes each sent (checkFtpBytes).
void checkFtpLog(const InteropServer& server, std::uint64_t mark, const std::string& path,
                 const Plan& plan) {
    std::vector<FtpSession> sessions;
    const auto transfers = [&] {
        sessions = server.Sessions(mark);
        size_t n = 0;
        for (const FtpSession& s : sessions)
            n += s.transfers.size();
        return n;
    };
    // A retrieval is logged when it ends, which for all but the last segment is when the
    // downloader closes its connection.
    EXPECT_TRUE(WaitFor([&] { return transfers() >= plan.segments.size(); }, 10s));
    std::vector<DWORD> accepted;
    std::map<unsigned long long, FtpTransfer> byOffset;
    int refused = 0;
    for (const FtpSession& s : sessions) {
        std::vector<unsigned long long> offsets;
        for (const FtpExchange& e : s.exchanges) {
            if (e.command.size() < 5 || ::strncasecmp(e.command.c_str(), "rest ", 5) != 0)
                continue;
            if (e.reply.compare(0, 4, "350 ") == 0) {
                offsets.push_back(std::stoull(e.command.substr(5)));
                accepted.push_back(static_cast<DWORD>(offsets.back()));
            } else {
                ++refused;
                ADD_FAILURE() << "refused: " << e.command << " -> " << e.reply;
            }
        }
        if (s.transfers.empty())
            continue;
        // A segment's connection: one restart, one retrieval of the test file.
        ASSERT_EQ(offsets.size(), 1u);
        ASSERT_EQ(s.transfers.size(), 1u);
        EXPECT_EQ(s.transfers[0].path, path);
        byOffset[offsets[0]] = s.transfers[0];
    }
    EXPECT_EQ(refused, 0);
    std::vector<DWORD> planned;
    for (const auto& segment : plan.segments)
        planned.push_back(segment.first);
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(accepted, planned);
    ASSERT_EQ(byOffset.size(), plan.segments.size());
    checkFtpBytes(plan, byOffset, path);
}

struct ServerCase {
    Kind kind;
    DWORD emptyFileSize; // what the size probe gives for a file of 0 bytes
    bool fTls = false;   // HTTP over TLS, with a certificate from a test CA
};

std::string caseName(const ServerCase& c) {
    return InteropServer::Name(c.kind) + std::string(c.fTls ? "_tls" : "");
}

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << caseName(c);
}

class Interop : public ::testing::TestWithParam<ServerCase> {};

TEST_P(Interop, TestsCompleteAsTheServerLogsThem) {
    InteropServer server(GetParam().kind);
    struct Row {
        const char* path;
        std::uint64_t fileSize;
        DWORD expected; // Start's result
    };
    const std::array rows{
        Row{"pub/1025.bin", 1025, 1025},                   // one full segment and one byte
        Row{"pub/10MiB.bin", 10u << 20, 10u << 20},        // ten segments
        Row{"pub/empty.bin", 0, GetParam().emptyFileSize}, // no size, or 0 and no segment
    };
    for (const Row& row : rows)
        server.AddFile(row.path, row.fileSize);
    DownloaderOptions options;
    std::optional<ScratchDir> certs;
    std::string certDir;
    if (GetParam().fTls) {
        certDir = certs.emplace("veltrano-certs").Dir();
        ASSERT_FALSE(certDir.empty());
        ASSERT_TRUE(MakeTestCertificates(certDir)) << ReadFile(certDir + "/openssl.log");
        server.UseTls(certDir + "/good.crt", certDir + "/good.key");
        options.fAllowHttps = true;
        options.tls.strCaFile = certDir + "/ca.crt";
    }
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    ASSERT_TRUE(server.Start()) << server.Diagnostics();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::uint64_t mark = server.LogMark();
        const std::string url = server.Url(row.path);
        std::unique_ptr<CDownloader> d;
        if (server.IsFtp())
            d = std::make_unique<CFtpDownloader>(url.c_str());
        else
            d = std::make_unique<CHttpDownloader>(url.c_str(), options);
        Plan plan;
        plan.size = d->Start();
        ASSERT_EQ(plan.size, row.expected) << d->Snapshot().strCause << "\n"
                                           << server.Diagnostics();
        if (auto* pHttp = dynamic_cast<CHttpDownloader*>(d.get()); pHttp && row.fileSize != 0)
            EXPECT_EQ(pHttp->Snapshot().strTlsVersion.empty(), !GetParam().fTls);
        for (const SegmentSnapshot& s : d->Snapshot().segments)
            plan.segments.emplace_back(s.dwStart, s.dwEnd);
        if (plan.size != SIZE_UNKNOWN)
            EXPECT_TRUE(WaitForCount(*d, plan.size, 60s)) << d->Received() << " of " << plan.size;
        d.reset();
        if (server.IsFtp())
            checkFtpLog(server, mark, std::string("/") + row.path, plan);
        else
            checkHttpLog(server, mark, std::string("/") + row.path, plan);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Interop,
    ::testing::Values(
        // apache2 answers a HEAD of an empty file without Content-Length: no size.
        ServerCase{Kind::APACHE2, SIZE_UNKNOWN}, ServerCase{Kind::LIGHTTPD, 0},
        ServerCase{Kind::APACHE2, SIZE_UNKNOWN, true}, ServerCase{Kind::LIGHTTPD, 0, true},
        ServerCase{Kind::VSFTPD, 0}, ServerCase{Kind::PYFTPDLIB, 0}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return caseName(info.param); });

// ---- veltrano-cli against more servers, as a user runs it -----------------------------------

using Json = nlohmann::json;

// One server (or a proxy in front of nginx) and what a test of one file through it reports.
struct CliRow {
    const char* name;
    Kind kind;
    bool fProxied;         // kind is a proxy in front of an nginx
    std::string nginxHttp; // nginx's own directives (the server, or the one behind the proxy)
    std::string nginxServer;
    std::uint64_t fileSize;
    // What the row checks: the JSON report and the text-mode run of the same test, and the
    // server's (and the proxy's) log.
    std::function<void(const Json&, const CliRun& json, const CliRun& text,
                       const InteropServer& server, const InteropServer* pProxy)>
        check;
    bool fTls = false; // the server serves https with a certificate of the test CA
};

void PrintTo(const CliRow& row, std::ostream* os) {
    *os << row.name;
}

// Answers with status to the file's GETs in the log.
int getsAnswered(const InteropServer& server, int status) {
    const std::vector<AccessEntry> log = server.Requests();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const AccessEntry& e) {
        return e.method == "GET" && e.target == "/f.bin" && e.status == status;
    }));
}

// The report's warnings less the one of a test too short for a round trip under load (over
// before one was timed, or before its answer came), which a loopback test may be or not: it
// says nothing of the server.
std::vector<std::string> serverWarnings(const Json& j) {
    std::vector<std::string> warnings = WarningsOf(j);
    std::erase_if(warnings, [](const std::string& w) {
        return w.rfind("no round trip under load: ", 0) == 0;
    });
    return warnings;
}

// Every byte in, each of the ten segments from its own range, nothing to warn about.
void expectCleanRangedTest(const Json& j, const CliRun& run) {
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(j["completed"], true);
    EXPECT_EQ(j["ranges_ignored"], 0);
    ASSERT_EQ(j["segment_details"].size(), j["segments"].get<size_t>());
    for (const auto& seg : j["segment_details"]) {
        EXPECT_EQ(seg["ranged"], true) << seg.dump();
        EXPECT_EQ(seg["ended"], "complete") << seg.dump();
    }
    EXPECT_TRUE(serverWarnings(j).empty()) << run.out;
}

// HTTPS through a proxy, the JSON run and the text run: each run's HEAD and every one of its
// ranges reached nginx through a tunnel of its own (the proxy logged tunnelMark for each), and
// every range was answered with 206 and exactly its bytes. The size is the server's, not
// taken from the proxy's answer to CONNECT.
void expectTunnelledRanges(const Json& j, const CliRun& json, const InteropServer& server,
                           const InteropServer& proxy, const std::string& tunnelMark) {
    expectCleanRangedTest(j, json);
    EXPECT_EQ(j["probe_status"], "200 OK");
    EXPECT_EQ(j["file_size"], 10u << 20);
    EXPECT_EQ(j["tls_verified"], true);
    std::map<std::string, unsigned long long> expected; // range -> bytes
    for (const auto& seg : j["segment_details"]) {
        const auto offset = seg["offset"].get<unsigned long long>();
        const auto length = seg["length"].get<unsigned long long>();
        expected["bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)] =
            length;
    }
    ASSERT_EQ(expected.size(), 10u) << json.out;
    std::map<std::string, int> answered; // range -> 206 answers with exactly its bytes
    int nHeads = 0;
    for (const AccessEntry& e : server.Requests())
        if (e.method == "HEAD" && e.target == "/f.bin" && e.status == 200)
            ++nHeads;
        else if (e.method == "GET" && e.target == "/f.bin" && e.status == 206 &&
                 expected.count(e.range) != 0 && expected[e.range] == e.bytes)
            ++answered[e.range];
    EXPECT_EQ(nHeads, 2) << server.LogText();
    for (const auto& [range, bytes] : expected)
        EXPECT_EQ(answered[range], 2) << range << "\n" << server.LogText();
    EXPECT_EQ(server.Requests().size(), 22u) << server.LogText();
    EXPECT_EQ(Occurrences(proxy.LogText(), tunnelMark), 22) << proxy.LogText();
}

const std::string PACED = "sendfile_max_chunk 64k;"; // nginx: a rate limit paced, no burst

class InteropCli : public ::testing::TestWithParam<CliRow> {};

TEST_P(InteropCli, TheReportSaysWhatTheServerDid) {
    const CliRow& row = GetParam();
    InteropServer server(row.fProxied ? Kind::NGINX : row.kind);
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    std::unique_ptr<InteropServer> pProxy;
    if (row.fProxied) {
        pProxy = std::make_unique<InteropServer>(row.kind);
        SKIP_IF_UNAVAILABLE(pProxy->Unavailable());
    }
    server.SetNginxDirectives(row.nginxHttp, row.nginxServer);
    server.AddFile("f.bin", row.fileSize, true);
    std::vector<std::string> args{"--timeout", "20"};
    std::optional<ScratchDir> certs;
    if (row.fTls) {
        const std::string dir = certs.emplace("veltrano-certs").Dir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(MakeTestCertificates(dir)) << ReadFile(dir + "/openssl.log");
        server.UseTls(dir + "/good.crt", dir + "/good.key");
        args.insert(args.end(), {"--cacert", dir + "/ca.crt"});
    }
    ASSERT_TRUE(server.Start()) << server.Diagnostics();
    std::vector<std::string> env;
    if (pProxy) {
        // The proxy's log counts the tunnels of the test's own connections: no round trips of
        // their own beside them.
        args.push_back("--no-latency");
        ASSERT_TRUE(pProxy->Start()) << pProxy->Diagnostics();
        // Every request through the proxy: none of the test's own exemptions.
        env = {"http_proxy=" + pProxy->ProxyUrl(), "https_proxy=" + pProxy->ProxyUrl(),
               "no_proxy=", "NO_PROXY="};
    }
    args.push_back(server.Url("f.bin"));
    args.insert(args.begin(), "--progress"); // the text run's progress lines, on a pipe
    const CliRun text = RunCli(VELTRANO_CLI, args, {}, env);
    args.front() = "--json";
    const CliRun json = RunCli(VELTRANO_CLI, args, {}, env);
    const Json j = ReportJson(json);
    ASSERT_TRUE(j.is_object()) << json.output;
    // The warnings go to stderr in both modes (each test's own timing aside).
    for (const std::string& w : serverWarnings(j)) {
        EXPECT_NE(json.err.find("warning: " + w + "\n"), std::string::npos) << json.err;
        EXPECT_NE(text.err.find("warning: " + w + "\n"), std::string::npos) << text.err;
    }
    row.check(j, json, text, server, pProxy.get());
    // The round trips of latency under load work with every server that served the test: five
    // before it.
    if (!pProxy && j["completed"] == true)
        EXPECT_EQ(j["latency"]["idle"]["samples"], 5) << json.out;
    std::cout << "[ measured ] " << row.name << ": " << j.value("throughput_mibit_s", Json()).dump()
              << " Mibit/s, steady " << j.value("steady_mibit_s", Json()).dump() << "\n";
}

const auto plainRanged = [](const Json& j, const CliRun& json, const CliRun&,
                            const InteropServer& server, const InteropServer*) {
    expectCleanRangedTest(j, json);
    // Twice: the JSON run and the text run.
    EXPECT_GE(getsAnswered(server, 206), 20) << server.LogText();
};

INSTANTIATE_TEST_SUITE_P(
    Servers, InteropCli,
    ::testing::Values(
        CliRow{"busybox_httpd", Kind::BUSYBOX, false, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun&, const InteropServer& server,
                  const InteropServer*) {
                   expectCleanRangedTest(j, json);
                   EXPECT_EQ(Occurrences(server.LogText(), "response:206"), 20) << server.LogText();
               }},
        CliRow{"webfsd", Kind::WEBFSD, false, "", "", 10u << 20, plainRanged},
        CliRow{"civetweb", Kind::CIVETWEB, false, "", "", 10u << 20, plainRanged},
        // Answers every ranged GET with 200 and the whole file: it completes, and says how.
        CliRow{"mini_httpd", Kind::MINI_HTTPD, false, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun& text,
                  const InteropServer& server, const InteropServer*) {
                   EXPECT_EQ(json.status, 0) << json.output;
                   EXPECT_EQ(j["completed"], true);
                   EXPECT_EQ(j["ranges_ignored"], 9);
                   for (const auto& seg : j["segment_details"])
                       EXPECT_EQ(seg["ranged"], false) << seg.dump();
                   const std::string warning = "the server ignored the byte range on 9 of 10 "
                                               "connections: each of them read from the start "
                                               "of the file";
                   EXPECT_EQ(serverWarnings(j), std::vector<std::string>{warning});
                   EXPECT_NE(text.err.find("warning: " + warning), std::string::npos);
                   EXPECT_EQ(getsAnswered(server, 200), 20) << server.LogText();
                   EXPECT_EQ(getsAnswered(server, 206), 0);
               }},
        CliRow{"tinyproxy_nginx", Kind::TINYPROXY, true, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun&, const InteropServer& server,
                  const InteropServer* pProxy) {
                   expectCleanRangedTest(j, json);
                   EXPECT_EQ(getsAnswered(server, 206), 20) << server.LogText();
                   EXPECT_EQ(Occurrences(pProxy->LogText(), ": GET http://127.0.0.1:"), 20)
                       << pProxy->LogText();
               }},
        CliRow{"squid_nginx", Kind::SQUID, true, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun&, const InteropServer& server,
                  const InteropServer* pProxy) {
                   expectCleanRangedTest(j, json);
                   EXPECT_EQ(getsAnswered(server, 206), 20) << server.LogText();
                   EXPECT_EQ(Occurrences(pProxy->LogText(), "TCP_MISS/206"), 20)
                       << pProxy->LogText();
               }},
        // HTTPS through the proxies: CONNECT, then TLS to nginx inside the tunnel.
        CliRow{"tinyproxy_nginx_tls", Kind::TINYPROXY, true, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun&, const InteropServer& server,
                  const InteropServer* pProxy) {
                   expectTunnelledRanges(j, json, server, *pProxy, ": CONNECT ");
               },
               true},
        CliRow{"squid_nginx_tls", Kind::SQUID, true, "", "", 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun&, const InteropServer& server,
                  const InteropServer* pProxy) {
                   expectTunnelledRanges(j, json, server, *pProxy, "TCP_TUNNEL/200");
               },
               true},
        // Four connections per address: the others get 503 pages, which are no data.
        CliRow{"nginx_limit_conn", Kind::NGINX, false,
               "limit_conn_zone $binary_remote_addr zone=perip:1m;",
               "limit_conn perip 4; limit_rate 4m; " + PACED, 10u << 20,
               [](const Json& j, const CliRun& json, const CliRun& text,
                  const InteropServer& server, const InteropServer*) {
                   EXPECT_EQ(json.status, 4) << json.output;
                   EXPECT_EQ(text.status, 4) << text.output;
                   EXPECT_EQ(text.output.find("Download completed"), std::string::npos);
                   EXPECT_EQ(j["completed"], false);
                   int nRefused = 0;
                   for (const auto& seg : j["segment_details"]) {
                       if (seg["ended"] != "error") {
                           EXPECT_EQ(seg["ended"], "complete") << seg.dump();
                           continue;
                       }
                       ++nRefused;
                       EXPECT_EQ(seg["error"], "503 Service Temporarily Unavailable");
                       EXPECT_EQ(seg["counted"], 0);
                       EXPECT_EQ(seg["ranged"], false);
                   }
                   EXPECT_GE(nRefused, 1) << json.out;
                   EXPECT_LE(nRefused, 6) << json.out; // at least four got in
                   // One list: begin and end of two temporaries would not be one range.
                   const std::vector<std::string> warnings = WarningsOf(j);
                   EXPECT_TRUE(std::find(warnings.begin(), warnings.end(),
                                         "the server refused " + std::to_string(nRefused) +
                                             " of 10 connections with 503 Service Temporarily "
                                             "Unavailable: they counted nothing") != warnings.end())
                       << json.out;
                   // A round trip under load is one connection more: refused alike.
                   EXPECT_TRUE(j["latency"].is_null()) << json.out;
                   EXPECT_TRUE(std::find(warnings.begin(), warnings.end(),
                                         "no latency figures: the server answered a round trip "
                                         "with HTTP 503 Service Temporarily Unavailable") !=
                               warnings.end())
                       << json.out;
                   // Both runs' refusals, as nginx logged them.
                   EXPECT_GE(getsAnswered(server, 503), nRefused) << server.LogText();
               }},
        // 1 MiB/s per connection, paced in steps of 64 KiB: the ten segments of a file of
        // 18 MiB (ten times 1.8 MiB) give 80 Mibit/s together. The figure is checked
        // within 15 %: nginx paces by timers, and on a loaded machine (two cores, several
        // builds) its steps come late by some per cent; alone it paces within 3 %.
        CliRow{"nginx_limit_rate", Kind::NGINX, false, "", "limit_rate 1m; " + PACED, 18u << 20,
               [](const Json& j, const CliRun& json, const CliRun& text, const InteropServer&,
                  const InteropServer*) {
                   expectCleanRangedTest(j, json);
                   ASSERT_TRUE(j["steady_mibit_s"].is_number()) << json.out;
                   EXPECT_EQ(j["segments"], 10);
                   EXPECT_NEAR(j["steady_mibit_s"].get<double>(), 80.0, 80.0 * 0.15) << json.out;
                   // A progress line at every tick: their seconds step by one tick each.
                   std::vector<double> seconds;
                   std::istringstream lines(text.err);
                   for (std::string line; std::getline(lines, line);) {
                       const size_t at = line.find(" Seconds");
                       if (at == std::string::npos)
                           continue;
                       seconds.push_back(std::stod(line.substr(line.rfind(' ', at - 1) + 1)));
                   }
                   ASSERT_GE(seconds.size(), 5u) << text.err;
                   for (size_t i = 1; i + 1 < seconds.size(); ++i)
                       EXPECT_NEAR(seconds[i] - seconds[i - 1], 0.3, 0.15) << text.err;
               }}),
    [](const ::testing::TestParamInfo<CliRow>& info) { return std::string(info.param.name); });

// pyftpdlib offers MLST: a file late in a folder of 1,500 entries, whose line lies far past the
// listing's one read of 20480 bytes, gets its size from the MLST answer, and the test completes
// with every restart accepted (as the server logged them).
TEST(InteropFtp, PyftpdlibSizesAFileLateInABigFolderByMlst) {
    InteropServer server(Kind::PYFTPDLIB);
    SKIP_IF_UNAVAILABLE(server.Unavailable());
    for (int i = 0; i < 1500; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "pub/many/file-%04d.bin", i);
        server.AddFile(name, 1000, true);
    }
    server.AddFile("pub/many/zz-last.bin", 10u << 20);
    ASSERT_TRUE(server.Start()) << server.Diagnostics();
    const std::uint64_t mark = server.LogMark();
    auto d = std::make_unique<CFtpDownloader>(server.Url("pub/many/zz-last.bin").c_str());
    Plan plan;
    plan.size = d->Start();
    ASSERT_EQ(plan.size, 10u << 20) << d->Snapshot().strCause;
    for (const SegmentSnapshot& s : d->Snapshot().segments)
        plan.segments.emplace_back(s.dwStart, s.dwEnd);
    EXPECT_TRUE(WaitForCount(*d, plan.size, 60s)) << d->Received();
    d.reset();
    checkFtpLog(server, mark, "/pub/many/zz-last.bin", plan);
}

} // namespace
