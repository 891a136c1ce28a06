// A whole test against a real nginx on loopback, over HTTP and over TLS, checked against what
// nginx logged as sent; and what the certificate checks refuse, and why.
#include "Downloads.h"
#include "Host.h"
#include "Pattern.h"
#include "TestSite.h"
#include "TlsSite.h"
#include "engine/DownloadError.h"
#include "engine/HttpDownloader.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace testsupport;

namespace {

// Runs the started test d of target to its size, then checks the log: one HEAD answered 200,
// and one 206 per planned range with exactly that range's bytes.
void completesWithOneRangedAnswerPerSegment(std::unique_ptr<CHttpDownloader> d, DWORD size,
                                            const std::string& target,
                                            const std::function<std::vector<AccessEntry>()>& log) {
    const DownloaderSnapshot snapshot = d->Snapshot();
    ASSERT_EQ(snapshot.nSegments, 10);
    ASSERT_EQ(snapshot.segments.size(), 10u);
    std::map<std::string, unsigned long long> expected; // range -> bytes
    for (const SegmentSnapshot& s : snapshot.segments) {
        expected["bytes=" + std::to_string(s.dwStart) + "-" + std::to_string(s.dwEnd - 1)] =
            s.dwEnd - s.dwStart;
    }
    ASSERT_TRUE(WaitForCount(*d, size, 60s)) << d->Received();
    d.reset();

    // nginx writes a request's log line when it has finished: wait for all eleven.
    std::map<std::string, unsigned long long> logged;
    int heads = 0, others = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            logged.clear();
            heads = others = 0;
            for (const auto& e : log()) {
                if (e.target != target)
                    continue;
                if (e.method == "HEAD" && e.status == 200)
                    ++heads;
                else if (e.method == "GET" && e.status == 206)
                    logged[e.range] = e.bytes;
                else
                    ++others;
            }
            return heads == 1 && logged.size() == expected.size();
        },
        10s));
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(logged, expected);
}

TEST(Nginx, HundredMebibyteTestCompletesWithOneRangedAnswerPerSegment) {
    TestSite site;
    ASSERT_TRUE(site.Ok()) << site.Log();
    const DWORD size = 100u << 20;
    auto d = std::make_unique<CHttpDownloader>(site.HttpUrl("/100MiB.bin").c_str());
    ASSERT_EQ(d->Start(), size);
    EXPECT_TRUE(d->Snapshot().strTlsVersion.empty());
    completesWithOneRangedAnswerPerSegment(std::move(d), size, "/100MiB.bin",
                                           [&] { return site.AccessLog(); });
}

DownloaderOptions trusting(const TlsSite& site) {
    DownloaderOptions options;
    options.fAllowHttps = true;
    options.tls.strCaFile = site.CaFile();
    return options;
}

// scripts/testsite writes its pattern file by the rule the scripted servers serve by
// (Pattern.h): a test may check the bytes of either against the same function.
TEST(TestSite, PatternFileFollowsTheRuleOfEveryTestFile) {
    TestSite site;
    ASSERT_TRUE(site.Ok()) << site.Log();
    const std::string bytes = ReadFile(site.Dir() + "/www/pattern10MiB.bin");
    ASSERT_EQ(bytes.size(), 10u * 1024 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(bytes[i]), PatternByte(i)) << "byte " << i;
}

TEST(NginxTls, HttpsTestCompletesWithOneRangedAnswerPerSegment) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    const DWORD size = 10u << 20;
    auto d = std::make_unique<CHttpDownloader>(site.HttpsUrl(TlsSite::GOOD, "/10MiB.bin").c_str(),
                                               trusting(site));
    ASSERT_EQ(d->Start(), size) << d->Snapshot().strCause;
    EXPECT_EQ(d->Snapshot().strTlsVersion.compare(0, 4, "TLSv"), 0) << d->Snapshot().strTlsVersion;
    EXPECT_FALSE(d->Snapshot().strTlsCipher.empty());
    completesWithOneRangedAnswerPerSegment(std::move(d), size, "/10MiB.bin",
                                           [&] { return site.Requests(TlsSite::GOOD); });
}

TEST(NginxTls, EachRefusedCertificateSaysWhy) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    DownloaderOptions systemStore; // the system's CAs: the test CA is not among them
    systemStore.fAllowHttps = true;
    struct Case {
        TlsSite::Cert cert;
        DownloaderOptions options;
        const char* path;
        const char* cause;
    };
    const std::array<Case, 5> cases{{
        {TlsSite::EXPIRED, trusting(site), "/10MiB.bin", "certificate has expired"},
        {TlsSite::SELF_SIGNED, trusting(site), "/10MiB.bin",
         "certificate is not trusted (self-signed)"},
        {TlsSite::OTHER_NAME, trusting(site), "/10MiB.bin",
         "the certificate is for other.example, not 127.0.0.1"},
        {TlsSite::GOOD, systemStore, "/10MiB.bin", "certificate is not trusted (unknown issuer)"},
        {TlsSite::GOOD, trusting(site), "/to-http", "a redirect from https to http was refused"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        CHttpDownloader d(site.HttpsUrl(c.cert, c.path).c_str(), c.options);
        EXPECT_THROW(d.Start(), CDownloadError);
        EXPECT_EQ(d.Snapshot().strCause, c.cause);
        EXPECT_EQ(d.Snapshot().nSegments, 0);
    }
    // Refused before a request was sent; the refused redirect's target was never asked for.
    for (const auto cert : {TlsSite::EXPIRED, TlsSite::SELF_SIGNED, TlsSite::OTHER_NAME})
        EXPECT_TRUE(site.Requests(cert).empty()) << cert;
    EXPECT_TRUE(site.PlainRequests().empty());
}

TEST(NginxTls, WindowRefusesHttpsButFollowsARedirectToItWithTheChecks) {
    TlsSite site;
    ASSERT_TRUE(site.Ok()) << site.Diagnostics();
    // The window's options: an https URL is not valid, nothing is sent.
    CHttpDownloader refused(site.HttpsUrl(TlsSite::GOOD, "/10MiB.bin").c_str());
    EXPECT_EQ(refused.Start(), SIZE_UNKNOWN);
    EXPECT_TRUE(site.Requests(TlsSite::GOOD).empty());

    // An http URL that redirects to https: followed, and the certificate checked.
    CHttpDownloader untrusted(site.HttpUrl("/to-https").c_str());
    EXPECT_THROW(untrusted.Start(), CDownloadError);
    EXPECT_EQ(untrusted.Snapshot().strCause, "certificate is not trusted (unknown issuer)");
    DownloaderOptions windowWithCa;
    windowWithCa.tls.strCaFile = site.CaFile();
    auto d = std::make_unique<CHttpDownloader>(site.HttpUrl("/to-https").c_str(), windowWithCa);
    ASSERT_EQ(d->Start(), 10u << 20) << d->Snapshot().strCause;
    EXPECT_FALSE(d->Snapshot().strTlsVersion.empty());
    ASSERT_TRUE(WaitForCount(*d, 10u << 20, 60s)) << d->Received();
}

} // namespace
