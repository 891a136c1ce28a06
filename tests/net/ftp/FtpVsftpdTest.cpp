// The FTP variant against a real vsftpd on loopback: a 100 MiB test completes, and the
// server's protocol log shows the restart offset it accepted on every segment connection.
#include "Downloads.h"
#include "Host.h"
#include "InteropServer.h"
#include "engine/FtpDownloader.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

constexpr DWORD SIZE_100MIB = 100 * 1048576;

// The offsets of the restarts vsftpd accepted ("350 Restart position accepted (N)."), sorted.
std::vector<unsigned long long> acceptedRestarts(const InteropServer& server) {
    std::vector<unsigned long long> offsets;
    for (const FtpSession& s : server.Sessions()) {
        for (const FtpExchange& e : s.exchanges)
            if (e.reply.rfind("350 Restart position accepted (", 0) == 0)
                offsets.push_back(std::stoull(e.reply.substr(31)));
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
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
    std::vector<unsigned long long> accepted;
    WaitFor(
        [&] {
            accepted = acceptedRestarts(server);
            return accepted.size() >= expected.size();
        },
        5s);
    EXPECT_EQ(accepted, expected);
}

} // namespace
