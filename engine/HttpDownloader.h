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
    explicit CHttpDownloader(const char* pszUrl) : CDownloader(pszUrl) {}
    ~CHttpDownloader() override { Shutdown(); }

    DWORD Start() override;
    void ProbeSize() override;
    void OpenSegment(DownloadSegment* pSegment) override;
};
