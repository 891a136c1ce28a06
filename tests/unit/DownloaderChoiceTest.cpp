// Which downloader a URL gets, or which refusal, under the window's rules (a typed URL, a
// listed site) and the CLI's: no network, a choice opens no connection.
#include "engine/DownloaderChoice.h"

#include "engine/FtpDownloader.h"

#include <gtest/gtest.h>

namespace {

enum class Got { FTP, HTTP, INVALID, NOT_VALID };

Got choose(const char* pszUrl, const DownloaderRules& rules) {
    UrlParts parts;
    ParseUrl(pszUrl, parts);
    DownloaderOptions options;
    options.fAllowHttps = rules.fAllowHttps;
    const DownloaderChoice choice = MakeDownloader(pszUrl, parts, rules, options);
    switch (choice.eRefusal) {
    case DownloaderChoice::NO_SERVER:
        EXPECT_STREQ(choice.pszRefusal, "Invalid URL");
        EXPECT_EQ(choice.pDownloader, nullptr);
        return Got::INVALID;
    case DownloaderChoice::NOT_TESTED:
        EXPECT_STREQ(choice.pszRefusal, "It is not an valid URL");
        EXPECT_EQ(choice.pDownloader, nullptr);
        return Got::NOT_VALID;
    case DownloaderChoice::NONE:
        break;
    }
    EXPECT_EQ(choice.pszRefusal, nullptr);
    if (dynamic_cast<CFtpDownloader*>(choice.pDownloader.get()) != nullptr)
        return Got::FTP;
    EXPECT_NE(dynamic_cast<CHttpDownloader*>(choice.pDownloader.get()), nullptr);
    return Got::HTTP;
}

TEST(DownloaderChoice, EachFrontEndGetsItsVariantOrItsRefusal) {
    DownloaderRules typed; // the window's URL box
    DownloaderRules listed;
    listed.fNeedServer = false; // the window's site list
    DownloaderRules cli;
    cli.fAllowHttps = true;
    struct Case {
        const char* url;
        Got typed, listed, cli;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/f.bin", Got::HTTP, Got::HTTP, Got::HTTP},
        {"ftp://user:pw@127.0.0.1/pub/f.bin", Got::FTP, Got::FTP, Got::FTP},
        {"HTTP://[::1]/f.bin", Got::HTTP, Got::HTTP, Got::HTTP},
        {"https://127.0.0.1/f.bin", Got::NOT_VALID, Got::NOT_VALID, Got::HTTP},
        {"gopher://127.0.0.1/", Got::NOT_VALID, Got::NOT_VALID, Got::NOT_VALID},
        {"mailto:x@example.org", Got::INVALID, Got::NOT_VALID, Got::INVALID},
        // No host: refused first when the rules ask for one, whatever the scheme.
        {"http://", Got::INVALID, Got::HTTP, Got::INVALID},
        {"http:///f.bin", Got::INVALID, Got::HTTP, Got::INVALID},
        {"gopher:///", Got::INVALID, Got::NOT_VALID, Got::INVALID},
        {"not a url", Got::INVALID, Got::NOT_VALID, Got::INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(choose(c.url, typed), c.typed);
        EXPECT_EQ(choose(c.url, listed), c.listed);
        EXPECT_EQ(choose(c.url, cli), c.cli);
    }
}

} // namespace
