#pragma once
// CTesterDlg: the main window, template 102. Its members are defined by concern:
// ui/TesterDlg.cpp the window side (binding, initialisation, painting, the About box, keys),
// ui/TesterDlgSites.cpp the site list (fetch, start-up, the Sites box), ui/TesterDlgRun.cpp the
// test run (Start/Stop and the progress ticks). The site list's fetch, local copy and text
// are in sitelist/.
#include "engine/Progress.h"
#include "engine/TestRun.h"
#include "platform/gui/Dc.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Resources.h"
#include "res/Resource.h"
#include "sitelist/SiteListFile.h"
#include "ui/Label.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CTesterDlg : public CDialog {
public:
    // pParent nullptr: a window of its own (the application runs it so).
    explicit CTesterDlg(CWnd* pParent = nullptr);
    // Frees the site entries, then deletes a running downloader, which stops its test.
    ~CTesterDlg() override;

    // After a label's text changed: gives it the standard label font ("Verdana", 14 pixels,
    // black, no style bits) and repaints all of it.
    void RefreshLabel(CLabel& label);

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    HICON m_hIcon = nullptr;                         // the application icon; shared, never freed
    std::vector<std::unique_ptr<SiteEntry>> m_sites; // the site list, in list order
    std::unique_ptr<CTestRun> m_pRun;                // the running test; null when idle
    CLabel m_lblTitle;                               // 1004, never shown
    CLabel m_lblUrlCaption;                          // 1002
    CLabel m_lblUrl;                                 // 1011, shares its place with m_editUrl
    CLabel m_lblThroughputCaption;                   // 1003
    CLabel m_lblThroughput;                          // 1005
    CLabel m_lblProgressCaption;                     // 1006
    CLabel m_lblProgress;                            // 1007
    CLabel m_lblElapsedCaption;                      // 1009
    CLabel m_lblElapsed;                             // 1008
    CLabel m_lblSitesCaption;                        // 1010
    CComboBox m_cboSites;                            // 1001, the Sites box
    CEdit m_editUrl;                                 // 1012, the URL box

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // Enter, whatever has the focus, runs Start/Stop (once, after the current message);
    // every key then goes to the focused control without the dialog keyboard interface, so
    // Esc does not close the window.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    BOOL OnEraseBkgnd(CDC* pDC);
    void OnLButtonDown(UINT nFlags, CPoint point);

    // Test control, in ui/TesterDlgSites.cpp and ui/TesterDlgRun.cpp. URL_DISPLAY_MAX,
    // SITE_LIST_FILE_NAME and AbbreviateUrl are in sitelist/SiteListFile.h.
public:
    static constexpr UINT_PTR PROGRESS_TIMER_ID = 10001; // ticks while a test runs
    // The progress timer's period: the engine's, which the CLI's progress lines keep too.
    static constexpr UINT PROGRESS_INTERVAL_MS = ::PROGRESS_INTERVAL_MS;
    // The window waits for its synchronous work (the site list's fetch; a test's size probe
    // and segment preparations) at most this long; the work then fails.
    static constexpr std::chrono::milliseconds SYNCHRONOUS_LIMIT{30000};
    // A size probe that has no answer this long fails.
    static constexpr std::chrono::milliseconds PROBE_LIMIT{15000};
    // The limits this window applies (tests shorten them).
    std::chrono::milliseconds m_synchronousLimit = SYNCHRONOUS_LIMIT;
    std::chrono::milliseconds m_probeLimit = PROBE_LIMIT;

protected:
    // The site-list start-up, the last step of the initialisation; its result is the
    // initialisation's (FALSE: no control gets the initial focus).
    BOOL InitSiteList();
    // Fetches the list at strUrl into the local copy at strPath under the wait cursor, the
    // window painting meanwhile. FALSE, with why in strFailure (for the terminal), when the URL
    // does not split or is not an http:// URL, the request or the transfer fails, the status is
    // not 200, the list is not whole or over its bounds (CSiteListFetch), or the fetch takes
    // longer than SYNCHRONOUS_LIMIT. A file error throws CFileException.
    BOOL DownloadSiteList(const std::string& strUrl, const std::string& strPath,
                          std::string& strFailure);
    void ReadSiteList(const char* pszPath);         // appends the file's entries to m_sites
    void ParseSiteLine(std::string_view line);      // appends the line's entry, if it has one
    void FillSiteBox();                             // the names, "Custom URL", the first site
    void OnSelchangeSites();                        // CBN_SELCHANGE of the Sites box
    void OnStartStop();                             // the Start button, and Enter
    void OnTimerTick(UINT_PTR nIDEvent);            // WM_TIMER
    void ShowUrlInLabel(const std::string& strUrl); // abbreviated, password masked
    bool IsCustomItemSelected() const;              // the Sites box's last item
    void OpenUrlBox();                              // enabled, shown, focused; the label hidden

    // Start's steps: the URL of the selected site or of the URL box (false, after its message,
    // when there is none); its test run in m_pRun (false after a refusal's message); then Start
    // under the wait cursor and, when the size is known, the running state.
    bool ChooseTestUrl(std::string& strUrl, bool& fCustom);
    bool MakeTestRun(const std::string& strUrl, bool fCustom);
    void StartTest(CWnd* pButton);
};
