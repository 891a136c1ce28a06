#include "sitelist/SiteListFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char SEPARATOR = ',';
constexpr std::string_view ELLIPSIS = "...";

// The directory a variable names, or an empty string when it is unset or empty.
std::string fromEnvironment(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    return pszValue != nullptr ? pszValue : "";
}

bool isAbsolute(const std::string& strPath) {
    return !strPath.empty() && strPath.front() == '/';
}

bool isDirectory(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes strPath a directory, with the missing directories above it; those it creates are
// private (mode 0700, as per-user cache directories are). True when strPath is a directory
// afterwards.
bool makePrivateDirectories(const std::string& strPath) {
    for (std::size_t pos = 1; pos <= strPath.size(); ++pos) {
        if (pos != strPath.size() && strPath[pos] != '/')
            continue;
        const std::string strPart = strPath.substr(0, pos);
        if (::mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(strPath);
}

// A NUL-terminated copy of text, allocated at its length plus one byte.
std::unique_ptr<char[]> copyText(std::string_view text) {
    auto psz = std::make_unique<char[]>(text.size() + 1); // zeroed
    std::memcpy(psz.get(), text.data(), text.size());
    return psz;
}

// Skips the commas at pos, then returns the run of bytes up to the next comma (or the end).
std::string_view nextField(std::string_view line, std::size_t& pos) {
    pos = line.find_first_not_of(SEPARATOR, pos);
    if (pos == std::string_view::npos) {
        pos = line.size();
        return {};
    }
    std::size_t end = line.find(SEPARATOR, pos);
    if (end == std::string_view::npos)
        end = line.size();
    std::string_view field = line.substr(pos, end - pos);
    pos = end;
    return field;
}

} // namespace

std::string HomeDirectory() {
    std::string strHome = fromEnvironment("HOME");
    if (!strHome.empty())
        return strHome;
    std::vector<char> buffer(16384);
    struct passwd pw {};
    struct passwd* pResult = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &pResult) == 0 &&
        pResult != nullptr && pResult->pw_dir != nullptr)
        strHome = pResult->pw_dir;
    return strHome;
}

std::string SiteListDirectory() {
    for (const char* pszName : {"TEMP", "TMPDIR"}) {
        std::string strDir = fromEnvironment(pszName);
        if (!strDir.empty())
            return strDir;
    }
    // No temporary directory named: one of this user's own, so that a second user on the
    // machine does not meet the first one's copy in a shared directory.
    // A runtime directory is the user's own; one inherited from another user (su keeps the
    // variable) is not used.
    const std::string strRuntime = fromEnvironment("XDG_RUNTIME_DIR");
    struct stat st {};
    if (isAbsolute(strRuntime) && ::stat(strRuntime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::getuid())
        return strRuntime;
    std::string strCache = fromEnvironment("XDG_CACHE_HOME");
    if (!isAbsolute(strCache)) {
        const std::string strHome = HomeDirectory();
        if (isAbsolute(strHome))
            strCache = strHome + "/.cache";
        else
            strCache.clear();
    }
    if (!strCache.empty()) {
        const std::string strDir = strCache + "/" + SITE_LIST_CACHE_NAME;
        if (makePrivateDirectories(strDir))
            return strDir;
    }
    return "/tmp";
}

std::string SiteListPath() {
    return SiteListDirectory() + "/" + SITE_LIST_FILE_NAME;
}

void SiteLineSplitter::Feed(std::string_view bytes) {
    for (char c : bytes) {
        if (c != '\r' && c != '\n') {
            m_line.push_back(c);
        } else if (!m_line.empty()) {
            std::string line;
            line.swap(m_line);
            m_onLine(line);
        }
    }
}

void ReadSiteLines(const char* pszPath, const SiteLineSplitter::LineFunc& onLine) {
    std::FILE* pFile = std::fopen(pszPath, "rb");
    if (pFile == nullptr)
        return;
    try {
        SiteLineSplitter splitter(onLine);
        char buffer[4096];
        std::size_t nRead;
        while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
            splitter.Feed(std::string_view(buffer, nRead));
    } catch (...) {
        // A failure while parsing ends the reading like a read error does.
    }
    std::fclose(pFile);
}

std::unique_ptr<SiteEntry> ParseSiteEntry(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    std::size_t pos = 0;
    std::string_view name = nextField(line, pos);
    std::string_view url = nextField(line, pos);
    if (name.empty() || url.empty())
        return nullptr;
    auto pEntry = std::make_unique<SiteEntry>();
    pEntry->pszName = copyText(name);
    pEntry->pszUrl = copyText(url);
    return pEntry;
}

std::string AbbreviateUrl(std::string_view url) {
    if (url.size() <= URL_DISPLAY_MAX)
        return std::string(url);
    std::size_t sep = url.find_last_of("/\\");
    if (sep == std::string_view::npos || sep == 0)
        return std::string(url);
    std::string_view lastElement = url.substr(sep);
    std::size_t nTail = ELLIPSIS.size() + lastElement.size();
    if (nTail >= URL_DISPLAY_MAX)
        return std::string(url);
    std::string result(url.substr(0, URL_DISPLAY_MAX - nTail));
    result += ELLIPSIS;
    result += lastElement;
    return result;
}
