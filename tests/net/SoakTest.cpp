// Soak: one process runs 200 tests against nginx and vsftpd on loopback (completions, stops
// at random moments, refusals) and ends with as many open descriptors and threads as it began
// with, every completed HTTP test's counter equal to what nginx logged as sent for it, and
// (under AddressSanitizer) no leak. Label slow: not part of the default run.
#include "Downloads.h"
#include "Host.h"
#include "LoopbackServer.h"
#include "TestSite.h"
#include "engine/DownloadError.h"
#include "engine/FtpDownloader.h"
#include "engine/HttpDownloader.h"
#include "platform/inet/InternetException.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace testsupport;

namespace {

int openDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++n;
        ::closedir(dir);
    }
    return n;
}

int threads() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

enum class Kind { HTTP_COMPLETE, FTP_COMPLETE, HTTP_STOP, FTP_STOP, HTTP_404, REFUSED, FTP_404 };

TEST(Soak, TwoHundredTestsLeaveNothingBehind) {
    SKIP_UNLESS_ROOT("vsftpd");
    TestSite site(true);
    ASSERT_TRUE(site.Ok()) << site.Log();
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";

    std::mt19937 random(20261215);
    std::map<int, DWORD> completedHttp; // test number -> bytes counted
    int completed = 0, stopped = 0, refusals = 0;
    int fdsBefore = 0, threadsBefore = 0;
    for (int i = 0; i < 200; ++i) {
        const auto kind = static_cast<Kind>(random() % 7);
        const std::string tag = "?soak=" + std::to_string(i);
        std::unique_ptr<CDownloader> d;
        switch (kind) {
        case Kind::HTTP_COMPLETE:
            d = std::make_unique<CHttpDownloader>(site.HttpUrl("/10MiB.bin" + tag).c_str());
            break;
        case Kind::HTTP_STOP:
            d = std::make_unique<CHttpDownloader>(site.HttpUrl("/100MiB.bin" + tag).c_str());
            break;
        case Kind::HTTP_404:
            d = std::make_unique<CHttpDownloader>(site.HttpUrl("/missing.bin").c_str());
            break;
        case Kind::REFUSED:
            d = std::make_unique<CHttpDownloader>(refused.c_str());
            break;
        case Kind::FTP_COMPLETE:
            d = std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/10MiB.bin").c_str());
            break;
        case Kind::FTP_STOP:
            d = std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/100MiB.bin").c_str());
            break;
        case Kind::FTP_404:
            d = std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/missing.bin").c_str());
            break;
        }
        SCOPED_TRACE("test " + std::to_string(i) + ", kind " +
                     std::to_string(static_cast<int>(kind)));
        DWORD size = 0;
        try {
            size = d->Start();
        } catch (const CDownloadError&) {
            ASSERT_EQ(kind, Kind::REFUSED);
            ++refusals;
            continue;
        }
        if (size == SIZE_UNKNOWN) {
            ASSERT_TRUE(kind == Kind::HTTP_404 || kind == Kind::FTP_404);
            ++refusals;
            continue;
        }
        if (kind == Kind::HTTP_STOP || kind == Kind::FTP_STOP) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
            EXPECT_LT(d->m_dwReceived.load(), size + 1);
            d.reset();
            ++stopped;
        } else {
            ASSERT_TRUE(WaitForCount(*d, size, 60s)) << d->m_dwReceived.load() << " of " << size;
            if (kind == Kind::HTTP_COMPLETE)
                completedHttp[i] = d->m_dwReceived.load();
            d.reset();
            ++completed;
        }
        if (i == 0 || fdsBefore == 0) {
            // The first finished test has set up what lives for the whole process.
            fdsBefore = openDescriptors();
            threadsBefore = threads();
        }
    }
    EXPECT_GT(completed, 0);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(openDescriptors(), fdsBefore);
    EXPECT_EQ(threads(), threadsBefore);

    // What nginx logged as sent for each completed test equals what it counted.
    std::map<int, unsigned long long> logged;
    ASSERT_TRUE(WaitFor(
        [&] {
            logged.clear();
            for (const auto& e : site.AccessLog())
                if (e.method == "GET" && e.status == 206 &&
                    e.target.rfind("/10MiB.bin?soak=", 0) == 0)
                    logged[std::stoi(e.target.substr(16))] += e.bytes;
            for (const auto& [test, bytes] : completedHttp)
                if (logged[test] != bytes)
                    return false;
            return true;
        },
        10s));
    for (const auto& [test, bytes] : completedHttp)
        EXPECT_EQ(logged[test], bytes) << "test " << test;
}

} // namespace
