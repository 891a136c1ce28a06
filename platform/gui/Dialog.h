#pragma once
// Dialog windows made from a template id (Resources.h). A modal dialog runs its own message
// loop until EndDialog or its close box; a modeless one (Create) stays until DestroyWindow.
#include "platform/gui/Wnd.h"

class CDialog;

class CDataExchange {
public:
    CDialog* m_pDlgWnd;
};

// Binds rControl to the dialog's control nIDC (once; later exchanges leave it bound). Throws a
// text when the template has no such control.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
public:
    // pParentWnd nullptr: a modal run is owned by the application's main window.
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the window, runs WM_INITDIALOG (OnInitDialog; TRUE gives the first tab-stop
    // control the focus, FALSE leaves the focus on the window itself), shows it and runs until
    // it ends. Returns the EndDialog result, IDCANCEL when closed by Esc or the close box,
    // -1 when the template does not exist.
    virtual INT_PTR DoModal();

    // Modeless: creates the window and runs WM_INITDIALOG as DoModal does, and shows it when
    // the template has WS_VISIBLE. FALSE when the template does not exist.
    BOOL Create(CWnd* pParentWnd = nullptr);

    void EndDialog(int nResult);

    // Runs the data exchange (DoDataExchange) and returns TRUE.
    virtual BOOL OnInitDialog();

    // The base hands the key to the dialog's keyboard interface (IsDialogMessage).
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Lets the toolkit run the dialog keyboard interface for this key: Tab and the arrow keys
    // move the focus, Esc cancels, Enter presses the default button. Returns FALSE: the key is
    // still delivered. Without this call those keys reach the focused control only.
    BOOL IsDialogMessage(MSG* pMsg);

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    UINT m_nIDTemplate;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    virtual void OnOK();     // IDOK: EndDialog(IDOK)
    virtual void OnCancel(); // IDCANCEL: EndDialog(IDCANCEL)
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    friend class DialogWidget;
    friend class KeyFilter;
    BOOL CreateDialogWindow(HWND hOwner);
    void OnIdOk() { OnOK(); }
    void OnIdCancel() { OnCancel(); }

    CWnd* m_pParentWnd;
    int m_nModalResult = -1;
    bool m_fDialogKeys = false; // set by IsDialogMessage for the key being pre-translated
};
