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

long threads() {
    return ProcessStatus("Threads");
}

enum class Kind { HTTP_COMPLETE, FTP_COMPLETE, HTTP_STOP, FTP_STOP, HTTP_404, REFUSED, FTP_404 };

// The downloader of test i of that kind; refused is a URL nothing listens at. The HTTP tests
// of the site's files carry their number in the query, for the access log.
std::unique_ptr<CDownloader> makeTest(Kind kind, int i, const TestSite& site,
                                      const std::string& refused) {
    const std::string tag = "?soak=" + std::to_string(i);
    switch (kind) {
    case Kind::HTTP_COMPLETE:
        return std::make_unique<CHttpDownloader>(site.HttpUrl("/10MiB.bin" + tag).c_str());
    case Kind::HTTP_STOP:
        return std::make_unique<CHttpDownloader>(site.HttpUrl("/100MiB.bin" + tag).c_str());
    case Kind::HTTP_404:
        return std::make_unique<CHttpDownloader>(site.HttpUrl("/missing.bin").c_str());
    case Kind::REFUSED:
        return std::make_unique<CHttpDownloader>(refused.c_str());
    case Kind::FTP_COMPLETE:
        return std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/10MiB.bin").c_str());
    case Kind::FTP_STOP:
        return std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/100MiB.bin").c_str());
    case Kind::FTP_404:
        return std::make_unique<CFtpDownloader>(site.FtpUrl("/pub/speed/missing.bin").c_str());
    }
    return nullptr;
}

// What nginx logged as sent for each completed HTTP test (test number -> bytes counted)
// equals what it counted.
void expectLoggedAsCounted(const TestSite& site, const std::map<int, DWORD>& completedHttp) {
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

TEST(Soak, TwoHundredTestsLeaveNothingBehind) {
    SKIP_UNLESS_ROOT("vsftpd");
    TestSite site(true);
    ASSERT_TRUE(site.Ok()) << site.Log();
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/f";

    std::mt19937 random(20261215);
    std::map<int, DWORD> completedHttp; // test number -> bytes counted
    int completed = 0, stopped = 0, refusals = 0;
    int fdsBefore = 0;
    long threadsBefore = 0;
    for (int i = 0; i < 200; ++i) {
        const auto kind = static_cast<Kind>(random() % 7);
        std::unique_ptr<CDownloader> d = makeTest(kind, i, site, refused);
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
            EXPECT_LT(d->Received(), size + 1);
            d.reset();
            ++stopped;
        } else {
            ASSERT_TRUE(WaitForCount(*d, size, 60s)) << d->Received() << " of " << size;
            if (kind == Kind::HTTP_COMPLETE)
                completedHttp[i] = d->Received();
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
    expectLoggedAsCounted(site, completedHttp);
}

} // namespace
