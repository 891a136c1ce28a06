#include "platform/gui/App.h"

#include "platform/gui/Internal.h"

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace gui_detail;

namespace {
CWinApp* g_pApp = nullptr;
std::string g_strDesktopEntryId; // empty: the application title
std::string g_strNoDisplayLine = "no display";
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

bool AfxDisplayAvailable(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && std::strcmp(argv[i], "-platform") == 0)
            return true; // the toolkit's own choice, whatever it needs
    auto isSet = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        return pszValue != nullptr && *pszValue != '\0';
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return true;
    // A list of platforms to try, each maybe with ":options"; one that is neither X11 nor
    // Wayland (offscreen, a frame buffer, VNC) needs no display server.
    const char* pszPlatforms = std::getenv("QT_QPA_PLATFORM");
    std::string_view platforms = pszPlatforms != nullptr ? pszPlatforms : "";
    while (!platforms.empty()) {
        const std::size_t end = std::min(platforms.find(';'), platforms.size());
        std::string_view name = platforms.substr(0, end);
        name = name.substr(0, name.find(':'));
        if (!name.empty() && !name.starts_with("xcb") && !name.starts_with("wayland"))
            return true;
        platforms.remove_prefix(std::min(end + 1, platforms.size()));
    }
    return false;
}

namespace {

int g_quitPipe[2] = {-1, -1}; // written by the signal handler, read by the UI thread

void onQuitSignal(int) {
    const int nSaved = errno;
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &c, 1);
    errno = nSaved;
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: every event loop
// ends, windows and what they own (a running test) are destroyed, and the exit code is the
// application's. A signal that comes while the pipe cannot be made ends the process as before.
void quitOnSignals(QObject* pParent) {
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* pNotifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, pParent);
    QObject::connect(pNotifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (::read(g_quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(nSignal, &action, nullptr);
}

} // namespace

namespace {

QtMessageHandler g_pToolkitHandler = nullptr; // the handler before ours
std::mutex g_startLock;                       // guards the two below
bool g_fStarting = false;                     // the toolkit is opening its display
std::vector<std::string> g_heldMessages;      // what it said meanwhile

// Qt's note that it makes a runtime folder of its own when $XDG_RUNTIME_DIR is not set (as
// after su, or over ssh): it goes on as it should, and the user can do nothing about it.
bool isRuntimeFolderNote(QtMsgType type, const QString& message) {
    return type == QtWarningMsg &&
           message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

// The toolkit's messages. While it opens its display they are held: a fatal one then means
// that no display could be opened, which ends the program with one line and status 1 instead
// of the toolkit's lines and an abort; the held ones are said once the display is open.
void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isRuntimeFolderNote(type, message))
        return;
    {
        std::lock_guard lock(g_startLock);
        if (g_fStarting && type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", g_strNoDisplayLine.c_str());
            std::_Exit(1);
        }
        if (g_fStarting) {
            g_heldMessages.push_back(fromQ(qFormatLogMessage(type, context, message)));
            return;
        }
    }
    g_pToolkitHandler(type, context, message);
}

// Ends the holding of the toolkit's messages and says those held.
void releaseToolkitMessages() {
    std::lock_guard lock(g_startLock);
    g_fStarting = false;
    for (const std::string& strMessage : g_heldMessages)
        std::fprintf(stderr, "%s\n", strMessage.c_str());
    g_heldMessages.clear();
}

// The application, started on its display; see onToolkitMessage for a display that cannot be
// opened.
std::unique_ptr<QApplication> startToolkit(int& argc, char* argv[]) {
    g_pToolkitHandler = qInstallMessageHandler(onToolkitMessage);
    {
        std::lock_guard lock(g_startLock);
        g_fStarting = true;
    }
    auto pApp = std::make_unique<QApplication>(argc, argv);
    releaseToolkitMessages();
    return pApp;
}

} // namespace

void AfxSetNoDisplayMessage(const char* pszLine) {
    g_strNoDisplayLine = pszLine != nullptr ? pszLine : "";
}

int AfxWinMain(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> pToolkit = startToolkit(argc, argv);
    quitOnSignals(pToolkit.get());
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr)
        return -1;
    if (pApp->m_pszAppName == nullptr) {
        pApp->m_strAppName = AfxGetAppTitle();
        pApp->m_pszAppName = pApp->m_strAppName.c_str();
    }
    // The toolkit's name for the program as people see it (window lists, portals).
    QGuiApplication::setApplicationDisplayName(toQ(pApp->m_strAppName));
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
