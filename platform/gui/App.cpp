#include "platform/gui/App.h"

#include "platform/gui/Internal.h"

#include <QApplication>
#include <QFileInfo>

using namespace gui_detail;

namespace {
CWinApp* g_pApp = nullptr;
std::string g_strDesktopEntryId; // empty: the application title
} // namespace

CWinApp::CWinApp(const char* lpszAppName) {
    g_pApp = this;
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName.c_str();
    }
}

CWinApp::~CWinApp() {
    if (g_pApp == this)
        g_pApp = nullptr;
}

const MessageMap* CWinApp::GetThisMessageMap() {
    return CCmdTarget::GetThisMessageMap();
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::OnHelp() {
    CWnd* pWnd = CWnd::FromHandlePermanent(QApplication::activeWindow());
    if (pWnd == nullptr)
        pWnd = m_pMainWnd;
    CMenu* pMenu = pWnd != nullptr ? pWnd->GetSystemMenu(FALSE) : nullptr;
    if (pMenu == nullptr)
        return;
    for (const CMenu::Item& item : pMenu->GetItems()) {
        bool fSystem = (item.nID & 0xF000) == 0xF000; // the system's own entries
        if ((item.nFlags & MF_SEPARATOR) == 0 && !fSystem) {
            pWnd->SendMessage(WM_SYSCOMMAND, item.nID);
            return;
        }
    }
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

CWnd* AfxGetMainWnd() {
    return g_pApp != nullptr ? g_pApp->m_pMainWnd : nullptr;
}

std::string AfxGetAppTitle() {
    if (g_pApp != nullptr && g_pApp->m_pszAppName != nullptr)
        return g_pApp->m_pszAppName;
    return fromQ(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

int AfxWinMain(int argc, char* argv[]) {
    QApplication app(argc, argv);
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return -1;
    if (pApp->m_pszAppName == nullptr) {
        pApp->m_strAppName = AfxGetAppTitle();
        pApp->m_pszAppName = pApp->m_strAppName.c_str();
    }
    QGuiApplication::setDesktopFileName(
        toQ(g_strDesktopEntryId.empty() ? pApp->m_strAppName : g_strDesktopEntryId));

    BOOL fRun = guarded([pApp]() { return pApp->InitInstance(); }, FALSE);
    if (fRun)
        guarded([]() { return QApplication::exec(); }, 0);
    return guarded([pApp]() { return pApp->ExitInstance(); }, -1);
}

void AfxSetDesktopEntryId(const char* pszId) {
    g_strDesktopEntryId = pszId != nullptr ? pszId : "";
}

void InitCommonControls() {}
