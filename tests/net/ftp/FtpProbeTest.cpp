// The FTP size probe against the scripted server: where the size comes from (the MLST answer,
// else the folder's listing), what it refuses (a folder, a size that does not fit 64 bits), the
// cause and the server's answer it reports for each refusal, and its one deadline.
#include "Downloads.h"
#include "FtpScriptServer.h"
#include "FtpTestSupport.h"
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
const std::string FOLDER_LINE = "drwxr-xr-x    2 ftp      ftp          4096 Jan 01 12:00 speed\r\n";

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
             // The look-up's listing of the folder serves the size: it is not listed again.
             {"FEAT", "EPSV", "LIST /pub/many", "EPSV", "LIST " + PATH}},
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
        EXPECT_EQ(start(*d).dwSize, c.expected) << d->Snapshot().strCause;
        if (c.expected != SIZE_UNKNOWN)
            EXPECT_TRUE(WaitForCount(*d, c.expected));
        else
            EXPECT_EQ(d->Snapshot().strCause,
                      "the listing of /pub/many gives no size for zz-last.bin");
        EXPECT_TRUE(DeletesPromptly(std::move(d)));
        Commands expected{"USER anonymous", "PASS veltrano@"};
        expected.insert(expected.end(), c.probe.begin(), c.probe.end());
        // The probe's own exchange; its connection then goes on as a segment's.
        const Commands first = server.Commands().at(0);
        EXPECT_EQ(Commands(first.begin(), std::find(first.begin(), first.end(), "CWD /pub/many")),
                  expected);
    }
}

// A URL that names a folder is refused at the probe, whether the folder's listing shows it
// (a line that starts with "d"), MLST says type=dir, or the URL ends with "/"; it is never
// tested as a file of the folder's listed size.
TEST(FtpProbe, AUrlThatNamesAFolderIsRefusedAtTheProbe) {
    struct Case {
        const char* what;
        const char* path;
        bool fMlst;
    };
    const std::array cases{
        Case{"listed with d", "/pub/speed", false},
        Case{"MLST type=dir", "/pub/speed", true},
        Case{"ends with a slash", "/pub/speed/", false},
        Case{"ends with a slash, MLST", "/pub/speed/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScriptServer server;
        server.AddFile("/pub/speed/10MB.bin", SIZE_10MB);
        server.SetListing("/pub", FOLDER_LINE);
        if (c.fMlst)
            server.SetMlst();
        auto d = std::make_unique<CFtpDownloader>(server.Url(c.path).c_str());
        EXPECT_EQ(start(*d).dwSize, SIZE_UNKNOWN);
        EXPECT_EQ(d->Snapshot().strCause,
                  std::string("the URL names a folder, not a file: ") + c.path);
        EXPECT_EQ(d->Snapshot().nSegments, 0);
        EXPECT_TRUE(DeletesPromptly(std::move(d)));
        EXPECT_TRUE(ftptest::OnlyReadiedBesideTheProbe(server.Commands()));
        EXPECT_TRUE(WaitFor([&] { return server.OpenConnections() == 0; }, 5s));
    }
}

// A size of 2^64 - 1, or more digits than fit 64 bits, is no file's size: the probe refuses it
// and quotes it, instead of testing 4 GiB - 2 bytes of a file of unknown size. The largest
// size below it is a file the test measures the first 4 GiB - 2 bytes of.
TEST(FtpProbe, ASizeThatDoesNotFit64BitsIsRefusedWithItsDigits) {
    struct Case {
        const char* digits;
        bool fMlst;
        DWORD expected;
    };
    const std::array cases{
        Case{"18446744073709551615", false, SIZE_UNKNOWN},
        Case{"99999999999999999999999", false, SIZE_UNKNOWN},
        Case{"99999999999999999999999", true, SIZE_UNKNOWN},
        Case{"18446744073709551614", false, MAX_TEST_SIZE},
        Case{"18446744073709551614", true, MAX_TEST_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digits) + (c.fMlst ? " in MLST" : " listed"));
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", 1000, 0); // serves no byte
        server.SetListing("/pub", std::string("-rw-r--r-- 1 ftp ftp ") + c.digits +
                                      " Jan 01 12:00 f.bin\r\n");
        if (c.fMlst) {
            server.SetMlst();
            server.SetReply("MLST /pub/f.bin", std::string("250-Listing /pub/f.bin\r\n") +
                                                   " type=file;size=" + c.digits +
                                                   "; /pub/f.bin\r\n250 End");
        }
        auto d = std::make_unique<CFtpDownloader>(server.Url("/pub/f.bin").c_str());
        EXPECT_EQ(start(*d).dwSize, c.expected);
        if (c.expected == SIZE_UNKNOWN) {
            EXPECT_EQ(d->Snapshot().qwFileSize, FILE_SIZE_UNKNOWN);
            EXPECT_NE(d->Snapshot().strCause.find(c.digits), std::string::npos)
                << d->Snapshot().strCause;
        } else {
            EXPECT_EQ(std::to_string(d->Snapshot().qwFileSize), c.digits);
        }
        EXPECT_TRUE(DeletesPromptly(std::move(d)));
    }
}

