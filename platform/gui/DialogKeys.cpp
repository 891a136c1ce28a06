// Key routing of dialog windows: every key-down goes to the dialog's PreTranslateMessage before
// the focused control gets it; F1 is the help command.
#include "platform/gui/Internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

using namespace gui_detail;

namespace {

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
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + WPARAM(key - Qt::Key_F1);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return WPARAM(key); // the same codes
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
        if (e->type() != QEvent::KeyPress || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        QPointer<DialogWidget> dlg = dynamic_cast<DialogWidget*>(w->window());
        if (!dlg)
            return false; // other windows, and popups such as an open drop-down list
        QWidget* target = dlg->focusWidget() ? dlg->focusWidget() : dlg.data();
        if (w != target)
            return false; // the same key on its way up to the control's parents
        auto* k = static_cast<QKeyEvent*>(e);
        CDialog* pDlg = dlg->m_pOwner;
        MSG msg{WM_KEYDOWN, virtualKey(k)};
        pDlg->m_fDialogKeys = false;
        BOOL fConsumed = guarded([&]() { return pDlg->PreTranslateMessage(&msg); }, FALSE);
        if (fConsumed || !dlg)
            return true;
        if (pDlg->m_fDialogKeys)
            return false; // the toolkit's dialog keyboard interface runs as usual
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

void gui_detail::installKeyFilter() {
    static QPointer<KeyFilter> s_pKeyFilter; // goes with the application object
    if (!s_pKeyFilter) {
        s_pKeyFilter = new KeyFilter(qApp);
        qApp->installEventFilter(s_pKeyFilter);
    }
}

void DialogWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
        m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(ID_HELP, 0));
        return;
    }
    QDialog::keyPressEvent(e);
}
