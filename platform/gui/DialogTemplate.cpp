// Dialog windows built from templates: the dialog font, dialog units, and one widget per
// template item.
#include "platform/gui/Internal.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

using namespace gui_detail;

namespace {

// The dialog font: the toolkit's UI family at the largest size whose line (at most 14 pixels)
// is about the 13-pixel vertical base unit, so texts fit the controls the templates size.
QFont dialogFont() {
    QFont font = QApplication::font();
    for (int px = 12; px > 6; --px) {
        font.setPixelSize(px);
        if (QFontMetrics(font).height() <= 14)
            break;
    }
    return font;
}

} // namespace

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
            if (dlg)
                dlg->m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(UINT(nID), BN_CLICKED));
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
        QObject::connect(
            c, &QComboBox::currentIndexChanged, c,
            [c, notify]() {
                if (c->property("vtQuiet").toBool()) {
                    return;
                }
                c->setProperty("vtNotified", true);
                QTimer::singleShot(
                    0, c, [c]() { c->setProperty("vtNotified", false); });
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
            if (HICON hIcon = LoadIcon(item.nImageID))
                s->m_image = hIcon->icon.pixmap(n, n);
            rc.right = rc.left + n;
            rc.bottom = rc.top + n;
        }
        w = s;
        break;
    }
    }
    w->setGeometry(rc.left, rc.top, rc.Width(), rc.Height());
    w->setProperty(PROP_ID, nID);
    setStyleOf(w, item.dwStyle);
    if (item.kind == DlgItemKind::Static)
        w->setFocusPolicy(Qt::NoFocus);
    else
        w->setFocusPolicy(fTabStop ? Qt::StrongFocus : Qt::ClickFocus);
    w->setHidden((item.dwStyle & WS_VISIBLE) == 0);
    w->setEnabled((item.dwStyle & WS_DISABLED) == 0);
    return w;
}

} // namespace

BOOL CDialog::CreateDialogWindow(HWND hOwner) {
    const DlgTemplate* t = FindDialogTemplate(m_nIDTemplate);
    if (t == nullptr || m_hWnd != nullptr)
        return FALSE;
    installKeyFilter();

    // A window with a taskbar button is a main window; other dialogs stay with their owner.
    Qt::WindowFlags flags = (t->dwExStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->dwStyle & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    auto* d = new DialogWidget(this, hOwner, flags);
    d->setWindowTitle(toQ(t->pszCaption));
    d->setFont(dialogFont());
    CRect rc = MapDialogRect(0, 0, t->cx, t->cy);
    d->setFixedSize(rc.Width(), rc.Height());
    d->setProperty(PROP_STYLE, QVariant::fromValue<uint>(t->dwStyle & ~WS_VISIBLE));
    d->setHidden(true);

    std::vector<QWidget*> controls;
    QWidget* pPrevTab = nullptr;
    for (const DlgItemTemplate& item : t->items) {
        QWidget* w = makeControl(d, item);
        controls.push_back(w);
        if (item.dwStyle & WS_TABSTOP) {
            if (pPrevTab != nullptr)
                QWidget::setTabOrder(pPrevTab, w);
            pPrevTab = w;
        }
    }
    // The first control of the template is on top.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        (*it)->raise();
    Attach(d, true);
    GetSystemMenu(TRUE);
    return TRUE;
}
