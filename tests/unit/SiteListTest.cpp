// The site list without a window: list files to entries, the directory of the local copy, the
// display form of long URLs, where the list is fetched from, and the fetch into the local copy:
// whole lists only, within their bounds.
#include "Deadline.h"
#include "Host.h"
#include "HttpScriptServer.h"
#include "Scoped.h"
#include "SiteLists.h"
#include "platform/base/FileException.h"
#include "platform/inet/InternetException.h"
#include "sitelist/SiteListFetch.h"
#include "sitelist/SiteListFile.h"
#include "sitelist/SiteListUrl.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testsupport::HttpRequest;
using testsupport::HttpScriptServer;
using testsupport::LoopbackServer;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::SiteListOf;
using testsupport::Socket;

using Entries = std::vector<std::pair<std::string, std::string>>;
using namespace std::string_literals; // "...\0..."s keeps its NUL bytes

// The entries the file at path gives, as the window reads it.
Entries readEntries(const std::string& path) {
    Entries entries;
    ReadSiteLines(path.c_str(), [&](std::string_view line) {
        if (auto pEntry = ParseSiteEntry(line))
            entries.emplace_back(pEntry->pszName.get(), pEntry->pszUrl.get());
    });
    return entries;
}

TEST(SiteListFile, ListFilesGiveTheirEntries) {
    const std::string longName(5000, 'n'); // crosses the reader's block boundary
    struct Case {
        const char* name;
        std::string bytes;
        Entries expected;
    };
    const Case cases[] = {
        {"CR LF", "A,http://a/\r\nB,ftp://b/f\r\n", {{"A", "http://a/"}, {"B", "ftp://b/f"}}},
        {"LF", "A,http://a/\nB,ftp://b/f\n", {{"A", "http://a/"}, {"B", "ftp://b/f"}}},
        {"CR", "A,http://a/\rB,ftp://b/f\r", {{"A", "http://a/"}, {"B", "ftp://b/f"}}},
        {"mixed ends",
         "A,u1\rB,u2\nC,u3\r\nD,u4\n\r",
         {{"A", "u1"}, {"B", "u2"}, {"C", "u3"}, {"D", "u4"}}},
        {"blank lines", "\r\n\r\nA,u1\n\n\r\rB,u2\r\n\r\n", {{"A", "u1"}, {"B", "u2"}}},
        {"last line without an end", "A,u1\r\nB,u2", {{"A", "u1"}}},
        {"only a line without an end", "A,u1", {}},
        {"leading and repeated commas, further fields dropped",
         ",,Head office (HTTP),,http://files.example.com/speed/10MB.bin,spare field\r\n",
         {{"Head office (HTTP)", "http://files.example.com/speed/10MB.bin"}}},
        {"a space after the comma is kept", "Name, http://a/\r\n", {{"Name", " http://a/"}}},
        {"spaces and tabs around the name are kept", " \tName\t,u\r\n", {{" \tName\t", "u"}}},
        {"a line without a comma", "No comma at all\r\nA,u1\r\n", {{"A", "u1"}}},
        {"a line ending in its only comma", "Name,\r\nA,u1\r\n", {{"A", "u1"}}},
        {"a line of only commas", ",,,\r\nA,u1\r\n", {{"A", "u1"}}},
        {"NUL after the URL ends the line's content",
         "A,u1\0,tail\r\nB,u2\r\n"s,
         {{"A", "u1"}, {"B", "u2"}}},
        {"NUL inside the name leaves one field", "Na\0me,u1\r\nB,u2\r\n"s, {{"B", "u2"}}},
        {"NUL first", "\0A,u1\r\nB,u2\r\n"s, {{"B", "u2"}}},
        {"the same name twice", "Same,u1\r\nSame,u2\r\n", {{"Same", "u1"}, {"Same", "u2"}}},
        {"UTF-8 name",
         "Z\xC3\xBCrich \xE2\x86\x92 m\xC3\xBCnchen,u1\r\n",
         {{"Z\xC3\xBCrich \xE2\x86\x92 m\xC3\xBCnchen", "u1"}}},
        {"a line longer than a read block",
         longName + ",u1\r\nB,u2\r\n",
         {{longName, "u1"}, {"B", "u2"}}},
        {"empty file", "", {}},
    };
    const ScratchDir scratch("vt-site-list");
    const std::string dir = scratch.Dir();
    ASSERT_FALSE(dir.empty());
    for (const Case& c : cases) {
        const std::string path = dir + "/list";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(readEntries(path), c.expected) << c.name;
    }
    EXPECT_EQ(readEntries(dir + "/missing"), Entries{}) << "a file that cannot be opened";
}

