#include "platform/gui/App.h"
#include "platform/gui/Internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <stdexcept>

using namespace gui_detail;

namespace {

// The dialog font: the toolkit's UI family at the largest size whose line (at most 14 pixels)
// is about the 13-pixel vertical base unit, so texts fit the controls the templates size.
QFont dialogFont() {
    QFont font = QApplication::font();
    for (int px = 12; px > 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).height() <= 14) {
            break;
        }
    }
    return font;
}

WPARAM virtualKey(const QKeyEvent* k) {
    int key = k->key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return VK_F1 + WPARAM(key - Qt::Key_F1);
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return WPARAM(key); // the same codes
    }
    return 0;
}

} // namespace

// Offers every key-down in a dialog window to its CDialog's PreTranslateMessage before the
// focused control gets it. Installed once on the application.
class KeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !o->isWidgetType()) {
            return false;
        }
        auto* w = static_cast<QWidget*>(o);
        QPointer<DialogWidget> dlg = dynamic_cast<DialogWidget*>(w->window());
        if (!dlg) {
            return false; // other windows, and popups such as an open drop-down list
        }
        QWidget* target = dlg->focusWidget() ? dlg->focusWidget() : dlg.data();
        if (w != target) {
            return false; // the same key on its way up to the control's parents
        }
        auto* k = static_cast<QKeyEvent*>(e);
        CDialog* pDlg = dlg->m_pOwner;
        MSG msg{w, WM_KEYDOWN, virtualKey(k), 0};
        pDlg->m_fDialogKeys = false;
        BOOL fConsumed = guarded([&]() { return pDlg->PreTranslateMessage(&msg); }, FALSE);
        if (fConsumed || !dlg) {
            return true;
        }
        if (pDlg->m_fDialogKeys) {
            return false; // the toolkit's dialog keyboard interface runs as usual
        }
        // The dialog keyboard interface is off for this key: it goes to the focused control
        // alone, and the controls here do nothing with the keys that interface acts on.
        switch (k->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return dynamic_cast<QAbstractButton*>(w) != nullptr; // buttons would move the focus
        default:
            return false;
        }
    }
};

// ---- DialogWidget -----------------------------------------------------------------------

DialogWidget::DialogWidget(CDialog* pOwner, QWidget* pParent, Qt::WindowFlags flags)
    : QDialog(pParent, flags), m_pOwner(pOwner) {}

void DialogWidget::contextMenuEvent(QContextMenuEvent* e) {
    CMenu* pMenu = m_pOwner->GetSystemMenu(FALSE);
    if (pMenu == nullptr) {
        QDialog::contextMenuEvent(e);
        return;
    }
    QPointer<DialogWidget> self = this;
    QMenu menu(this);
    for (const CMenu::Item& item : pMenu->GetItems()) {
        if (item.nFlags & MF_SEPARATOR) {
            menu.addSeparator();
        } else {
            menu.addAction(toQ(item.strText))->setData(QVariant::fromValue<quint64>(item.nID));
        }
    }
    QAction* pChosen = menu.exec(e->globalPos());
    if (pChosen != nullptr && self) {
        m_pOwner->SendMessage(WM_SYSCOMMAND, WPARAM(pChosen->data().toULongLong()));
    }
}

void DialogWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0));
        return;
    }
    QDialog::keyPressEvent(e);
}

// ---- templates --------------------------------------------------------------------------

CRect MapDialogRect(int x, int y, int cx, int cy) {
    // Rounded to nearest, halves away from zero.
    auto mulDiv = [](int n, int num, int den) {
        long long v = static_cast<long long>(n) * num;
        return static_cast<int>(v >= 0 ? (v + den / 2) / den : -((-v + den / 2) / den));
    };
    int l = mulDiv(x, 6, 4);
    int t = mulDiv(y, 13, 8);
    return CRect(l, t, l + mulDiv(cx, 6, 4), t + mulDiv(cy, 13, 8));
}

