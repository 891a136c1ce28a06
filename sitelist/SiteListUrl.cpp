/*
 * Picks the site list's URL by asking its sources in order of precedence and stopping at the first
 * non-empty answer. Folder variables become candidate file paths, each file is read into memory
 * whole up to a cap, and a line scanner pulls the one key out of the text. Nothing is cached
 * between calls; the only state kept is the testing URL, which is read and written without a lock.
 */
#include "sitelist/SiteListUrl.h"

#include "sitelist/SiteListFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

std::string g_strTestingUrl; // empty: none

// A settings file is a few lines written by a person; more than this is not one.
constexpr std::size_t SETTINGS_MAX_BYTES = 64 * 1024;

// The value of a variable, or an empty string when it is unset.
std::string fromEnvironment(const char* pszName) {
    const char* pszValue = std::getenv(pszName);
    // A std::string must not be built from a null pointer, so an unset variable becomes "" here
    // and callers test only for empty.
    return pszValue != nullptr ? pszValue : "";
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // The result is a view into the caller's text, so it must not outlive it.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first SETTINGS_MAX_BYTES of the file at path; empty when it cannot be read.
std::string readSettings(const std::string& strPath) {
    std::string text;
    std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (pFile == nullptr)
        return text;
    text.resize(SETTINGS_MAX_BYTES);
    // Cuts the buffer to the bytes actually read, so no padding NULs reach the parser.
    text.resize(std::fread(text.data(), 1, text.size(), pFile));
    std::fclose(pFile);
    return text;
}

} // namespace

std::optional<std::string> SettingIn(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        // Without a line end the search gives npos, which min turns into the rest of the text. A
        // CR LF pair yields an extra empty line, skipped below.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || line.front() == ';' ||
            equals == std::string_view::npos || trimmed(line.substr(0, equals)) != key)
            continue;
        std::string_view found = trimmed(line.substr(equals + 1));
        // The size test stops a lone quote from counting as both the opening and the closing one.
        if (found.size() >= 2 && found.front() == '"' && found.back() == '"')
            found = found.substr(1, found.size() - 2);
        value = std::string(found);
    }
    return value;
}

std::string UserSettingsFile() {
    std::string strFolder = fromEnvironment("XDG_CONFIG_HOME");
    if (strFolder.empty() || strFolder.front() != '/') {
        const std::string strHome = HomeDirectory();
        if (strHome.empty() || strHome.front() != '/')
            return "";
        strFolder = strHome + "/.config";
    }
    return strFolder + "/" + SETTINGS_FILE;
}

std::vector<std::string> SystemSettingsFiles() {
    std::string strFolders = fromEnvironment("XDG_CONFIG_DIRS");
    if (strFolders.empty())
        strFolders = "/etc/xdg";
    std::vector<std::string> files;
    std::string_view rest = strFolders;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const std::string_view folder = rest.substr(0, end);
        // "/a::b:/c" gives files under /a and /c only.
        if (!folder.empty() && folder.front() == '/')
            files.push_back(std::string(folder) + "/" + SETTINGS_FILE);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return files;
}

SiteListSetting SiteListUrlSetting() {
    if (!g_strTestingUrl.empty())
        return {g_strTestingUrl, ""};
    if (std::string strUrl = fromEnvironment(SITE_LIST_URL_VARIABLE); !strUrl.empty())
        return {strUrl, SITE_LIST_URL_VARIABLE};
    std::vector<std::string> files = SystemSettingsFiles();
    if (std::string strUser = UserSettingsFile(); !strUser.empty())
        files.insert(files.begin(), strUser);
    for (const std::string& strFile : files) {
        std::optional<std::string> url = SettingIn(readSettings(strFile), SITE_LIST_URL_KEY);
        // An empty value does not end the search: the next file is tried.
        if (url && !url->empty())
            return {*url, strFile};
    }
    return {BuiltInSiteListUrl(), ""};
}

std::string SiteListUrl() {
    return SiteListUrlSetting().strUrl;
}

const char* BuiltInSiteListUrl() {
    return VELTRANO_SITE_LIST_URL;
}

void SetSiteListUrlForTesting(const char* pszUrl) {
    g_strTestingUrl = pszUrl != nullptr ? pszUrl : "";
}
