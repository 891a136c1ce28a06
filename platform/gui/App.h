#pragma once
// The application object and the program's entry. Exactly one CWinApp-derived object exists,
// built before main runs; AfxWinMain starts the toolkit and calls its InitInstance.
#include "platform/gui/Wnd.h"

#include <string>

class CWinApp : public CCmdTarget {
public:
    // lpszAppName nullptr: the title is the executable's file name without its extension.
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

    // Start-up hook, run once. TRUE: run the toolkit's message loop until the last window
    // closes; FALSE: end the program at once. The base does nothing and returns TRUE.
    virtual BOOL InitInstance();
    virtual int ExitInstance(); // the process exit code; the base returns 0

    // The standard help handler. This platform has no help files: it runs the first entry the
    // program appended to the active window's window menu (its "About" entry) as a
    // WM_SYSCOMMAND, and does nothing when there is none.
    void OnHelp();

    const char* m_pszAppName = nullptr; // the application title, set by AfxWinMain
    CWnd* m_pMainWnd = nullptr;         // cleared when that window is destroyed

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

private:
    std::string m_strAppName;
    friend int AfxWinMain(int argc, char* argv[]);
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The application title: the application object's, else the executable's file name without
// its extension.
std::string AfxGetAppTitle();

// Whether the toolkit can open windows here: a display server is named ($DISPLAY or
// $WAYLAND_DISPLAY), or the toolkit is told to use a platform that needs none
// ($QT_QPA_PLATFORM such as "offscreen", or a -platform argument). Without one the toolkit
// would abort the process at start; check before AfxWinMain.
bool AfxDisplayAvailable(int argc, char* argv[]);

// The line said on stderr, before the program ends with status 1, when the toolkit cannot open
// the display it is given (a $DISPLAY or $WAYLAND_DISPLAY that names none that answers). Call
// before AfxWinMain.
void AfxSetNoDisplayMessage(const char* pszLine);

// Starts the toolkit, runs the application object's InitInstance and returns the exit code.
// While the toolkit opens its display, its messages are held (see AfxSetNoDisplayMessage), and
// its note about a missing $XDG_RUNTIME_DIR is never shown.
// SIGTERM, SIGINT and SIGHUP end every event loop, as if each window were closed, so that the
// program ends through its usual way out (windows destroyed, ExitInstance's exit code).
int AfxWinMain(int argc, char* argv[]);

// The id of the program's desktop entry (its file name without ".desktop"). Desktop shells
// match the program's windows to the entry, and so to its name and icon, by this id. Call
// before AfxWinMain; without it the id is the application title.
void AfxSetDesktopEntryId(const char* pszId);

// Registers the control classes. The toolkit's controls need no registration; kept so the
// start-up reads as it does on every platform.
void InitCommonControls();

// The wait cursor's nesting depth (0: normal cursor).
int AfxGetWaitCursorCount();

// Shows the application's wait cursor (an hourglass over all windows) for its lifetime. They
// nest: the cursor stays until the last one ends.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