// Each refusal's cause names what happened, and the probe's status is the reply that ended
// it: a refused log-on, a server that refuses both passive modes, a data port that refuses the
// connection (not the control port).
TEST(FtpProbe, EachCauseNamesWhatHappened) {
    const int nClosed = FreeLoopbackPort();
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
        const char* thrown; // what Start throws, or empty when it returns SIZE_UNKNOWN
        std::string status;
        std::function<std::string(const FtpScriptServer&)> cause;
    };
    const Case cases[] = {
        {"530 to PASS", [](FtpScriptServer& s) { s.SetReply("PASS", "530 Login incorrect."); },
         "Internet error", "530 Login incorrect.",
         [](const FtpScriptServer&) { return "the log-on was refused: 530 Login incorrect."; }},
        {"both passive modes refused",
         [](FtpScriptServer& s) {
             s.SetReply("EPSV", "500 EPSV not understood.");
             s.SetReply("PASV", "421 closing");
         },
         "", "421 closing",
         [](const FtpScriptServer&) {
             return "the server refused passive mode: EPSV: 500 EPSV not understood., PASV: "
                    "421 closing";
         }},
        {"a data port that refuses",
         [nClosed](FtpScriptServer& s) {
             s.SetReply("EPSV",
                        "229 Entering Extended Passive Mode (|||" + std::to_string(nClosed) + "|)");
         },
         "Internet error",
         "229 Entering Extended Passive Mode (|||" + std::to_string(nClosed) + "|)",
         [nClosed](const FtpScriptServer&) {
             return "the data connection to 127.0.0.1:" + std::to_string(nClosed) + " was refused";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", 100000);
        c.script(server);
        CFtpDownloader d(server.Url("/pub/f.bin").c_str());
        const Probed probed = start(d);
        EXPECT_EQ(probed.strThrown, c.thrown);
        if (probed.strThrown.empty())
            EXPECT_EQ(probed.dwSize, SIZE_UNKNOWN);
        EXPECT_EQ(d.Snapshot().strProbeStatus, c.status);
        EXPECT_EQ(d.Snapshot().strCause, c.cause(server));
    }
}

// The probe's limit is one deadline over the whole probe: connecting, the log-on, the look-up
// and the listing's data. Replies that each come well within it, and a listing that trickles
// in without ever stalling, end the probe at the deadline all the same.
TEST(FtpProbe, TheProbeLimitIsOneDeadlineForTheWholeProbe) {
    struct Case {
        const char* what;
        std::function<void(FtpScriptServer&)> script;
    };
    const std::array cases{
        Case{"every reply 300 ms late", [](FtpScriptServer& s) { s.SetReplyDelay(300ms); }},
        Case{"a listing at 10 bytes a second", [](FtpScriptServer& s) { s.SetListingPace(100ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpScriptServer server;
        server.AddFile("/pub/f.bin", 100000);
        c.script(server);
        DownloaderOptions options;
        options.probeTimeout = 1000ms;
        CFtpDownloader d(server.Url("/pub/f.bin").c_str(), options);
        const auto begin = std::chrono::steady_clock::now();
        const Probed probed = start(d);
        const auto took = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(probed.strThrown, "Internet error");
        EXPECT_GE(took, 950ms);
        EXPECT_LT(took, 4s) << "the probe outlived its limit";
        EXPECT_NE(d.Snapshot().strCause.find("the probe did not end within its limit of 1 s"),
                  std::string::npos)
            << d.Snapshot().strCause;
    }
}

} // namespace
