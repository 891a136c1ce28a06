#include "engine/HttpDownloader.h"

#include "engine/DownloadError.h"
#include "platform/inet/InternetException.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Opens a request with the arguments every request of this variant shares.
std::unique_ptr<CHttpFile> openRequest(CHttpConnection& connection, const char* pszVerb,
                                       const UrlParts& parts, DWORD dwFlags) {
    return connection.OpenRequest(pszVerb, parts.strObject.c_str(), nullptr, 1, nullptr, "HTTP/1.1",
                                  dwFlags);
}

// The request's own lines: what it accepts and its byte range.
void addSegmentHeaders(DownloadSegment& segment) {
    char szRange[64];
    std::snprintf(szRange, sizeof szRange, "Range: bytes=%u-%u\r\n", segment.dwStart,
                  segment.dwEnd - 1);
    auto* pFile = static_cast<CHttpFile*>(segment.pFile.get());
    pFile->AddRequestHeaders(ACCEPT_HEADER, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    pFile->AddRequestHeaders(szRange, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    pFile->SetExpectedBodyLength(segment.dwEnd - segment.dwStart);
}

// Sets the segment's request going as far as it goes without waiting. A failure is left to
// the worker: its SendRequest meets it again and ends the segment with it.
void beginRequest(DownloadSegment& segment) {
    try {
        static_cast<CHttpFile*>(segment.pFile.get())->BeginRequest();
    } catch (const CInternetException&) {
    }
}

} // namespace

CHttpDownloader::CHttpDownloader(const char* pszUrl, const DownloaderOptions& options)
    : CDownloader(pszUrl, options) {
    if (m_urlParts.dwServiceType == INTERNET_SERVICE_HTTPS) {
        if (options.fAllowHttps)
            m_dwRequestFlags |= INTERNET_FLAG_SECURE;
        else
            m_fUrlValid = FALSE;
    }
}

void CHttpDownloader::ProbeSize() {
    if (!m_fUrlValid) {
        m_strCause = "the URL could not be read";
        return;
    }
    auto pConnection = m_session.GetHttpConnection(m_urlParts.strServer.c_str(), m_urlParts.nPort,
                                                   nullptr, nullptr);
    auto pFile = openRequest(*pConnection, "HEAD", m_urlParts, m_dwRequestFlags);
    pFile->AddRequestHeaders(ACCEPT_HEADER, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    pFile->SetResponseTimeout(m_options.probeTimeout);
    // The round trips' connection opens, and its idle round trips run, beside the probe's HEAD,
    // from the moment the probe's connect has gone out: a server that numbers or limits
    // connections meets the probe's first.
    pFile->SetOnConnecting([this] { BesideProbe(); });
    try {
        pFile->SendRequest();
    } catch (const CInternetException&) {
        pFile->Close();
        pFile.reset();
        pConnection->Close();
        throw;
    }
    pFile->QueryTlsInfo(m_strTlsVersion, m_strTlsCipher);
    m_strRemoteAddress = pFile->GetRemoteAddress();
    DWORD dwStatus = 0;
    pFile->QueryInfoStatusCode(dwStatus);
    m_strProbeStatus = pFile->GetStatusText();
    if (dwStatus == HTTP_STATUS_OK) {
        std::uint64_t qwLength = 0;
        std::string strTooLarge;
        if (pFile->QueryContentLength(qwLength)) {
            m_qwFileSize = qwLength;
            m_dwTotalSize = qwLength > MAX_TEST_SIZE ? MAX_TEST_SIZE : static_cast<DWORD>(qwLength);
        } else if (pFile->QueryContentLengthTooLarge(strTooLarge)) {
            // No file is that large: a size that is no size, which the test cannot trust.
            m_strCause = "the Content-Length " + strTooLarge + " is too large (2^64 - 1 or more)";
        } else {
            m_strCause = "no Content-Length";
        }
    } else {
        m_dwTotalSize = SIZE_UNKNOWN;
        m_strCause = "HTTP " + m_strProbeStatus;
    }
    pFile->Close();
    pFile.reset();
    pConnection->Close();
}

std::unique_ptr<DownloadSegment> CHttpDownloader::PrepareSegment() {
    auto pSegment = std::make_unique<DownloadSegment>();
    auto pConnection = m_session.GetHttpConnection(m_urlParts.strServer.c_str(), m_urlParts.nPort,
                                                   nullptr, nullptr);
    auto pFile = openRequest(*pConnection, "GET", m_urlParts, m_dwRequestFlags);
    pFile->PrepareRequest();
    pSegment->pFile = std::move(pFile);
    pSegment->pConnection = std::move(pConnection);
    pSegment->pOwner = this;
    return pSegment;
}

DWORD CHttpDownloader::Start() {
    // While the probe's answer is awaited, each worker's thread is started and makes its
    // segment's request, all but the byte range: no thread is created and no request is made
    // on the figures' clock, which starts at the probe's end. Workers left without a segment
    // end when Start does.
    PrestartWorkers(std::clamp(m_options.nConnections, 1, MAX_SEGMENTS),
                    [this](int i) { m_prepared[static_cast<size_t>(i)] = PrepareSegment(); });
    struct ReleaseOnReturn {
        CHttpDownloader& owner;
        ~ReleaseOnReturn() { owner.ReleaseIdleWorkers(); }
    };
    ReleaseOnReturn release{*this};
    // Every request is set going from Start's thread before any worker reads: a worker that
    // reads at full speed keeps the launching thread from the processor, and with the requests
    // sent by the workers the last one went out tens of milliseconds after the first on a busy
    // machine. The first pass, as soon as the plan is made, begins every connection (which
    // then connect while the idle round trips of latency under load end); the second, after
    // them, sends each request whose connection is up by then (on a near server, all of them);
    // the workers do the rest.
    std::vector<std::unique_ptr<DownloadSegment>> segments;
    if (!ProbeAndPlan([&] { BeginConnections(segments); }))
        return SIZE_UNKNOWN;
    for (auto& pSegment : segments)
        beginRequest(*pSegment);
    for (size_t i = 0; i < segments.size(); ++i)
        LaunchSegment(static_cast<int>(i), std::move(segments[i]));
    return m_dwTotalSize;
}

void CHttpDownloader::BeginConnections(std::vector<std::unique_ptr<DownloadSegment>>& segments) {
    for (int i = 0; i < m_nSegments; ++i) {
        WaitPrepared(i);
        std::unique_ptr<DownloadSegment> pSegment = std::move(m_prepared[static_cast<size_t>(i)]);
        if (!pSegment) // its worker's preparation failed
            pSegment = PrepareSegment();
        GetSegmentBounds(i, pSegment->dwStart, pSegment->dwEnd);
        addSegmentHeaders(*pSegment);
        beginRequest(*pSegment);
        segments.push_back(std::move(pSegment));
    }
}

void CHttpDownloader::OpenSegment(DownloadSegment* pSegment) {
    auto* pFile = static_cast<CHttpFile*>(pSegment->pFile.get());
    try {
        pFile->SendRequest();
        pSegment->nsRequestSent.store(pFile->GetRequestSentTime(), std::memory_order_relaxed);
    } catch (const CInternetException& e) {
        pSegment->nsRequestSent.store(pFile->GetRequestSentTime(), std::memory_order_relaxed);
        pSegment->strError = e.GetErrorText();
        throw CDownloadError(SEGMENT_ERROR_TEXT);
    }
    // An error answer (503 from a server that limits connections, 416, ...) is no data of the
    // file: the segment counts nothing and fails with the server's status.
    DWORD dwStatus = 0;
    pFile->QueryInfoStatusCode(dwStatus);
    if (dwStatus != HTTP_STATUS_OK && dwStatus != HTTP_STATUS_PARTIAL_CONTENT) {
        pSegment->strError = pFile->GetStatusText();
        pSegment->eRange = SegmentRange::REFUSED;
        throw CDownloadError(SEGMENT_ERROR_TEXT);
    }
    // Honoured: a 206 answer whose range starts where the segment does, of a file of the size
    // the probe found. Anything else (a 200 with the whole file, mostly) is read from the start
    // of the file.
    std::uint64_t qwFirst = 0;
    std::uint64_t qwTotal = 0;
    if (dwStatus != HTTP_STATUS_PARTIAL_CONTENT || !pFile->QueryContentRangeStart(qwFirst) ||
        qwFirst != pSegment->dwStart) {
        pSegment->eRange = SegmentRange::IGNORED;
    } else if (pFile->QueryContentRangeTotal(qwTotal) && qwTotal != m_qwFileSize) {
        // The file changed since the probe, or the GET went elsewhere than the HEAD.
        pSegment->qwRangeTotal = qwTotal;
        pSegment->eRange = SegmentRange::OTHER_SIZE;
    } else {
        pSegment->eRange = SegmentRange::HONOURED;
    }
}