TEST(SiteListFile, LocalCopyGoesToTheTemporaryThenTheUsersOwnDirectory) {
    const ScratchDir scratch("vt-site-dir");
    const std::string dir = scratch.Dir();
    ASSERT_FALSE(dir.empty());
    const std::string runtime = dir + "/runtime", file = dir + "/a-file";
    std::filesystem::create_directory(runtime);
    std::ofstream(file) << "not a directory";
    const ScopedEnv variables[] = {ScopedEnv("TEMP"), ScopedEnv("TMPDIR"),
                                   ScopedEnv("XDG_RUNTIME_DIR"), ScopedEnv("XDG_CACHE_HOME"),
                                   ScopedEnv("HOME")};
    struct Case {
        const char* name;
        std::vector<std::string> values; // TEMP, TMPDIR, XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME;
                                         // "-" unsets
        std::string expected;
    };
    const Case cases[] = {
        {"TEMP first", {"/t1", "/t2", runtime, dir + "/c", dir}, "/t1"},
        {"then TMPDIR", {"", "/t2", runtime, dir + "/c", dir}, "/t2"},
        {"then the runtime directory", {"-", "-", runtime, dir + "/c", dir}, runtime},
        {"a runtime directory that is missing",
         {"-", "-", dir + "/gone", dir + "/c1/d", dir},
         dir + "/c1/d/veltrano"},
        {"relative XDG values are ignored",
         {"-", "-", "runtime", "cache", dir + "/home"},
         dir + "/home/.cache/veltrano"},
        {"no directory can be made", {"-", "-", "-", "-", file}, "/tmp"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (::geteuid() == 0) {
        // Another user's runtime directory, as su leaves the variable behind.
        const std::string theirs = dir + "/theirs";
        std::filesystem::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        all.push_back({"another user's runtime directory",
                       {"-", "-", theirs, dir + "/c2", dir},
                       dir + "/c2/veltrano"});
    }
    for (const Case& c : all) {
        for (std::size_t i = 0; i < std::size(variables); ++i)
            variables[i].Set(c.values[i] == "-" ? nullptr : c.values[i].c_str());
        EXPECT_EQ(SiteListDirectory(), c.expected) << c.name;
        EXPECT_EQ(SiteListPath(), c.expected + "/" + SITE_LIST_FILE_NAME) << c.name;
    }
    // Created private: the cache folder and the directories made above it.
    for (const std::string& made :
         {dir + "/c1", dir + "/c1/d", dir + "/c1/d/veltrano", dir + "/home/.cache/veltrano"}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
}

TEST(SiteListFile, AbbreviateUrl) {
    const std::string n40(40, 'n'), n41(41, 'n'), n42(42, 'n'), a49(49, 'a');
    struct Case {
        const char* name;
        std::string url;
        std::size_t length; // of url, to keep the table honest
        std::string expected;
    };
    const Case cases[] = {
        {"45 characters: whole", "http://127.0.0.1:18080/speed/files/100MiB.bin", 45,
         "http://127.0.0.1:18080/speed/files/100MiB.bin"},
        {"46 characters", "http://127.0.0.1:18080/speed/files/1000MiB.bin", 46,
         "http://127.0.0.1:18080/speed/f.../1000MiB.bin"},
        {"59 characters", "http://mirror.example.com/pub/downloads/files/test100MB.bin", 59,
         "http://mirror.example.com/pu.../test100MB.bin"},
        {"54 characters ending in a slash",
         "http://127.0.0.1:18080/speed/files/larger/tests/today/", 54,
         "http://127.0.0.1:18080/speed/files/larger.../"},
        {"only separator at position 0", "/" + a49, 50, "/" + a49},
        {"no separator", "a" + a49, 50, "a" + a49},
        {"tail of 45", "http://h/" + n41, 50, "http://h/" + n41},
        {"tail of 46", "http://h/" + n42, 51, "http://h/" + n42},
        {"tail of 44", "http://h/" + n40, 49, "h.../" + n40},
        {"backslashes", "ftp://127.0.0.1:18021\\pub\\speed\\pattern10MiB.bin", 48,
         "ftp://127.0.0.1:18021\\pub...\\pattern10MiB.bin"},
        {"last separator wins", "http://127.0.0.1:18080/a\\b/c/long-name-of-a-test-file.bin", 57,
         "http://127.0..../long-name-of-a-test-file.bin"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.url.size(), c.length) << c.name;
        const std::string shown = AbbreviateUrl(c.url);
        EXPECT_EQ(shown, c.expected) << c.name;
        if (shown != c.url)
            EXPECT_EQ(shown.size(), URL_DISPLAY_MAX) << c.name;
    }
}

TEST(SiteListUrl, SettingsFilesGiveTheirKeysValue) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "SiteListUrl=http://h/l\n", "http://h/l"},
        {"spaces, tabs, CR LF", "  SiteListUrl \t=  http://h/l \t\r\n", "http://h/l"},
        {"quoted", "SiteListUrl=\"http://h/a b\"\n", "http://h/a b"},
        {"no line end", "SiteListUrl=http://h/l", "http://h/l"},
        {"a group and comments", "[General]\n# SiteListUrl=http://no/\n; x\nSiteListUrl=u\n", "u"},
        {"the last line wins", "SiteListUrl=a\nSiteListUrl=b\n", "b"},
        {"empty value", "SiteListUrl=\n", ""},
        {"another key", "SiteListURL=http://h/l\nSiteList=u\n", std::nullopt},
        {"no equals sign", "SiteListUrl http://h/l\n", std::nullopt},
        {"the value keeps its equals signs", "SiteListUrl=http://h/l?a=b\n", "http://h/l?a=b"},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingIn(c.text, SITE_LIST_URL_KEY), c.expected) << c.name;
}

