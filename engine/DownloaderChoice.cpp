#include "engine/DownloaderChoice.h"

#include "engine/FtpDownloader.h"

namespace {
DownloaderChoice refuse(DownloaderChoice::Refusal eRefusal, const char* pszMessage) {
    DownloaderChoice choice;
    choice.eRefusal = eRefusal;
    choice.pszRefusal = pszMessage;
    return choice;
}
} // namespace

DownloaderChoice MakeDownloader(const char* pszUrl, const UrlParts& parts,
                                const DownloaderRules& rules) {
    if (rules.fNeedServer && parts.strServer.empty())
        return refuse(DownloaderChoice::NO_SERVER, "Invalid URL");
    DownloaderChoice choice;
    if (parts.dwServiceType == INTERNET_SERVICE_FTP)
        choice.pDownloader = std::make_unique<CFtpDownloader>(pszUrl);
    else if (parts.dwServiceType == INTERNET_SERVICE_HTTP ||
             (parts.dwServiceType == INTERNET_SERVICE_HTTPS && rules.http.fAllowHttps))
        choice.pDownloader = std::make_unique<CHttpDownloader>(pszUrl, rules.http);
    else
        return refuse(DownloaderChoice::NOT_TESTED, "It is not an valid URL");
    return choice;
}
