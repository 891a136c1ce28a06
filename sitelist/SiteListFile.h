#pragma once
// The site list as text, without a window: where its local copy lives, how its bytes become
// lines and lines become SiteEntry records, and the display form of a URL. Pure functions on
// bytes and files, fuzzed directly.
//
// The text is UTF-8. A comma byte is never part of a multibyte character there, so a byte
// search for the comma is the character-aware search.
#include "sitelist/SiteEntry.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The length in bytes of a shortened URL (AbbreviateUrl).
inline constexpr std::size_t URL_DISPLAY_MAX = 45;

// The file name of the local copy of the site list, in the temporary directory.
inline constexpr const char* SITE_LIST_FILE_NAME = "ServerList";

// The folder under the user's cache directory that holds the local copy when no temporary or
// runtime directory is named.
inline constexpr const char* SITE_LIST_CACHE_NAME = "veltrano";

// $HOME, else the home directory the user database gives; empty when neither is known.
std::string HomeDirectory();

// The directory of the local copy: $TEMP, else $TMPDIR, else the user's own directories:
// $XDG_RUNTIME_DIR when it names a directory of this user's, else $XDG_CACHE_HOME/veltrano
// (by default ~/.cache/veltrano), created private (mode 0700) when missing; /tmp when none of
// these can be had. A variable that is set but empty counts as unset; XDG_* values that are
// not absolute paths are ignored.
std::string SiteListDirectory();

// SiteListDirectory() + "/" + SITE_LIST_FILE_NAME.
std::string SiteListPath();

// Cuts a byte stream into the lines of a site list. Every CR and every LF ends a line, in any
// mix; empty lines (also the one between the CR and LF of a pair) are skipped; bytes after the
// last CR or LF never make a line. Bytes other than CR and LF, NUL included, are kept in the
// line. onLine sees each non-empty line once, in order, as soon as its end is fed.
class SiteLineSplitter {
public:
    using LineFunc = std::function<void(std::string_view line)>;

    explicit SiteLineSplitter(LineFunc onLine) : m_onLine(std::move(onLine)) {}

    // Feeds the next bytes of the stream; chunks may cut a line anywhere.
    void Feed(std::string_view bytes);

private:
    LineFunc m_onLine;
    std::string m_line; // the line being collected
};

// Reads the file at pszPath and hands its lines to onLine (see SiteLineSplitter). A file that
// cannot be opened or read, or an exception thrown by onLine, ends the reading quietly; the
// lines handed over so far stay handed over. The file is closed in every case.
void ReadSiteLines(const char* pszPath, const SiteLineSplitter::LineFunc& onLine);

// The entry one line gives, or nullptr. The line's usable content ends at its first NUL byte.
// The name is, after any leading commas, the longest run without a comma; the URL, after the
// comma or commas that end the name, the next such run; anything after the URL is ignored.
// Nothing is trimmed. A line without both fields gives nullptr.
std::unique_ptr<SiteEntry> ParseSiteEntry(std::string_view line);

// The display form of a URL, at most URL_DISPLAY_MAX bytes where it can be shortened: a longer
// URL keeps its head and ends in "..." and its last path element, from the last "/" or "\"
// after the first byte. A URL with no such separator, or whose last path element with the dots
// takes URL_DISPLAY_MAX bytes or more, is returned whole. Works on bytes.
std::string AbbreviateUrl(std::string_view url);