// A test's choice, then the environment, then the user's settings file, then the machine's, then
// the build's value: each wins over those after it, and a file without the key (or with an
// empty one) gives way.
TEST(SiteListUrl, EachSourceWinsOverTheOnesAfterIt) {
    const ScratchDir scratch("vt-settings");
    const std::string user = scratch.Dir() + "/user", first = scratch.Dir() + "/first",
                      second = scratch.Dir() + "/second";
    ScopedEnv variable(SITE_LIST_URL_VARIABLE), configHome("XDG_CONFIG_HOME"),
        configDirs("XDG_CONFIG_DIRS");
    variable.Set(nullptr);
    configHome.Set(user.c_str());
    configDirs.Set((first + ":relative/ignored:" + second).c_str());
    const std::string builtIn = BuiltInSiteListUrl();
    const std::string userFile = user + "/veltrano/veltrano.conf",
                      firstFile = first + "/veltrano/veltrano.conf",
                      secondFile = second + "/veltrano/veltrano.conf";
    ASSERT_EQ(UserSettingsFile(), userFile);
    ASSERT_EQ(SystemSettingsFiles(), (std::vector<std::string>{firstFile, secondFile}));
    const char* const pszSecond = "SiteListUrl=http://second/\n";
    struct Case {
        const char* name;
        const char* pszTesting; // nullptr: none
        const char* pszEnv;     // nullptr: unset
        const char* pszUser;    // the files' texts; nullptr: no file
        const char* pszFirst;
        const char* pszSecond;
        std::string expected;
        std::string source;
    };
    const Case cases[] = {
        {"nothing set: the build's value", nullptr, nullptr, nullptr, nullptr, nullptr, builtIn,
         ""},
        {"the later machine file", nullptr, nullptr, nullptr, "Other=1\n", pszSecond,
         "http://second/", secondFile},
        {"the first machine file", nullptr, nullptr, nullptr, "SiteListUrl=http://first/\n",
         pszSecond, "http://first/", firstFile},
        {"an empty value gives way", nullptr, nullptr, "SiteListUrl=\n", nullptr, pszSecond,
         "http://second/", secondFile},
        {"the user's file", nullptr, nullptr, "SiteListUrl=http://user/\n",
         "SiteListUrl=http://first/\n", pszSecond, "http://user/", userFile},
        {"an empty variable gives way", nullptr, "", "SiteListUrl=http://user/\n", nullptr, nullptr,
         "http://user/", userFile},
        {"the variable", nullptr, "http://env/", "SiteListUrl=http://user/\n", nullptr, nullptr,
         "http://env/", SITE_LIST_URL_VARIABLE},
        {"a test's choice", "http://127.0.0.1:0/", "http://env/", nullptr, nullptr, nullptr,
         "http://127.0.0.1:0/", ""},
    };
    for (const Case& c : cases) {
        for (const auto& [folder, pszText] :
             {std::pair{user, c.pszUser}, {first, c.pszFirst}, {second, c.pszSecond}}) {
            std::filesystem::remove_all(folder);
            if (pszText != nullptr) {
                std::filesystem::create_directories(folder + "/veltrano");
                std::ofstream(folder + "/veltrano/veltrano.conf") << pszText;
            }
        }
        variable.Set(c.pszEnv);
        SetSiteListUrlForTesting(c.pszTesting);
        const SiteListSetting setting = SiteListUrlSetting();
        EXPECT_EQ(setting.strUrl, c.expected) << c.name;
        EXPECT_EQ(setting.strSource, c.source) << c.name;
        EXPECT_EQ(SiteListUrl(), c.expected) << c.name;
    }
    SetSiteListUrlForTesting(nullptr);
}

