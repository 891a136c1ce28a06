#pragma once
// Where the window fetches its site list: the environment, the settings files, the build.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The environment variable that, set and not empty, names the site list's URL in place of the
// settings files and the build's value.
inline constexpr const char* SITE_LIST_URL_VARIABLE = "VELTRANO_SITE_LIST_URL";

// The key of the site list's URL in a settings file.
inline constexpr const char* SITE_LIST_URL_KEY = "SiteListUrl";

// The window's settings file under a configuration folder ($XDG_CONFIG_HOME, or one of
// $XDG_CONFIG_DIRS such as /etc/xdg).
inline constexpr const char* SETTINGS_FILE = "veltrano/veltrano.conf";

// The value of key in the text of a settings file, or nothing. The text is lines of
// "key=value"; spaces and tabs around the key and the value are dropped, and so are double
// quotes around the whole value; lines that begin with "#" or ";", "[group]" lines, blank
// lines and lines without "=" are skipped. Keys are case-sensitive; the last line of the key
// wins. An empty value is a value.
std::optional<std::string> SettingIn(std::string_view text, std::string_view key);

// The user's settings file: $XDG_CONFIG_HOME/veltrano/veltrano.conf, by default (the variable
// unset, empty or not an absolute path) ~/.config/veltrano/veltrano.conf; empty when no home
// is known.
std::string UserSettingsFile();

// The settings files of the machine, the first one the most important: veltrano/veltrano.conf
// under each folder of $XDG_CONFIG_DIRS (absolute paths only), by default /etc/xdg.
std::vector<std::string> SystemSettingsFiles();

// The site list's URL and where it was found.
struct SiteListSetting {
    std::string strUrl;
    // SITE_LIST_URL_VARIABLE, the path of the settings file, or empty for the build's value
    // (or a test's choice).
    std::string strSource;
};

// The URL a window opened now fetches its list from, with its source: the one a test set,
// else $VELTRANO_SITE_LIST_URL when it is set and not empty, else the first of the user's and
// then the machine's settings files (UserSettingsFile, SystemSettingsFiles) whose SiteListUrl
// is not empty, else the build's value. Files are read anew at every call; one that is
// missing or cannot be read counts as one without the key. UI thread only.
SiteListSetting SiteListUrlSetting();

// SiteListUrlSetting().strUrl.
std::string SiteListUrl();

// The build setting VELTRANO_SITE_LIST_URL.
const char* BuiltInSiteListUrl();

// For tests: windows initialised from now on fetch their list from pszUrl, whatever the
// environment and the settings files say; nullptr returns to them. UI thread only.
void SetSiteListUrlForTesting(const char* pszUrl);
