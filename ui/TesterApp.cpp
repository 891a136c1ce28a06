/*
 * Runs the main dialog in a block of its own, so that it is destroyed before start-up returns
 * FALSE, and sends the Help command to CWinApp.
 */
#include "ui/TesterApp.h"

#include "ui/TesterDlg.h"

const MessageMap* CTesterApp::GetThisMessageMap() {
    static constexpr MessageEntry entries[] = {
        OnCommand<&CWinApp::OnHelp>(ID_HELP),
    };
    static constexpr MessageMap map{&CWinApp::GetThisMessageMap, entries, std::size(entries)};
    return &map;
}

BOOL CTesterApp::InitInstance() {
    InitCommonControls();
    CWinApp::InitInstance();
    {
        CTesterDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
    }
    return FALSE;
}
