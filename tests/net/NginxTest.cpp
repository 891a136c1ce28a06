// A whole test against a real nginx on loopback, checked against what nginx logged as sent.
#include "Downloads.h"
#include "TestSite.h"
#include "engine/HttpDownloader.h"

#include <gtest/gtest.h>
#include <map>

using namespace testsupport;

namespace {

TEST(Nginx, HundredMebibyteTestCompletesWithOneRangedAnswerPerSegment) {
    TestSite site;
    ASSERT_TRUE(site.Ok()) << site.Log();
    const DWORD size = 100u << 20;
    auto d = std::make_unique<CHttpDownloader>(site.HttpUrl("/100MiB.bin").c_str());
    ASSERT_EQ(d->Start(), size);
    ASSERT_EQ(d->m_nSegments, 10);
    std::map<std::string, unsigned long long> expected; // range -> bytes
    for (int i = 0; i < d->m_nSegments; ++i) {
        const auto& s = *d->m_pSegments[i];
        expected["bytes=" + std::to_string(s.dwStart) + "-" + std::to_string(s.dwEnd - 1)] =
            s.dwEnd - s.dwStart;
    }
    ASSERT_TRUE(WaitForCount(*d, size, 60s)) << d->m_dwReceived.load();
    d.reset();

    // nginx writes a request's log line when it has finished: wait for all eleven.
    std::map<std::string, unsigned long long> logged;
    int heads = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            logged.clear();
            heads = 0;
            for (const auto& e : site.AccessLog()) {
                if (e.target != "/100MiB.bin")
                    continue;
                if (e.method == "HEAD")
                    heads += e.status == 200;
                else if (e.method == "GET" && e.status == 206)
                    logged[e.range] = e.bytes;
            }
            return heads == 1 && logged.size() == expected.size();
        },
        10s))
        << site.ReadLog("access.log");
    EXPECT_EQ(logged, expected);
}

} // namespace
