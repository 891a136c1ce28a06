// The site list of the main window: the fetch into the local copy, start-up, the Sites box.
#include "control/LocalCopyWriter.h"
#include "control/SiteListUrl.h"
#include "engine/HttpDownloader.h"
#include "platform/base/SafeText.h"
#include "platform/gui/App.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/Wait.h"
#include "platform/inet/InternetException.h"
#include "ui/TesterDlg.h"

#include <cstdio>
#include <string>

namespace {

constexpr const char* CUSTOM_URL = "Custom URL";
constexpr const char* URL_CAPTION = "URL:";
constexpr UINT LIST_BLOCK_SIZE = 2048; // bytes asked for per read of the list's body

} // namespace

BOOL CTesterDlg::InitSiteList() {
    if (!DownloadSiteList()) {
        // The box's text is fixed; the terminal, where there is one, learns what went wrong.
        std::fprintf(stderr,
                     "veltrano: cannot fetch the site list from %s: %s; set %s to the URL of a "
                     "site list (veltrano-cli needs none)\n",
                     MaskUrlPassword(m_strSiteListUrl).c_str(), m_strSiteListFailure.c_str(),
                     SITE_LIST_URL_VARIABLE);
        AfxMessageBox("Unable to download URL list", MB_OK);
        return FALSE;
    }
    std::string strPath = SiteListPath();
    ReadSiteList(strPath.c_str());
    FillSiteBox();
    return TRUE;
}

namespace {

// Fetches the list into the local copy at strPath. FALSE, with the cause in strFailure, when
// the request fails or the status is not 200. File errors throw CFileException. Touches no
// window: it runs on a helper thread.
BOOL fetchSiteList(CHttpConnection& connection, const UrlParts& parts, const std::string& strPath,
                   std::string& strFailure) {
    std::unique_ptr<CHttpFile> pFile;
    try {
        pFile = connection.OpenRequest("GET", parts.strObject.c_str(), nullptr, 1, nullptr,
                                       "HTTP/1.1", HTTP_REQUEST_FLAGS);
        pFile->AddRequestHeaders(ACCEPT_HEADER, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
        pFile->SendRequest();
        DWORD dwStatus = 0;
        pFile->QueryInfoStatusCode(dwStatus);
        if (dwStatus != HTTP_STATUS_OK) {
            strFailure = "the server answered with status " + std::to_string(dwStatus);
            return FALSE;
        }
        // File errors are not caught here: they reach the layer's exception box.
        CLocalCopyWriter copy(strPath);
        char buffer[LIST_BLOCK_SIZE];
        UINT nRead;
        do {
            nRead = pFile->Read(buffer, LIST_BLOCK_SIZE);
            copy.Write(buffer, nRead);
        } while (nRead == LIST_BLOCK_SIZE);
        copy.Commit();
    } catch (const CInternetException& e) {
        // The server's or the client's words reach a terminal: made safe first.
        strFailure = SafeText(ProbeCause(e, parts.strServer, parts.nPort));
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL CTesterDlg::DownloadSiteList() {
    CWaitCursor wait;
    m_strSiteListUrl = SiteListUrl();
    m_strSiteListFailure.clear();
    UrlParts parts;
    if (!ParseUrl(m_strSiteListUrl.c_str(), parts)) {
        m_strSiteListFailure = "the URL is not valid";
        return FALSE;
    }
    const std::string strPath = SiteListPath(); // here: it reads the environment
    CInternetSession session(DOWNLOADER_AGENT, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                             0);
    // Credentials in the URL are not used for the list.
    std::unique_ptr<CHttpConnection> pConnection =
        session.GetHttpConnection(parts.strServer.c_str(), parts.nPort);
    BOOL fResult = FALSE;
    bool fTimedOut = false;
    // The window paints meanwhile; a server that holds the fetch past the limit fails it.
    RunWhileWaiting(
        [&]() { fResult = fetchSiteList(*pConnection, parts, strPath, m_strSiteListFailure); },
        SYNCHRONOUS_LIMIT,
        [&]() {
            fTimedOut = true;
            pConnection->Abort();
        });
    if (!fResult && fTimedOut)
        m_strSiteListFailure =
            "no answer within " + std::to_string(m_synchronousLimit.count()) + " ms";
    return fResult;
}

void CTesterDlg::ReadSiteList(const char* pszPath) {
    ReadSiteLines(
        pszPath, [this](std::string_view line) { ParseSiteLine(line); });
}

void CTesterDlg::ParseSiteLine(std::string_view line) {
    if (auto pEntry = ParseSiteEntry(line))
        m_sites.push_back(std::move(pEntry));
}

void CTesterDlg::FillSiteBox() {
    for (const auto& pEntry : m_sites)
        m_cboSites.AddString(pEntry->pszName.get());
    m_cboSites.AddString(CUSTOM_URL);
    if (m_sites.empty())
        return; // nothing selected; the URL caption and label keep their template texts
    m_cboSites.SetCurSel(0);
    m_lblUrlCaption.SetWindowText(URL_CAPTION);
    RefreshLabel(m_lblUrlCaption);
    ShowUrlInLabel(m_sites.front()->pszUrl.get());
}

void CTesterDlg::OnSelchangeSites() {
    int nSel = m_cboSites.GetCurSel();
    std::string strText;
    m_cboSites.GetLBText(nSel, strText);
    // The text decides, not the index: an entry named like the custom item acts as it.
    if (strText == CUSTOM_URL) {
        m_editUrl.SetWindowText("http://");
        // All of the text selected, caret in view: typing replaces the scheme prefix.
        m_editUrl.SetSel(0, -1);
        m_editUrl.ScrollCaret();
        m_editUrl.EnableWindow(TRUE);
        m_editUrl.ShowWindow(SW_SHOW);
        m_editUrl.SetFocus();
        m_lblUrl.ShowWindow(SW_HIDE);
        return;
    }
    if (m_editUrl.IsWindowEnabled()) {
        m_editUrl.SetWindowText("");
        m_editUrl.EnableWindow(FALSE);
        m_editUrl.ShowWindow(SW_HIDE);
        m_lblUrl.ShowWindow(SW_SHOW);
        RefreshLabel(m_lblUrl);
    }
    if (nSel < 0 || static_cast<std::size_t>(nSel) >= m_sites.size())
        return;
    m_lblUrlCaption.SetWindowText(URL_CAPTION);
    RefreshLabel(m_lblUrlCaption);
    ShowUrlInLabel(m_sites[static_cast<std::size_t>(nSel)]->pszUrl.get());
}

void CTesterDlg::ShowUrlInLabel(const std::string& strUrl) {
    m_lblUrl.SetWindowText(AbbreviateUrl(MaskUrlPassword(strUrl)));
    RefreshLabel(m_lblUrl);
}
