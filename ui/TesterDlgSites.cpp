// The site list of the main window: start-up (the fetch waited for, the message when it
// fails), the Sites box and the URL label. The fetch and the list as text are in sitelist/.
#include "platform/gui/App.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/Wait.h"
#include "platform/inet/Url.h"
#include "sitelist/SiteListFetch.h"
#include "sitelist/SiteListUrl.h"
#include "ui/TesterDlg.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr const char* CUSTOM_URL = "Custom URL";
constexpr const char* URL_CAPTION = "URL:";

// Says on stderr why the list could not be fetched and where its URL is set: the terminal,
// where there is one, learns what the box's fixed text does not say.
void reportListFailure(const SiteListSetting& setting, const std::string& strFailure) {
    std::string strFrom = "built in";
    if (setting.strSource == SITE_LIST_URL_VARIABLE)
        strFrom = SITE_LIST_URL_VARIABLE;
    else if (!setting.strSource.empty())
        strFrom = std::string(SITE_LIST_URL_KEY) + " in " + setting.strSource;
    const std::vector<std::string> systemFiles = SystemSettingsFiles();
    std::string strWhere = SITE_LIST_URL_KEY;
    if (const std::string strUser = UserSettingsFile(); !strUser.empty())
        strWhere += " in " + strUser +
                    (systemFiles.empty() ? "" : " (for every user: " + systemFiles.front() + ")");
    else if (!systemFiles.empty())
        strWhere += " in " + systemFiles.front();
    std::fprintf(stderr,
                 "veltrano: cannot fetch the site list from %s (%s): %s; set %s or %s to the URL "
                 "of a site list (veltrano-cli needs none)\n",
                 MaskUrlPassword(setting.strUrl).c_str(), strFrom.c_str(), strFailure.c_str(),
                 strWhere.c_str(), SITE_LIST_URL_VARIABLE);
}

} // namespace

BOOL CTesterDlg::InitSiteList() {
    const SiteListSetting setting = SiteListUrlSetting();
    const std::string strPath = SiteListPath(); // here, on this thread: it reads the environment
    std::string strFailure;
    if (!DownloadSiteList(setting.strUrl, strPath, strFailure)) {
        reportListFailure(setting, strFailure);
        AfxMessageBox("Unable to download URL list", MB_OK);
        return FALSE;
    }
    ReadSiteList(strPath.c_str());
    FillSiteBox();
    return TRUE;
}

BOOL CTesterDlg::DownloadSiteList(const std::string& strUrl, const std::string& strPath,
                                  std::string& strFailure) {
    CWaitCursor wait;
    CSiteListFetch fetch(strUrl);
    if (!fetch.IsValid()) {
        strFailure = fetch.Failure();
        return FALSE;
    }
    BOOL fResult = FALSE;
    bool fTimedOut = false;
    // The window paints meanwhile; a server that holds the fetch past the limit fails it.
    RunWhileWaiting([&]() { fResult = fetch.Run(strPath); }, SYNCHRONOUS_LIMIT,
                    [&]() {
                        fTimedOut = true;
                        fetch.Abort();
                    });
    strFailure = fetch.Failure();
    if (!fResult && fTimedOut)
        strFailure = "no answer within " + std::to_string(SYNCHRONOUS_LIMIT.count()) + " ms";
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
