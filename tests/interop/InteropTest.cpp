// Servers we did not write, as users meet them, from Debian's packages on loopback: apache2 and
// lighttpd for HTTP (plain and over TLS), vsftpd and pyftpdlib for FTP. For each, a table of test
// files and what a test of each gives, checked against the server's own log: the requests it
// answered, the restart offsets it accepted, the bytes it sent.
#include "Downloads.h"
#include "Host.h"
#include "InteropServer.h"
#include "TlsSite.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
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
    // A server logs a request once it has answered it, some only every second or so.
    EXPECT_TRUE(WaitFor([&] { return ofTarget() >= 1 + plan.segments.size(); }, 10s));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].status, 200);
    std::map<std::string, unsigned long long> expected, logged; // range -> bytes
    unsigned long long total = 0;
    for (const auto& [start, end] : plan.segments)
        expected["bytes=" + std::to_string(start) + "-" + std::to_string(end - 1)] = end - start;
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "GET");
        EXPECT_EQ(requests[i].status, 206) << requests[i].range;
        EXPECT_EQ(logged.count(requests[i].range), 0u) << "twice: " << requests[i].range;
        logged[requests[i].range] = requests[i].bytes;
        total += requests[i].bytes;
    }
    EXPECT_EQ(requests.size(), 1 + plan.segments.size());
    EXPECT_EQ(logged, expected);
    if (!plan.segments.empty())
        EXPECT_EQ(total, plan.size);
}

// FTP: every restart accepted at a planned offset, none refused; each segment's retrieval sent
// at least the segment; the last one sent exactly the rest of the file and completed; all of
// them together at most the size plus what each connection can hold beyond its segment when
// the test ends: the client's read-ahead and the socket buffers at both ends.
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
    HttpOptions options;
    std::string certDir;
    if (GetParam().fTls) {
        char dirTemplate[] = "/tmp/veltrano-certs-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        certDir = dirTemplate;
        ASSERT_TRUE(MakeTestCertificates(certDir)) << ReadFile(certDir + "/openssl.log");
        server.UseTls(certDir + "/good.crt", certDir + "/good.key");
        options.fAllowHttps = true;
        options.tls.strCaFile = certDir + "/ca.crt";
    }
    const std::shared_ptr<void> removeCerts(nullptr, [&](void*) {
        if (!certDir.empty())
            std::system(("rm -rf '" + certDir + "'").c_str());
    });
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
        ASSERT_EQ(plan.size, row.expected) << d->m_strCause << "\n" << server.Diagnostics();
        if (auto* pHttp = dynamic_cast<CHttpDownloader*>(d.get()); pHttp && row.fileSize != 0)
            EXPECT_EQ(pHttp->m_strTlsVersion.empty(), !GetParam().fTls);
        for (int i = 0; i < d->m_nSegments; ++i)
            plan.segments.emplace_back(d->m_pSegments[i]->dwStart, d->m_pSegments[i]->dwEnd);
        if (plan.size != SIZE_UNKNOWN) {
            EXPECT_TRUE(WaitForCount(*d, plan.size, 60s))
                << d->m_dwReceived.load() << " of " << plan.size;
        }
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

} // namespace
