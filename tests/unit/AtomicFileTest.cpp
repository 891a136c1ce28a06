// The one writer of files replaced whole, with the modes of its two callers: the site list's
// local copy (0600) and the CLI's metrics file (0644, flushed to disk).
#include "platform/base/AtomicFile.h"

#include "Host.h"
#include "Scoped.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

// The tests loop over both kinds, and name goes into the failure messages to tell which one broke.
struct Kind {
    const char* name;
    mode_t mode;
    bool fSync;
};
constexpr Kind KINDS[] = {{"local copy", 0600, false}, {"metrics file", 0644, true}};

// The names in dir, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order. It does list dot files, which the checks for a
    // leftover temporary file depend on.
    std::sort(names.begin(), names.end());
    return names;
}

// lstat looks at a symlink itself, so a link left in place would show as S_IFLNK. The type bits
// stay in the result, and a failure gives 0, which no expected value equals.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Restores the process's umask when it goes.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one, so a single call does both. The mask
    // belongs to the whole process, so it must not leak into later tests.
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

void writeWhole(const std::string& path, const Kind& kind, const std::string& text) {
    CAtomicFileWriter file(path, kind.mode, kind.fSync);
    file.Write(text.data(), text.size());
    file.Commit();
}

TEST(AtomicFile, ReplacesTheFileWholeWithItsModeWhateverTheUmask) {
    for (const Kind& kind : KINDS) {
        const ScratchDir scratch("vt-atomic");
        const std::string path = scratch.Dir() + "/v.prom";
        // Under 077 a plain create with 0644 would end up as 0600, so the writer has to set the
        // mode regardless of the mask. Mask 0 shows that nothing is added either.
        for (mode_t mask : {mode_t{0}, mode_t{077}}) {
            const ScopedUmask umask(mask);
            writeWhole(path, kind, "one\n");
            // The second write always meets an existing file, so replacing is tested as well as
            // creating.
            writeWhole(path, kind, "two\n");
            EXPECT_EQ(ReadFile(path), "two\n") << kind.name;
            EXPECT_EQ(modeOf(path), S_IFREG | kind.mode) << kind.name << ", umask " << mask;
            EXPECT_EQ(namesIn(scratch.Dir()), std::vector<std::string>{"v.prom"}) << kind.name;
        }
    }
}

TEST(AtomicFile, NewFileIsHiddenUntilCommittedAndGoneWhenNot) {
    for (const Kind& kind : KINDS) {
        const ScratchDir scratch("vt-atomic");
        const std::string path = scratch.Dir() + "/v.prom";
        writeWhole(path, kind, "old\n");
        {
            CAtomicFileWriter file(path, kind.mode, kind.fSync);
            file.Write("new, half", 9);
            // Beside the final file, under a name a reader of *.prom passes by.
            const std::vector<std::string> names = namesIn(scratch.Dir());
            // An ASSERT, because the next check indexes names[0].
            ASSERT_EQ(names.size(), 2u) << kind.name;
            // '.' sorts before 'v', so the temporary file comes first. rfind from position 0 is a
            // test for a prefix.
            EXPECT_EQ(names[0].rfind(".v.prom.", 0), 0u) << names[0];
            EXPECT_EQ(ReadFile(path), "old\n") << kind.name;
        } // a writer that goes without Commit, as one does when its writing fails
        EXPECT_EQ(ReadFile(path), "old\n") << kind.name;
        // The writer went out of scope uncommitted, so its destructor must have removed the
        // temporary file.
        EXPECT_EQ(namesIn(scratch.Dir()), std::vector<std::string>{"v.prom"}) << kind.name;
    }
}

TEST(AtomicFile, PlantedSymlinkIsReplacedNeverFollowed) {
    for (const Kind& kind : KINDS) {
        // The victim lies in a directory of its own, so a write through the link would show there
        // and nowhere else.
        const ScratchDir temp("vt-atomic"), elsewhere("vt-victim");
        const std::string path = temp.Dir() + "/ServerList";
        const std::string victim = elsewhere.Dir() + "/victim";
        std::ofstream(victim) << "not yours";
        ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        writeWhole(path, kind, "mine\n");
        EXPECT_EQ(ReadFile(victim), "not yours") << kind.name;
        // S_IFREG from lstat shows that the link itself gave way to a regular file. Reading the
        // path alone would not tell this from a write through the link.
        EXPECT_EQ(modeOf(path), S_IFREG | kind.mode) << kind.name;
        EXPECT_EQ(ReadFile(path), "mine\n") << kind.name;
    }
}

TEST(AtomicFile, FailureNamesTheFileAndWhatFailed) {
    const ScratchDir scratch("vt-atomic");
    // The parent directory is never made, so the failure comes in the constructor, before any
    // Write or Commit.
    const std::string missing = scratch.Dir() + "/missing/v.prom";
    for (const Kind& kind : KINDS) {
        try {
            CAtomicFileWriter file(missing, kind.mode, kind.fSync);
            ADD_FAILURE() << kind.name << ": no file error";
        } catch (const CFileException& e) {
            // The message must give the path the caller passed, not the name of the temporary file
            // that could not be made.
            EXPECT_STREQ(e.what(),
                         ("Cannot create " + missing + ": No such file or directory").c_str())
                << kind.name;
        }
    }
    // The failed writers must not have created the missing directory either.
    EXPECT_TRUE(namesIn(scratch.Dir()).empty());
}

} // namespace
