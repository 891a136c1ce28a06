#include "sitelist/SiteListFetch.h"

#include "platform/base/AtomicFile.h"
#include "platform/base/SafeText.h"
#include "platform/inet/InternetException.h"
#include "platform/inet/RequestIdentity.h"
#include "sitelist/SiteListFile.h"

namespace {

// The local copy is its owner's alone: its URLs may hold FTP passwords.
constexpr mode_t LOCAL_COPY_MODE = 0600;

// Why a list that has given qwTotal bytes so far cannot be whole; empty while it still can.
std::string pastALength(std::uint64_t qwTotal, std::optional<std::uint64_t> qwLength,
                        const SiteListBounds& bounds) {
    if (qwTotal > bounds.qwMaxBytes)
        return "the list is longer than the " + std::to_string(bounds.qwMaxBytes) +
               " bytes a list may have";
    if (qwLength && qwTotal > *qwLength)
        return "the list is longer than the " + std::to_string(*qwLength) +
               " bytes its server announced";
    return "";
}

} // namespace

std::string CopySiteListBody(const SiteListReader& read, std::optional<std::uint64_t> qwLength,
                             const SiteListWriter& write, const SiteListBounds& bounds) {
    if (qwLength && *qwLength > bounds.qwMaxBytes)
        return "the list is " + std::to_string(*qwLength) + " bytes, more than the " +
               std::to_string(bounds.qwMaxBytes) + " a list may have";
    std::size_t nSites = 0;
    SiteLineSplitter lines([&nSites](std::string_view line) {
        if (ParseSiteEntry(line) != nullptr)
            ++nSites;
    });
    std::uint64_t qwTotal = 0;
    char buffer[SITE_LIST_BLOCK_SIZE];
    // A short read is not the end: only 0 is, or the transfer's failure thrown by read.
    while (const UINT nRead = read(buffer, SITE_LIST_BLOCK_SIZE)) {
        qwTotal += nRead;
        if (std::string strCause = pastALength(qwTotal, qwLength, bounds); !strCause.empty())
            return strCause;
        lines.Feed(std::string_view(buffer, nRead));
        if (nSites > bounds.nMaxSites)
            return "the list has more than the " + std::to_string(bounds.nMaxSites) +
                   " sites a list may have";
        write(buffer, nRead);
    }
    if (qwLength && qwTotal < *qwLength)
        return "the list ended after " + std::to_string(qwTotal) + " of its " +
               std::to_string(*qwLength) + " bytes";
    return "";
}

CSiteListFetch::CSiteListFetch(const std::string& strUrl) {
    if (!ParseUrl(strUrl.c_str(), m_parts)) {
        m_strFailure = "the URL is not valid";
        return;
    }
    if (m_parts.dwServiceType != INTERNET_SERVICE_HTTP) {
        // Sent anyway, it would go as plain HTTP to the other scheme's port (443, 21).
        m_strFailure = "the URL is not an http:// URL: the list is fetched over plain HTTP only";
        return;
    }
    m_pSession = std::make_unique<CInternetSession>(DOWNLOADER_AGENT);
    m_pConnection = m_pSession->GetHttpConnection(m_parts.strServer.c_str(), m_parts.nPort);
}

BOOL CSiteListFetch::Run(const std::string& strPath) {
    std::unique_ptr<CHttpFile> pFile;
    try {
        pFile = m_pConnection->OpenRequest("GET", m_parts.strObject.c_str(), nullptr, 1, nullptr,
                                           "HTTP/1.1", HTTP_REQUEST_FLAGS);
        pFile->AddRequestHeaders(ACCEPT_HEADER, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        pFile->SendRequest();
        DWORD dwStatus = 0;
        pFile->QueryInfoStatusCode(dwStatus);
        if (dwStatus != HTTP_STATUS_OK) {
            m_strFailure = "the server answered with status " + std::to_string(dwStatus);
            return FALSE;
        }
        std::optional<std::uint64_t> qwLength;
        if (std::uint64_t qw = 0; pFile->QueryContentLength(qw))
            qwLength = qw;
        // File errors are not caught here: they reach the caller. A copy not committed is
        // removed, and the old one stays.
        CAtomicFileWriter copy(strPath, LOCAL_COPY_MODE, false);
        m_strFailure = CopySiteListBody(
            [&pFile](char* pBuffer, UINT nCount) { return pFile->Read(pBuffer, nCount); }, qwLength,
            [&copy](const char* pData, std::size_t nCount) { copy.Write(pData, nCount); });
        if (!m_strFailure.empty())
            return FALSE;
        copy.Commit();
    } catch (const CInternetException& e) {
        // The server's or the client's words reach a terminal: made safe first, the password
        // of any URL in them masked.
        m_strFailure =
            SafeText(MaskUrlPasswordsInText(ProbeCause(e, m_parts.strServer, m_parts.nPort)));
        return FALSE;
    }
    return TRUE;
}

void CSiteListFetch::Abort() {
    if (m_pConnection != nullptr)
        m_pConnection->Abort();
}
