// Start/Stop of a test and its progress display.
#include "engine/Progress.h"
#include "engine/TestRun.h"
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
        m_pRun.reset(); // stops the workers before it returns
        m_cboSites.EnableWindow(TRUE);
        pButton->SetWindowText(CAPTION_START);
        return;
    }
    std::string strUrl;
    bool fCustom = false;
    if (ChooseTestUrl(strUrl, fCustom) && MakeTestRun(strUrl, fCustom))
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

bool CTesterDlg::MakeTestRun(const std::string& strUrl, bool fCustom) {
    TestRunOptions options;
    options.rules.fNeedServer = fCustom; // a listed site goes straight to the scheme
    options.downloader.probeTimeout = m_probeLimit;
    options.fEndWhenAllEnded = false; // the figures stay until Stop
    auto pRun = std::make_unique<CTestRun>(strUrl, options);
    if (const DownloaderChoice::Refusal eRefusal = pRun->Refusal();
        eRefusal != DownloaderChoice::NONE) {
        AfxMessageBox(pRun->Message().c_str(), MB_OK);
        if (eRefusal == DownloaderChoice::NO_SERVER)
            OpenUrlBox();
        else if (!fCustom)
            ShowUrlInLabel(strUrl);
        return false;
    }
    m_pRun = std::move(pRun);
    return true;
}

void CTesterDlg::StartTest(CWnd* pButton) {
    // The window waits for Start under the wait cursor, taking no input but painting: Start
    // runs on a helper thread. A server that has not answered the probe within m_probeLimit
    // fails it; Start as a whole is cancelled after m_synchronousLimit and then fails. The
    // figures' clock starts at the probe's end, which the run records: the probe is not the
    // link's rate, and the workers count bytes while Start still launches later segments.
    std::optional<CWaitCursor> wait(std::in_place);
    CTestRun* pRun = m_pRun.get();
    StartOutcome outcome = StartOutcome::STARTING;
    RunWhileWaiting([pRun, &outcome]() { outcome = pRun->Start(); }, m_synchronousLimit,
                    [pRun]() { pRun->Cancel(); });
    if (outcome == StartOutcome::FAILED) {
        // A failed segment connection: the layer reports it; the window stays idle.
        wait.reset();
        const std::exception_ptr failure = pRun->StartFailure();
        m_pRun.reset();
        std::rethrow_exception(failure);
    }
    if (outcome != StartOutcome::STARTED) {
        if (outcome == StartOutcome::REFUSED)
            wait.reset(); // "No Content-Length ..." keeps the wait cursor until after its box
        AfxMessageBox(pRun->Message().c_str(), MB_OK);
        m_pRun.reset();
        if (IsCustomItemSelected())
            OpenUrlBox();
        return;
    }

    SetTimer(PROGRESS_TIMER_ID, PROGRESS_INTERVAL_MS);
    m_lblThroughput.SetWindowText("0.00Mbps");
    RefreshLabel(m_lblThroughput);
    wait.reset();
    m_cboSites.EnableWindow(FALSE);
    pButton->SetWindowText(CAPTION_STOP);
}

void CTesterDlg::OnTimerTick(UINT_PTR nIDEvent) {
    if (nIDEvent == PROGRESS_TIMER_ID && m_pRun) {
        const TickFigures tick = m_pRun->LookAtTick();
        const ProgressFigures& figures = tick.figures;
        std::string strProgress =
            FormatProgress(tick.received.dReceivedMB, figures.dTotalMB, figures.fPercent);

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
        if (tick.fComplete) {
            KillTimer(PROGRESS_TIMER_ID); // before the run goes: no tick meets it gone
            m_cboSites.EnableWindow(TRUE);
            GetDlgItem(IDC_STARTSTOP)->SetWindowText(CAPTION_START);
            std::string strText =
                "Download completed\r\nThroughput: " + FormatThroughput(figures.fThroughput);
            MessageBox(strText.c_str(), COMPLETION_CAPTION, MB_OK);
            m_pRun.reset();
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