// Without $XDG_CONFIG_HOME (or with one that is empty or relative) the user's file is under
// ~/.config; without $XDG_CONFIG_DIRS the machine's is /etc/xdg's.
TEST(SiteListUrl, SettingsFilesDefaultToTheXdgFolders) {
    ScopedEnv home("HOME"), configHome("XDG_CONFIG_HOME"), configDirs("XDG_CONFIG_DIRS");
    home.Set("/home/someone");
    for (const char* pszValue : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        configHome.Set(pszValue);
        EXPECT_EQ(UserSettingsFile(), "/home/someone/.config/veltrano/veltrano.conf")
            << (pszValue != nullptr ? pszValue : "unset");
    }
    for (const char* pszValue : {static_cast<const char*>(nullptr), ""}) {
        configDirs.Set(pszValue);
        EXPECT_EQ(SystemSettingsFiles(),
                  std::vector<std::string>{"/etc/xdg/veltrano/veltrano.conf"});
    }
}

// Answers every request with this status and body.
HttpScriptServer::Script answer(const std::string& status, const std::string& body) {
    return [status, body](const HttpRequest&, Socket& socket, LoopbackServer&) {
        return HttpScriptServer::SendResponse(socket, status, {}, body);
    };
}

// A list of n bytes, in lines of a site each.
std::string listOf(std::size_t n) {
    std::string list;
    while (list.size() < n)
        list += "Site " + std::to_string(list.size()) + ",http://127.0.0.1:9/a.bin\r\n";
    return list.substr(0, n);
}

