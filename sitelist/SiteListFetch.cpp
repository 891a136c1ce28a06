#include "sitelist/SiteListFetch.h"

#include "engine/HttpDownloader.h"
#include "platform/base/SafeText.h"
#include "platform/inet/InternetException.h"
#include "sitelist/LocalCopyWriter.h"

namespace {
constexpr UINT LIST_BLOCK_SIZE = 2048; // bytes asked for per read of the list's body
} // namespace

CSiteListFetch::CSiteListFetch(const std::string& strUrl) {
    if (!ParseUrl(strUrl.c_str(), m_parts)) {
        m_strFailure = "the URL is not valid";
        return;
    }
    m_pSession = std::make_unique<CInternetSession>(
        DOWNLOADER_AGENT, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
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
        // File errors are not caught here: they reach the caller.
        CLocalCopyWriter copy(strPath);
        char buffer[LIST_BLOCK_SIZE];
        UINT nRead;
        do {
            nRead = pFile->Read(buffer, LIST_BLOCK_SIZE);
            copy.Write(buffer, nRead);
        } while (nRead == LIST_BLOCK_SIZE);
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
