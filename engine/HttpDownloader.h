#pragma once
#include "engine/Downloader.h"
#include "platform/inet/HttpConnection.h"
#include "platform/inet/RequestIdentity.h" // ACCEPT_HEADER, HTTP_REQUEST_FLAGS

#include <array>
#include <memory>
#include <vector>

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
    // A segment's record with its connection and its GET made and prepared (PrepareRequest),
    // everything but its byte range. No traffic. Throws CInternetException.
    std::unique_ptr<DownloadSegment> PrepareSegment();
    // Takes each planned segment's prepared request, gives it its byte range and begins its
    // connection (BeginRequest's first step), in segment order, into segments.
    void BeginConnections(std::vector<std::unique_ptr<DownloadSegment>>& segments);

    DWORD m_dwRequestFlags = HTTP_REQUEST_FLAGS; // with INTERNET_FLAG_SECURE for https
    // Segment i's record as worker i prepared it while the probe ran; null when it could not.
    std::array<std::unique_ptr<DownloadSegment>, MAX_SEGMENTS> m_prepared;
};