TEST(SiteListFetch, OneGetAndTheWholeBodyInTheLocalCopy) {
    const ScratchDir scratch("vt-fetch");
    const std::string copy = scratch.Dir() + "/" + SITE_LIST_FILE_NAME;
    // Around the fetch's read block of 2048 bytes (a read of a whole block asks again), and a
    // list at both bounds: 10,000 sites in 1 MiB.
    std::vector<std::string> bodies;
    for (std::size_t n : {0, 1, 2047, 2048, 2049, 4096, 10000})
        bodies.push_back(listOf(n));
    bodies.push_back(SiteListOf(10000, 1048576));
    for (const std::string& body : bodies) {
        const std::size_t n = body.size();
        HttpScriptServer list(answer("200 OK", body));
        CSiteListFetch fetch(list.Url("/lists/"));
        ASSERT_TRUE(fetch.IsValid());
        EXPECT_TRUE(fetch.Run(copy)) << n;
        EXPECT_EQ(fetch.Failure(), "") << n;
        EXPECT_TRUE(ReadFile(copy) == body) << n;

        const std::vector<HttpRequest> requests = list.Requests();
        ASSERT_EQ(requests.size(), 1u) << n;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/lists/");
        EXPECT_EQ(requests[0].version, "HTTP/1.1");
        EXPECT_EQ(requests[0].Header("Accept"),
                  "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
                  "application/x-shockwave-flash, application/vnd.ms-excel, "
                  "application/vnd.ms-powerpoint, application/msword, */*");
        EXPECT_EQ(requests[0].Header("User-Agent"), "Corvantis/1.0");
    }
}

// A body as a transfer gives it: its bytes (over and over when endless) in reads of the
// lengths listed, in turn, each cut to what is asked and what is left; then its end, or the
// failure a reset gives.
struct Transfer {
    std::string bytes;
    std::vector<UINT> reads;
    bool fEndless = false;
    bool fFails = false;
    std::size_t nReads = 0;
    std::size_t nCallsAfterEnd = 0; // must stay 0: the end and a failure are final
    std::size_t nPos = 0;
    bool fEnded = false;

    UINT operator()(char* pBuffer, UINT nCount) {
        if (fEnded) {
            ++nCallsAfterEnd;
            return 0;
        }
        const std::size_t nLeft = fEndless ? SIZE_MAX : bytes.size() - nPos;
        if (nLeft == 0) {
            fEnded = true;
            if (fFails)
                throw CInternetException(INET_ERROR_CONNECTION_RESET, "Connection reset by peer");
            return 0;
        }
        const UINT n = static_cast<UINT>(
            std::min<std::size_t>({reads[nReads++ % reads.size()], nCount, nLeft}));
        for (UINT i = 0; i < n; ++i)
            pBuffer[i] = bytes[(nPos + i) % bytes.size()];
        nPos += n;
        return n;
    }
};

constexpr std::size_t MIB = 1048576;
const std::string THROWS = "(the transfer's failure passes)";

struct CopyCase {
    const char* name;
    Transfer transfer;
    std::optional<std::uint64_t> length; // the server's Content-Length
    std::string cause;                   // "" for a whole list, or THROWS
};

std::vector<CopyCase> copyCases() {
    const std::string list = listOf(5000);
    return {
        {"short reads before the end are not its end", {list, {904, 2048, 1, 7}}, {}, ""},
        {"its length reached", {list, {2048}}, 5000, ""},
        {"nothing, with a length of 0", {"", {2048}}, 0, ""},
        {"ended before its length",
         {list, {2048}},
         1048576,
         "the list ended after 5000 of its 1048576 bytes"},
        {"failed before its length", {list, {904}, false, true}, 1048576, THROWS},
        {"failed, without a length", {list, {2048}, false, true}, {}, THROWS},
        {"failed after its whole length", {list, {2048}, false, true}, 5000, THROWS},
        {"more bytes than its length",
         {list, {2048}},
         4000,
         "the list is longer than the 4000 bytes its server announced"},
        {"1 MiB and 10,000 sites", {SiteListOf(10000, MIB), {2048, 3}}, MIB, ""},
        {"1 MiB and a byte, without a length",
         {SiteListOf(1, MIB + 1), {2048}},
         {},
         "the list is longer than the 1048576 bytes a list may have"},
        {"a length over 1 MiB",
         {list, {2048}},
         16 * MIB,
         "the list is 16777216 bytes, more than the 1048576 a list may have"},
        {"endless lines without a site",
         {"no site here\r\n", {2048}, true},
         {},
         "the list is longer than the 1048576 bytes a list may have"},
        {"endless sites",
         {"A,http://127.0.0.1:9/a.bin\r\n", {2048}, true},
         {},
         "the list has more than the 10000 sites a list may have"},
        {"10,001 sites",
         {SiteListOf(10001), {2048}},
         {},
         "the list has more than the 10000 sites a list may have"},
        {"10,001 sites, a byte a read",
         {SiteListOf(10001), {1}},
         {},
         "the list has more than the 10000 sites a list may have"},
    };
}

