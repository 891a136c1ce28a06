// Dialog windows built from templates: the dialog font, dialog units, and one widget per
// template item.
#include "platform/gui/Internal.h"

#include <QApplication>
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

// One maker per kind of template item: each makes the widget and may change rc, the control's
// rectangle in pixels, where the toolkit or the image decides the size.

QWidget* makeButton(DialogWidget* d, const DlgItemTemplate& item) {
    auto* b = new QPushButton(toQ(item.pszText), d);
    b->setAutoDefault(false); // Enter on a focused button is the dialog's business
    b->setDefault((item.dwStyle & 0xF) == BS_DEFPUSHBUTTON);
    QPointer<DialogWidget> dlg = d;
    const int nID = item.nID;
    QObject::connect(b, &QPushButton::clicked, b, [dlg, nID]() {
        if (dlg)
            dlg->m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(UINT(nID), BN_CLICKED));
    });
    return b;
}

QWidget* makeComboBox(DialogWidget* d, const DlgItemTemplate& item, CRect& rc) {
    auto* c = new ComboWidget(d, item.nID);
    rc.bottom = rc.top + c->sizeHint().height(); // the toolkit's own height
    return c;
}

QWidget* makeEdit(DialogWidget* d, const DlgItemTemplate& item) {
    auto* e = new QLineEdit(toQ(item.pszText), d);
    e->setFrame((item.dwStyle & WS_BORDER) != 0);
    return e;
}

QWidget* makeStatic(DialogWidget* d, const DlgItemTemplate& item, CRect& rc) {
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
    return s;
}

// The item's widget, placed, styled, shown or hidden, enabled or disabled as its template says.
QWidget* makeControl(DialogWidget* d, const DlgItemTemplate& item) {
    CRect rc = MapDialogRect(item.x, item.y, item.cx, item.cy);
    QWidget* w = nullptr;
    switch (item.kind) {
    case DlgItemKind::Button:
        w = makeButton(d, item);
        break;
    case DlgItemKind::ComboBox:
        w = makeComboBox(d, item, rc);
        break;
    case DlgItemKind::Edit:
        w = makeEdit(d, item);
        break;
    case DlgItemKind::Static:
        w = makeStatic(d, item, rc);
        break;
    }
    w->setGeometry(rc.left, rc.top, rc.Width(), rc.Height());
    w->setProperty(PROP_ID, item.nID);
    setStyleOf(w, item.dwStyle);
    if (item.kind == DlgItemKind::Static)
        w->setFocusPolicy(Qt::NoFocus);
    else
        w->setFocusPolicy((item.dwStyle & WS_TABSTOP) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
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
