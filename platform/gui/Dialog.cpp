// CDialog: modal and modeless runs, the data exchange, the standard commands; and the dialog
// window's context menu.
#include "platform/gui/App.h"
#include "platform/gui/Internal.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <stdexcept>

using namespace gui_detail;

// ---- DialogWidget -----------------------------------------------------------------------

DialogWidget::DialogWidget(CDialog* pOwner, QWidget* pParent, Qt::WindowFlags flags)
    : QDialog(pParent, flags), m_pOwner(pOwner) {}

void DialogWidget::contextMenuEvent(QContextMenuEvent* e) {
    // Without a system menu the event takes the toolkit's default path. Otherwise the menu is
    // rebuilt for each request from the CMenu's current items, and the choice comes back as
    // WM_SYSCOMMAND with the item's id in wParam.
    CMenu* pMenu = m_pOwner->GetSystemMenu(FALSE);
    if (pMenu == nullptr) {
        QDialog::contextMenuEvent(e);
        return;
    }
    QPointer<DialogWidget> self = this;
    QMenu menu(this);
    for (const CMenu::Item& item : pMenu->GetItems())
        if (item.nFlags & MF_SEPARATOR)
            menu.addSeparator();
        else
            menu.addAction(toQ(item.strText))->setData(QVariant::fromValue<quint64>(item.nID));
    QAction* pChosen = menu.exec(e->globalPos());
    if (pChosen != nullptr && self)
        m_pOwner->SendMessage(WM_SYSCOMMAND, WPARAM(pChosen->data().toULongLong()));
}

// ---- CDialog ----------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // An exchange may run many times over a dialog's life; a control that already has a window is
    // skipped, so only the first pass binds.
    if (rControl.m_hWnd != nullptr)
        return;
    if (!rControl.SubclassDlgItem(UINT(nIDC), pDX->m_pDlgWnd))
        throw std::runtime_error("Dialog control " + std::to_string(nIDC) + " not found");
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

const MessageMap* CDialog::GetThisMessageMap() {
    // The entries point at non-virtual forwarders that call the virtual OnOK and OnCancel, so a
    // derived class can override those without a table entry of its own.
    static constexpr MessageEntry entries[] = {
        OnCommand<&CDialog::OnIdOk>(IDOK),
        OnCommand<&CDialog::OnIdCancel>(IDCANCEL),
    };
    static constexpr MessageMap map{&CWnd::GetThisMessageMap, entries, std::size(entries)};
    return &map;
}

namespace {
// The focus after WM_INITDIALOG: TRUE gives it to the first visible, enabled tab-stop control;
// FALSE leaves it on the window itself.
void setInitialFocus(QWidget* d, BOOL fDefaultFocus) {
    if (fDefaultFocus) {
        for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isHidden, not isVisible: the dialog is not shown yet, so isVisible would be false
            // for all its controls. With no match, the focus falls to the dialog itself.
            if ((styleOf(w) & WS_TABSTOP) && !w->isHidden() && w->isEnabledTo(d)) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
    d->setFocus(Qt::OtherFocusReason);
}
} // namespace

INT_PTR CDialog::DoModal() {
    HWND hOwner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
    if (hOwner == nullptr) {
        CWnd* pMain = AfxGetMainWnd();
        // When this dialog is itself the main window it cannot own itself, so the active window,
        // if there is one, becomes the owner.
        hOwner = pMain != nullptr && pMain != this ? pMain->m_hWnd : QApplication::activeWindow();
    }
    if (!CreateDialogWindow(hOwner))
        return -1;
    // -1 means "not ended yet". It is set before WM_INITDIALOG because OnInitDialog may already
    // call EndDialog; the loop is then skipped and that result returned.
    m_nModalResult = -1;
    BOOL fFocus = SendMessage(WM_INITDIALOG) != 0 ? TRUE : FALSE;
    QPointer<QDialog> d = static_cast<QDialog*>(m_hWnd);
    if (d && m_nModalResult == -1) {
        setInitialFocus(d, fFocus);
        d->exec();
    }
    // Still -1 after the loop means the toolkit closed the window without EndDialog, which counts
    // as a cancel.
    INT_PTR nResult = m_nModalResult == -1 ? IDCANCEL : m_nModalResult;
    // CreateDialogWindow refuses while a window is attached, so this also lets the same object run
    // again.
    DestroyWindow();
    return nResult;
}

BOOL CDialog::Create(CWnd* pParentWnd) {
    const DlgTemplate* t = FindDialogTemplate(m_nIDTemplate);
    m_pParentWnd = pParentWnd;
    if (t == nullptr || !CreateDialogWindow(pParentWnd ? pParentWnd->m_hWnd : nullptr))
        return FALSE;
    m_nModalResult = -1;
    BOOL fFocus = SendMessage(WM_INITDIALOG) != 0 ? TRUE : FALSE;
    // The WM_INITDIALOG handler may have destroyed the window; Create then returns FALSE.
    if (m_hWnd != nullptr) {
        setInitialFocus(m_hWnd, fFocus);
        if (t->dwStyle & WS_VISIBLE)
            m_hWnd->show();
    }
    return m_hWnd != nullptr;
}

void CDialog::EndDialog(int nResult) {
    // The result is stored before done() ends the loop, since DoModal reads it from here and not
    // from exec().
    m_nModalResult = nResult;
    if (auto* d = static_cast<QDialog*>(m_hWnd))
        d->done(nResult);
}

BOOL CDialog::OnInitDialog() {
    // Controls are bound here, so an override must call this base version before it uses members
    // bound by DDX_Control.
    CDataExchange dx{this};
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    return IsDialogMessage(pMsg);
}

BOOL CDialog::IsDialogMessage(MSG*) {
    // KeyFilter clears this flag before each PreTranslateMessage and reads it afterwards. An
    // override that returns FALSE without coming here leaves Tab, Enter and Esc swallowed by the
    // filter.
    m_fDialogKeys = true;
    return FALSE;
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handled ahead of the base class, so a table entry for WM_INITDIALOG is not consulted. The
    // returned BOOL becomes the SendMessage result that decides the initial focus.
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}
