// Start/Stop of a test and its progress display.
#include "engine/DownloadError.h"
#include "engine/DownloaderChoice.h"
#include "engine/Progress.h"
#include "platform/base/TickCount.h"
#include "platform/gui/App.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/Wait.h"
#include "ui/TesterDlg.h"

#include <optional>

namespace {
constexpr const char* CAPTION_START = "Start";
constexpr const char* CAPTION_STOP = "Stop";
constexpr const char* COMPLETION_CAPTION = APP_DISPLAY_NAME;
} // namespace

void CTesterDlg::OnStartStop() {
    CWnd* pButton = GetDlgItem(IDC_STARTSTOP);
    // The button's caption is the run state.
    if (pButton->GetWindowText() != CAPTION_START) {
        KillTimer(PROGRESS_TIMER_ID);
        m_pDownloader.reset(); // stops the workers before it returns
        m_cboSites.EnableWindow(TRUE);
        pButton->SetWindowText(CAPTION_START);
        return;
    }
    std::string strUrl;
    bool fCustom = false;
    if (ChooseTestUrl(strUrl, fCustom) && MakeTestDownloader(strUrl, fCustom))
        StartTest(pButton);
}

bool CTesterDlg::ChooseTestUrl(std::string& strUrl, bool& fCustom) {
    int nSel = m_cboSites.GetCurSel();
    if (nSel < 0) {
        AfxMessageBox("Please select an URL first", MB_OK);
        return false;
    }
    fCustom = m_editUrl.IsWindowEnabled() != FALSE;
    if (fCustom) {
        strUrl = m_editUrl.GetWindowText();
        m_editUrl.EnableWindow(FALSE);
        m_editUrl.ShowWindow(SW_HIDE);
        // The URL label takes the URL box's place while the test runs.
        m_lblUrl.ShowWindow(SW_SHOW);
        ShowUrlInLabel(strUrl);
        return true;
    }
    int nCount = m_cboSites.GetCount();
    if (nSel >= nCount - 1 || static_cast<std::size_t>(nSel) >= m_sites.size()) {
        // The custom item, with the URL box closed.
        AfxMessageBox("Please select an URL first", MB_OK);
        return false;
    }
    strUrl = m_sites[static_cast<std::size_t>(nSel)]->pszUrl.get();
    return true;
}

bool CTesterDlg::MakeTestDownloader(const std::string& strUrl, bool fCustom) {
    UrlParts parts;
    ParseUrl(strUrl.c_str(), parts); // only the server part and the type count
    DownloaderRules rules;
    rules.fNeedServer = fCustom; // a listed site goes straight to the scheme
    DownloaderChoice choice = MakeDownloader(strUrl.c_str(), parts, rules);
    if (choice.eRefusal != DownloaderChoice::NONE) {
        AfxMessageBox(choice.pszRefusal, MB_OK);
        if (choice.eRefusal == DownloaderChoice::NO_SERVER)
            OpenUrlBox();
        else if (!fCustom)
            ShowUrlInLabel(strUrl);
        return false;
    }
    m_pDownloader = std::move(choice.pDownloader);
    return true;
}

void CTesterDlg::StartTest(CWnd* pButton) {
    // The window waits for Start under the wait cursor, taking no input but painting: Start
    // runs on a helper thread. A server that has not answered the probe within m_probeLimit
    // fails it; Start as a whole is cancelled after m_synchronousLimit and then throws its
    // failure. The figures' clock starts at the probe's end, which the downloader records: the
    // probe is not the link's rate, and the workers count bytes while Start still launches
    // later segments.
    std::optional<CWaitCursor> wait(std::in_place);
    CDownloader* pDownloader = m_pDownloader.get();
    pDownloader->m_probeTimeout = m_probeLimit;
    try {
        DWORD dwSize = SIZE_UNKNOWN;
        RunWhileWaiting([pDownloader, &dwSize]() { dwSize = pDownloader->Start(); },
                        m_synchronousLimit, [pDownloader]() { pDownloader->Cancel(); });
        m_dwTestSize = dwSize;
    } catch (const CDownloadError&) {
        wait.reset();
        AfxMessageBox("Connection refused", MB_OK);
        m_pDownloader.reset();
        if (IsCustomItemSelected())
            OpenUrlBox();
        return;
    } catch (...) {
        // A failed segment connection: the layer reports it; the window stays idle.
        wait.reset();
        m_pDownloader.reset();
        throw;
    }
    if (m_dwTestSize == SIZE_UNKNOWN) {
        AfxMessageBox("No Content-Length is returned from the server, test skipped", MB_OK);
        m_pDownloader.reset();
        if (IsCustomItemSelected())
            OpenUrlBox();
        return; // the wait cursor ends here, after the box
    }

    SetTimer(PROGRESS_TIMER_ID, PROGRESS_INTERVAL_MS);
    m_dwStartTick = m_pDownloader->m_dwProbeEndTick;
    m_lblThroughput.SetWindowText("0.00Mbps");
    RefreshLabel(m_lblThroughput);
    wait.reset();
    m_cboSites.EnableWindow(FALSE);
    pButton->SetWindowText(CAPTION_STOP);
}