TEST(SiteListFetch, BodyIsCopiedWholeOrSaysWhyNot) {
    for (CopyCase& c : copyCases()) {
        std::string written;
        std::string cause;
        try {
            cause = CopySiteListBody(
                std::ref(c.transfer), c.length,
                [&](const char* p, std::size_t n) { written.append(p, n); });
        } catch (const CInternetException&) {
            cause = THROWS;
        }
        EXPECT_EQ(cause, c.cause) << c.name;
        EXPECT_EQ(c.transfer.nCallsAfterEnd, 0u) << c.name;
        if (cause.empty())
            EXPECT_TRUE(written == c.transfer.bytes) << c.name;
        EXPECT_LE(written.size(), MIB) << c.name;
        std::string stream; // the transfer's bytes, repeated when it is endless
        while (stream.size() < written.size() && !c.transfer.bytes.empty())
            stream += c.transfer.bytes;
        EXPECT_TRUE(stream.compare(0, written.size(), written) == 0) << c.name << ": not a prefix";
        if (c.length && *c.length > MIB)
            EXPECT_EQ(c.transfer.nReads, 0u) << c.name << ": read past a length over the bound";
    }
}

TEST(SiteListFetch, ListNotWholeFailsAndLeavesTheOldCopy) {
    const ScratchDir scratch("vt-fetch");
    const std::string copy = scratch.Dir() + "/" + SITE_LIST_FILE_NAME;
    const std::string old = "Old,http://127.0.0.1:9/old.bin\r\n";
    for (const testsupport::BadList& bad : testsupport::BadLists()) {
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << old;
        HttpScriptServer list(bad.script);
        CSiteListFetch fetch(list.Url("/"));
        EXPECT_FALSE(fetch.Run(copy)) << bad.name;
        EXPECT_NE(fetch.Failure().find(bad.cause), std::string::npos)
            << bad.name << ": " << fetch.Failure();
        EXPECT_EQ(ReadFile(copy), old) << bad.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Dir()), {}), 1)
            << bad.name << ": nothing but the old copy";
    }
}

TEST(SiteListFetch, FailuresSayWhyAndWriteNoCopy) {
    const ScratchDir scratch("vt-fetch");
    const std::string copy = scratch.Dir() + "/" + SITE_LIST_FILE_NAME;
    HttpScriptServer notFound(answer("404 Not Found", "A,http://127.0.0.1:9/a.bin\r\n"));
    HttpScriptServer failing(answer("500 Internal Server Error", "A,http://127.0.0.1:9/a.bin\r\n"));
    const int nRefusing = testsupport::FreeLoopbackPort();
    const std::string refusing = "127.0.0.1:" + std::to_string(nRefusing);
    struct Case {
        const char* name;
        std::string url;
        std::string failure;
    };
    const Case cases[] = {
        {"404", notFound.Url("/"), "the server answered with status 404"},
        {"500", failing.Url("/"), "the server answered with status 500"},
        {"nothing listening", "http://" + refusing + "/", "connection refused by " + refusing},
    };
    for (const Case& c : cases) {
        CSiteListFetch fetch(c.url);
        ASSERT_TRUE(fetch.IsValid()) << c.name;
        EXPECT_FALSE(fetch.Run(copy)) << c.name;
        EXPECT_EQ(fetch.Failure(), c.failure) << c.name;
        EXPECT_FALSE(std::filesystem::exists(copy)) << c.name;
    }
    const CSiteListFetch invalid("http://127.0.0.1:99999/"); // no such port
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(invalid.Failure(), "the URL is not valid");
}

