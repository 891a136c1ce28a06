// The FTP size probe against the scripted server: where the size comes from (the MLST answer,
// else the folder's listing).
#include "Downloads.h"
#include "FtpScriptServer.h"
#include "engine/DownloadError.h"
#include "engine/FtpDownloader.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace testsupport;

namespace {

using Commands = std::vector<std::string>;

constexpr DWORD SIZE_10MB = 10485760;

// What Start did: the size it returned, or the text it threw.
struct Probed {
    DWORD dwSize = 0;
    std::string strThrown;
};

Probed start(CFtpDownloader& d) {
    Probed probed;
    try {
        probed.dwSize = d.Start();
    } catch (const std::exception& e) {
        probed.strThrown = e.what();
    }
    return probed;
}

// A file late in a big folder: the listing's one read of 20480 bytes ends long before its
// line. A server that offers MLST gives the size in its MLST answer, and the probe takes it
// there; a server without MLST keeps the listing rule.
TEST(FtpProbe, AFileLateInABigFolderIsSizedByTheMlstAnswer) {
    const std::string PATH = "/pub/many/zz-last.bin";
    struct Case {
        bool fMlst;
        DWORD expected;
        Commands probe; // the probe's commands after the log-on
    };
    const std::array cases{
        Case{true, SIZE_10MB, {"FEAT", "MLST " + PATH}},
        Case{false,
             SIZE_UNKNOWN,
             {"FEAT", "TYPE A", "EPSV", "LIST /pub/many", "EPSV", "LIST " + PATH, "EPSV",
              "LIST /pub/many"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fMlst ? "MLST" : "no MLST");
        FtpScriptServer server;
        for (int i = 0; i < 1500; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/pub/many/file-%04d.bin", i);
            server.AddFile(name, 1000);
        }
        server.AddFile(PATH, SIZE_10MB);
        if (c.fMlst)
            server.SetMlst();
        auto d = std::make_unique<CFtpDownloader>(server.Url(PATH).c_str());
        EXPECT_EQ(start(*d).dwSize, c.expected) << d->m_strCause;
        if (c.expected != SIZE_UNKNOWN)
            EXPECT_TRUE(WaitForCount(*d, c.expected));
        else
            EXPECT_EQ(d->m_strCause, "the listing of /pub/many gives no size for zz-last.bin");
        EXPECT_TRUE(DeletesPromptly(std::move(d)));
        Commands expected{"USER anonymous", "PASS veltrano@"};
        expected.insert(expected.end(), c.probe.begin(), c.probe.end());
        EXPECT_EQ(server.Commands().at(0), expected);
    }
}

} // namespace
