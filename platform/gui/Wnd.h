#pragma once
// Windows and controls. A CWnd is bound to one toolkit widget (m_hWnd). Dialog windows are
// made from templates (Dialog.h); their controls are reached by id, either through a member
// bound with DDX_Control (which then receives the control's messages through its own table)
// or through GetDlgItem. Everything here runs on the UI thread.
#include "platform/gui/MessageMap.h"

#include <memory>
#include <string>
#include <vector>

struct IconData;
using HICON = const IconData*; // loaded once, owned by the layer, never destroyed by callers

// A message as the pre-translation hook sees it, on its way to the focused control.
struct MSG {
    UINT message;  // WM_KEYDOWN
    WPARAM wParam; // the key code (VK_...)
};

// The window menu. This platform has no per-window system menu a program can extend, so the
// layer shows this menu as the window's context menu (right click); F1 runs its first entry
// that the program appended (see CWinApp::OnHelp). Choosing an entry sends WM_SYSCOMMAND with
// the entry's id. It starts with the system's "&Close" entry.
class CMenu {
public:
    struct Item {
        UINT nFlags;
        UINT_PTR nID;
        std::string strText;
    };
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char* lpszNewItem = nullptr);
    const std::vector<Item>& GetItems() const { return m_items; }

private:
    std::vector<Item> m_items;
};

class WndHook;
class CDialog;

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override; // destroys the window if this object still owns one

    HWND m_hWnd = nullptr;

    // The object bound to a widget (by DDX_Control, or a dialog), or nullptr.
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Dispatches a message through this window's table now and returns the handler's result.
    // An exception that leaves the handler is reported in a message box (stop icon, the
    // exception's text, a generic text when it has none) and the result is 0.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues the message; it is dispatched as SendMessage does once the current message has
    // been handled. Dropped if the window is gone by then.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Sees each key-down for this window or its controls before the control gets it.
    // TRUE: the key is consumed. The base returns FALSE.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // Binds this object to the control with the given id in pParent: runs PreSubclassWindow,
    // then routes the control's messages through this object's table.
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    // Text and state.
    void SetWindowText(const char* lpszString);
    void SetWindowText(const std::string& str) { SetWindowText(str.c_str()); }
    std::string GetWindowText() const;
    BOOL ShowWindow(int nCmdShow);          // SW_SHOW, SW_HIDE; returns the previous state
    BOOL IsWindowVisible() const;           // shown, and so are all its parents
    BOOL EnableWindow(BOOL bEnable = TRUE); // returns TRUE if it was disabled
    BOOL IsWindowEnabled() const;           // its own state, not its parents'
    CWnd* SetFocus();                       // returns the window that had the focus
    static CWnd* GetFocus();                // the focused window, or nullptr
    void InvalidateRect(const CRect* lpRect, BOOL bErase = TRUE); // nullptr: the whole client
    void GetClientRect(CRect* lpRect) const;                      // (0, 0, width, height)
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    BOOL IsIconic() const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon); // returns the previous icon of that size

    // Controls.
    CWnd* GetDlgItem(int nID) const; // valid while this window exists; nullptr if none
    int GetDlgCtrlID() const;

    // Timers: WM_TIMER with the id arrives on the UI thread every nElapse milliseconds until
    // KillTimer, also while a modal box is open. Setting an id again restarts it.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // A message box owned by this window (see MessageBox.h).
    int MessageBox(const char* lpszText, const char* lpszCaption = nullptr, UINT nType = MB_OK);

    // The window menu, for windows with WS_SYSMENU; nullptr otherwise.
    CMenu* GetSystemMenu(BOOL bRevert);

    void DestroyWindow();

    // Called by the layer for every message sent to this window: looks the message up in the
    // table chain, else runs the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Runs once a control is bound to this object, before its messages are routed here.
    virtual void PreSubclassWindow() {}
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Default handlers; a derived handler calls them to pass a message on.
    void OnSysCommand(UINT nID, LPARAM lParam);    // SC_CLOSE closes the window
    void OnTimer(UINT_PTR nIDEvent);               // nothing
    void OnLButtonDown(UINT nFlags, CPoint point); // nothing; the toolkit's own handling follows

    // Binds an existing widget (owned or not) to this object and installs the message hook.
    void Attach(HWND hWnd, bool fOwnsWindow);
    void Detach();

private:
    friend class WndHook;
    friend class CDialog;
    std::unique_ptr<WndHook> m_pHook;
    bool m_fOwnsWindow = false;
    std::unique_ptr<CMenu> m_pSysMenu;
    mutable std::vector<std::unique_ptr<CWnd>> m_tempChildren; // GetDlgItem wrappers
};

class CStatic : public CWnd {};

// A drop-down list; items keep the order they were added in.
class CComboBox : public CWnd {
public:
    int AddString(const char* lpszString); // index of the new item
    int SetCurSel(int nSelect);            // -1 clears; CB_ERR for a bad index
    int GetCurSel() const;                 // CB_ERR (-1) when nothing is selected
    int GetCount() const;
    void GetLBText(int nIndex, std::string& rString) const;
};

// A single-line edit.
class CEdit : public CWnd {
public:
    void SetSel(int nStartChar, int nEndChar); // (0, -1) selects everything
    void ScrollCaret();                        // brings the caret into view
};