namespace {

QWidget* makeControl(DialogWidget* d, const DlgItemTemplate& item) {
    CRect rc = MapDialogRect(item.x, item.y, item.cx, item.cy);
    QWidget* w = nullptr;
    bool fTabStop = (item.dwStyle & WS_TABSTOP) != 0;
    int nID = item.nID;
    QPointer<DialogWidget> dlg = d;
    switch (item.kind) {
    case DlgItemKind::Button: {
        auto* b = new QPushButton(toQ(item.pszText), d);
        b->setAutoDefault(false); // Enter on a focused button is the dialog's business
        b->setDefault((item.dwStyle & 0xF) == BS_DEFPUSHBUTTON);
        QObject::connect(b, &QPushButton::clicked, b, [dlg, nID]() {
            if (dlg) {
                dlg->m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(UINT(nID), BN_CLICKED));
            }
        });
        w = b;
        break;
    }
    case DlgItemKind::ComboBox: {
        auto* c = new QComboBox(d);
        c->setEditable(false);
        // A choice is a selection change even when it picks the current item again: the
        // toolkit's activation (a click or Enter in the open list, a key or the wheel on the
        // closed box) sends the notice too. A change of index sends it at once; the activation
        // that follows it in the same event then sends none.
        auto notify = [dlg, nID]() {
            if (dlg) {
                dlg->m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(UINT(nID), CBN_SELCHANGE));
            }
        };
        QObject::connect(c, &QComboBox::currentIndexChanged, c, [c, notify]() {
            if (c->property("vtQuiet").toBool()) {
                return;
            }
            c->setProperty("vtNotified", true);
            QTimer::singleShot(0, c, [c]() { c->setProperty("vtNotified", false); });
            notify();
        });
        QObject::connect(c, &QComboBox::activated, c, [c, notify]() {
            if (!c->property("vtNotified").toBool()) {
                notify();
            }
            c->setProperty("vtNotified", false);
        });
        rc.bottom = rc.top + c->sizeHint().height(); // the toolkit's own height
        w = c;
        break;
    }
    case DlgItemKind::Edit: {
        auto* e = new QLineEdit(toQ(item.pszText), d);
        e->setFrame((item.dwStyle & WS_BORDER) != 0);
        w = e;
        break;
    }
    case DlgItemKind::Static: {
        auto* s = new StaticWidget(d);
        s->m_text = toQ(item.pszText);
        DWORD dwType = item.dwStyle & SS_TYPEMASK;
        if (dwType == SS_BITMAP) {
            CBitmap bmp;
            if (bmp.LoadBitmap(item.nImageID)) {
                s->m_image = bmp.m_pData->pixmap;
                rc.right = rc.left + s->m_image.width(); // the control takes the bitmap's size
                rc.bottom = rc.top + s->m_image.height();
            }
        } else if (dwType == SS_ICON) {
            int n = GetSystemMetrics(SM_CXICON);
            if (HICON hIcon = LoadIcon(item.nImageID)) {
                s->m_image = hIcon->icon.pixmap(n, n);
            }
            rc.right = rc.left + n;
            rc.bottom = rc.top + n;
        }
        w = s;
        break;
    }
    }
    w->setGeometry(rc.left, rc.top, rc.Width(), rc.Height());
    w->setProperty(PROP_ID, nID);
    w->setProperty(PROP_EXSTYLE, QVariant::fromValue<uint>(item.dwExStyle));
    setStyleOf(w, item.dwStyle);
    if (item.kind == DlgItemKind::Static) {
        w->setFocusPolicy(Qt::NoFocus);
    } else {
        w->setFocusPolicy(fTabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    w->setHidden((item.dwStyle & WS_VISIBLE) == 0);
    w->setEnabled((item.dwStyle & WS_DISABLED) == 0);
    return w;
}

} // namespace

// ---- CDialog ----------------------------------------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd != nullptr) {
        return;
    }
    if (!rControl.SubclassDlgItem(UINT(nIDC), pDX->m_pDlgWnd)) {
        throw std::runtime_error("Dialog control " + std::to_string(nIDC) + " not found");
    }
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

