#pragma once
#include "engine/Downloader.h"
#include "platform/inet/HttpConnection.h"

// The Accept line every request of the program carries, CR LF included.
inline constexpr const char* ACCEPT_HEADER =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";

// Flags of every request the program opens.
inline constexpr DWORD HTTP_REQUEST_FLAGS =
    INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_CACHE_WRITE;

// HTTP variant: the size from a HEAD request, then one ranged GET per segment, each on its
// own connection.
class CHttpDownloader : public CDownloader {
public:
    // An https:// URL counts as not valid (no request at all, Start returns SIZE_UNKNOWN)
    // unless the options allow it. The defaults are the window's: http:// URLs only (redirects
    // to https are followed, with every certificate check).
    explicit CHttpDownloader(const char* pszUrl, const DownloaderOptions& options = {});
    ~CHttpDownloader() override { Shutdown(); }

    DWORD Start() override;
    void ProbeSize() override;
    void OpenSegment(DownloadSegment* pSegment) override;
    // HEAD of the URL on a keep-alive connection, with the probe's request identity.
    std::unique_ptr<CRoundTrip> MakeRoundTrip() override {
        return MakeHttpRoundTrip(m_session, m_urlParts, m_dwRequestFlags);
    }

private:
    DWORD m_dwRequestFlags = HTTP_REQUEST_FLAGS; // with INTERNET_FLAG_SECURE for https
};