// A list URL of another scheme is refused before anything is sent: plain HTTP must not go to
// an https or ftp server's port.
TEST(SiteListFetch, UrlOfAnotherSchemeIsRefusedUnsent) {
    HttpScriptServer list(answer("200 OK", "A,http://127.0.0.1:9/a.bin\r\n"));
    const std::string where = "127.0.0.1:" + std::to_string(list.Port()) + "/list";
    for (const char* scheme : {"https", "ftp", "gopher", "file"}) {
        const CSiteListFetch fetch(std::string(scheme) + "://" + where);
        EXPECT_FALSE(fetch.IsValid()) << scheme;
        EXPECT_EQ(fetch.Failure(),
                  "the URL is not an http:// URL: the list is fetched over plain HTTP only")
            << scheme;
    }
    EXPECT_EQ(list.Connections(), 0);
}

TEST(SiteListFetch, LocalCopyReplacesAPlantedSymlinkAndIsPrivate) {
    const std::string body = "A,http://127.0.0.1:9/a.bin\r\n";
    HttpScriptServer list(answer("200 OK", body));
    const ScratchDir temp("vt-fetch"), elsewhere("vt-victim");
    const std::string copy = temp.Dir() + "/" + SITE_LIST_FILE_NAME;
    const std::string victim = elsewhere.Dir() + "/victim";
    std::ofstream(victim) << "not yours";
    ASSERT_EQ(::symlink(victim.c_str(), copy.c_str()), 0);

    CSiteListFetch fetch(list.Url("/"));
    EXPECT_TRUE(fetch.Run(copy));
    EXPECT_EQ(ReadFile(victim), "not yours");
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(copy), body);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Dir()), {}), 1)
        << "nothing but the copy is left behind";
    EXPECT_EQ(readEntries(copy), (Entries{{"A", "http://127.0.0.1:9/a.bin"}}));
}

TEST(SiteListFetch, FileErrorIsThrownAndNoCopyIsLeft) {
    HttpScriptServer list(answer("200 OK", "A,http://127.0.0.1:9/a.bin\r\n"));
    const ScratchDir temp("vt-fetch");
    const std::string missing = temp.Dir() + "/missing";
    CSiteListFetch fetch(list.Url("/"));
    try {
        fetch.Run(missing + "/" + SITE_LIST_FILE_NAME);
        ADD_FAILURE() << "no file error";
    } catch (const CFileException& e) {
        EXPECT_STREQ(
            e.what(),
            ("Cannot create " + missing + "/ServerList: No such file or directory").c_str());
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Dir()), {}), 0);
}

// A server that accepts and never answers: Abort from another thread ends the fetch at once.
TEST(SiteListFetch, AbortEndsAFetchThatWaitsForItsAnswer) {
    LoopbackServer silent(
        [](Socket&, LoopbackServer& server) { server.Stall(std::chrono::seconds(60)); });
    const ScratchDir temp("vt-fetch");
    auto pFetch =
        std::make_shared<CSiteListFetch>("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
    auto pResult = std::make_shared<BOOL>(TRUE);
    const std::string copy = temp.Dir() + "/" + SITE_LIST_FILE_NAME;
    ASSERT_TRUE(testsupport::ReturnsWithin(
        [pFetch, pResult, copy] {
            std::thread aborter([pFetch] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                pFetch->Abort();
            });
            *pResult = pFetch->Run(copy);
            aborter.join();
        },
        std::chrono::seconds(5)));
    EXPECT_FALSE(*pResult);
    EXPECT_FALSE(pFetch->Failure().empty());
    EXPECT_FALSE(std::filesystem::exists(copy));
}

} // namespace
