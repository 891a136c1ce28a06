// The site list as text: list files to entries, and the display form of long URLs.
#include "control/SiteListFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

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
    char dirTemplate[] = "/tmp/vt-site-list-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    for (const Case& c : cases) {
        const std::string path = dir + "/list";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(readEntries(path), c.expected) << c.name;
    }
    EXPECT_EQ(readEntries(dir + "/missing"), Entries{}) << "a file that cannot be opened";
    std::filesystem::remove_all(dir);
}

TEST(SiteListFile, LocalCopyGoesToTheTemporaryThenTheUsersOwnDirectory) {
    char dirTemplate[] = "/tmp/vt-site-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string runtime = dir + "/runtime", file = dir + "/a-file";
    std::filesystem::create_directory(runtime);
    std::ofstream(file) << "not a directory";
    const char* const names[] = {"TEMP", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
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
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (c.values[i] == "-")
                ::unsetenv(names[i]);
            else
                ::setenv(names[i], c.values[i].c_str(), 1);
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
    for (const auto& [name, value] : saved)
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    std::filesystem::remove_all(dir);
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

} // namespace