const MessageMap* CDialog::GetThisMessageMap() {
    static constexpr MessageEntry entries[] = {
        OnCommand<&CDialog::OnIdOk>(IDOK),
        OnCommand<&CDialog::OnIdCancel>(IDCANCEL),
    };
    static constexpr MessageMap map{&CWnd::GetThisMessageMap, entries, std::size(entries)};
    return &map;
}

BOOL CDialog::CreateDialogWindow(HWND hOwner) {
    const DlgTemplate* t = FindDialogTemplate(m_nIDTemplate);
    if (t == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    static QPointer<KeyFilter> s_pKeyFilter; // goes with the application object
    if (!s_pKeyFilter) {
        s_pKeyFilter = new KeyFilter(qApp);
        qApp->installEventFilter(s_pKeyFilter);
    }

    // A window with a taskbar button is a main window; other dialogs stay with their owner.
    Qt::WindowFlags flags = (t->dwExStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->dwStyle & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    auto* d = new DialogWidget(this, hOwner, flags);
    d->setWindowTitle(toQ(t->pszCaption));
    d->setFont(dialogFont());
    CRect rc = MapDialogRect(0, 0, t->cx, t->cy);
    d->setFixedSize(rc.Width(), rc.Height());
    d->setProperty(PROP_EXSTYLE, QVariant::fromValue<uint>(t->dwExStyle));
    d->setProperty(PROP_STYLE, QVariant::fromValue<uint>(t->dwStyle & ~WS_VISIBLE));
    d->setHidden(true);

    std::vector<QWidget*> controls;
    QWidget* pPrevTab = nullptr;
    for (const DlgItemTemplate& item : t->items) {
        QWidget* w = makeControl(d, item);
        controls.push_back(w);
        if (item.dwStyle & WS_TABSTOP) {
            if (pPrevTab != nullptr) {
                QWidget::setTabOrder(pPrevTab, w);
            }
            pPrevTab = w;
        }
    }
    // The first control of the template is on top.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        (*it)->raise();
    }
    Attach(d, true);
    GetSystemMenu(TRUE);
    return TRUE;
}

namespace {
// The focus after WM_INITDIALOG: TRUE gives it to the first visible, enabled tab-stop control;
// FALSE leaves it on the window itself.
void setInitialFocus(QWidget* d, BOOL fDefaultFocus) {
    if (fDefaultFocus) {
        for (QWidget* w : d->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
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
        hOwner = pMain != nullptr && pMain != this ? pMain->m_hWnd : QApplication::activeWindow();
    }
    if (!CreateDialogWindow(hOwner)) {
        return -1;
    }
    m_nModalResult = -1;
    BOOL fFocus = SendMessage(WM_INITDIALOG) != 0 ? TRUE : FALSE;
    QPointer<QDialog> d = static_cast<QDialog*>(m_hWnd);
    if (d && m_nModalResult == -1) {
        setInitialFocus(d, fFocus);
        d->exec();
    }
    INT_PTR nResult = m_nModalResult == -1 ? IDCANCEL : m_nModalResult;
    DestroyWindow();
    return nResult;
}

BOOL CDialog::Create(CWnd* pParentWnd) {
    const DlgTemplate* t = FindDialogTemplate(m_nIDTemplate);
    m_pParentWnd = pParentWnd;
    if (t == nullptr || !CreateDialogWindow(pParentWnd ? pParentWnd->m_hWnd : nullptr)) {
        return FALSE;
    }
    m_nModalResult = -1;
    BOOL fFocus = SendMessage(WM_INITDIALOG) != 0 ? TRUE : FALSE;
    if (m_hWnd != nullptr) {
        setInitialFocus(m_hWnd, fFocus);
        if (t->dwStyle & WS_VISIBLE) {
            m_hWnd->show();
        }
    }
    return m_hWnd != nullptr;
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    if (auto* d = static_cast<QDialog*>(m_hWnd)) {
        d->done(nResult);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx{this, bSaveAndValidate};
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    return IsDialogMessage(pMsg);
}

BOOL CDialog::IsDialogMessage(MSG*) {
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
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