void CTesterDlg::OnTimerTick(UINT_PTR nIDEvent) {
    if (nIDEvent == PROGRESS_TIMER_ID && m_pDownloader) {
        // Tick counts are subtracted modulo 2^32, so a wrap of the clock does not matter. The
        // counter is read without its lock, once per figure, and once more for the completion
        // test, which sees the newest.
        const DWORD dwNow = GetTickCount();
        DWORD dwFigures = m_pDownloader->m_dwReceived.load();
        DWORD dwShown = m_pDownloader->m_dwReceived.load();
        const bool fComplete = m_pDownloader->m_dwReceived.load() == m_dwTestSize;
        DWORD dwElapsedMs = dwNow - m_dwStartTick;
        DWORD dwLastByteTick = 0;
        if (fComplete && m_pDownloader->GetCompletionTick(dwLastByteTick)) {
            // The test ended at its last byte, not at this tick: a test shorter than a tick
            // would otherwise be credited with the whole tick. The tick clock counts whole
            // milliseconds; a test that took less than one is given one.
            dwElapsedMs = dwLastByteTick - m_dwStartTick;
            if (dwElapsedMs == 0)
                dwElapsedMs = 1;
            dwFigures = dwShown = m_dwTestSize;
        }
        ProgressFigures figures = ComputeProgress(dwFigures, m_dwTestSize, dwElapsedMs);
        ProgressFigures received = ComputeProgress(dwShown, m_dwTestSize, dwElapsedMs);
        std::string strProgress =
            FormatProgress(received.dReceivedMB, figures.dTotalMB, figures.fPercent);

        // NaN (no time and no byte yet) fails both comparisons.
        if (figures.fThroughput >= 0.0f && figures.fPercent >= 0.0f) {
            m_lblThroughput.SetWindowText(FormatThroughput(figures.fThroughput));
            RefreshLabel(m_lblThroughput);
            m_lblElapsed.SetWindowText(FormatElapsed(figures.fSeconds));
            RefreshLabel(m_lblElapsed);
        } else {
            m_lblThroughput.SetWindowText("0.00Mbps");
            RefreshLabel(m_lblThroughput);
            m_lblElapsed.SetWindowText("0.000 Seconds");
            RefreshLabel(m_lblElapsed);
        }
        m_lblProgress.SetWindowText(strProgress);
        RefreshLabel(m_lblProgress);

        // Equality only: a counter that passes the size never completes the test.
        if (fComplete) {
            KillTimer(PROGRESS_TIMER_ID); // before the downloader goes: no tick meets it gone
            m_cboSites.EnableWindow(TRUE);
            GetDlgItem(IDC_STARTSTOP)->SetWindowText(CAPTION_START);
            std::string strText =
                "Download completed\r\nThroughput: " + FormatThroughput(figures.fThroughput);
            MessageBox(strText.c_str(), COMPLETION_CAPTION, MB_OK);
            m_pDownloader.reset();
            if (IsCustomItemSelected())
                OpenUrlBox();
        }
    }
    CDialog::OnTimer(nIDEvent);
}

bool CTesterDlg::IsCustomItemSelected() const {
    int nSel = m_cboSites.GetCurSel();
    return nSel >= 0 && nSel == m_cboSites.GetCount() - 1;
}

void CTesterDlg::OpenUrlBox() {
    m_lblUrl.ShowWindow(SW_HIDE);
    m_editUrl.EnableWindow(TRUE);
    m_editUrl.ShowWindow(SW_SHOW);
    m_editUrl.SetFocus();
}
