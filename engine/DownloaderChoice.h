#pragma once
// The one start path of a test: which downloader a URL gets, or which refusal, for the window
// and the CLI alike.
#include "engine/Downloader.h"
#include "engine/HttpDownloader.h"
#include "platform/inet/Url.h"

#include <memory>

// What a front end accepts of a URL.
struct DownloaderRules {
    // A URL without a host is refused with "Invalid URL". The window checks typed URLs only:
    // a listed site goes on to the scheme and, without a host, fails its probe.
    bool fNeedServer = true;
    // https:// URLs get the HTTP variant too (which the options must then allow).
    bool fAllowHttps = false;
};

// A test's downloader, or why there is none.
struct DownloaderChoice {
    enum Refusal {
        NONE,       // pDownloader is set
        NO_SERVER,  // "Invalid URL"
        NOT_TESTED, // "It is not an valid URL": a scheme other than those tested
    };
    std::unique_ptr<CDownloader> pDownloader; // null when refused
    Refusal eRefusal = NONE;
    const char* pszRefusal = nullptr; // the refusal's message, as the user reads it
};

// The downloader for the URL pszUrl, which ParseUrl split into parts: the FTP variant for
// ftp://, the HTTP variant for http:// (and for https:// when rules.fAllowHttps), each built
// for pszUrl with options. Refuses a URL without a host when rules.fNeedServer (checked first),
// then every other scheme; a refusal builds nothing. A failure to build the downloader (its session
// cannot be opened) passes to the caller.
DownloaderChoice MakeDownloader(const char* pszUrl, const UrlParts& parts,
                                const DownloaderRules& rules, const DownloaderOptions& options);
