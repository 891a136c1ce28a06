/*
 * Turns an already parsed URL into either a downloader the caller owns and has yet to start, or a
 * refusal carrying its message, choosing by service type alone.
 */
#include "engine/DownloaderChoice.h"

#include "engine/FtpDownloader.h"

namespace {
DownloaderChoice refuse(DownloaderChoice::Refusal eRefusal, const char* pszMessage) {
    DownloaderChoice choice;
    choice.eRefusal = eRefusal;
    // Only the pointer is kept, so the message must outlive the choice; both calls below pass
    // string literals.
    choice.pszRefusal = pszMessage;
    return choice;
}
} // namespace

DownloaderChoice MakeDownloader(const char* pszUrl, const UrlParts& parts,
                                const DownloaderRules& rules, const DownloaderOptions& options) {
    if (rules.fNeedServer && parts.strServer.empty())
        return refuse(DownloaderChoice::NO_SERVER, "Invalid URL");
    DownloaderChoice choice;
    // An https URL with fAllowHttps false matches neither branch and ends as NOT_TESTED.
    if (parts.dwServiceType == INTERNET_SERVICE_FTP)
        choice.pDownloader = std::make_unique<CFtpDownloader>(pszUrl, options);
    else if (parts.dwServiceType == INTERNET_SERVICE_HTTP ||
             (parts.dwServiceType == INTERNET_SERVICE_HTTPS && rules.fAllowHttps))
        choice.pDownloader = std::make_unique<CHttpDownloader>(pszUrl, options);
    else
        return refuse(DownloaderChoice::NOT_TESTED, "It is not an valid URL");
    return choice;
}
