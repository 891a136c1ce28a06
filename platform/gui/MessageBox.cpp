// Message boxes, and the layer's report of an exception that leaves program code.
#include "platform/gui/MessageBox.h"

#include "platform/gui/App.h"
#include "platform/gui/Internal.h"

#include <QApplication>
#include <QMessageBox>

using namespace gui_detail;

namespace {

// Empty means the toolkit's box is used.
MessageBoxFunc g_messageBoxFunc;

const char* const GENERIC_FAILURE_TEXT = "An unexpected error occurred.";

QString boxText(const std::string& text) {
    QString s = toQ(text);
    // The pair becomes one line break: "a\r\nb" is shown as "a" above "b".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

int toolkitMessageBox(const MessageBoxCall& call) {
    // The parent is the given owner's window, else the active modal window, else the active
    // window; with none of these the box has no parent.
    QPointer<QWidget> parent = call.pOwner ? call.pOwner->m_hWnd : nullptr;
    if (!parent)
        parent = QApplication::activeModalWidget();
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (call.nType & MB_ICONMASK) {
    case MB_ICONSTOP:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QString caption = toQ(call.strCaption);
    QString text = boxText(call.strText);
    // Everything is captured by value because a deferred box opens after this call has returned.
    // The guarded pointer turns null if the parent is deleted in between, and the box then opens
    // without one.
    auto show = [=]() {
        QMessageBox box(icon, caption, text, QMessageBox::Ok, parent.data());
        box.exec();
    };
    if (paintDepth() > 0) {
        // A modal loop inside a paint would paint into the painter that is still open.
        QTimer::singleShot(0, qApp, show);
    } else {
        show();
    }
    // OK is the only button, so the way the box was closed makes no difference.
    return IDOK;
}

} // namespace

void gui_detail::reportException(const char* pszText) {
    try {
        // Going through AfxMessageBox means that an installed replacement receives these reports
        // too.
        AfxMessageBox(pszText != nullptr && *pszText != '\0' ? pszText : GENERIC_FAILURE_TEXT,
                      MB_OK | MB_ICONSTOP);
    } catch (...) {
        // A failing report must not take the event loop down with it.
    }
}

int ShowMessageBox(const MessageBoxCall& call) {
    // A replacement is called at once, even during a paint; only the toolkit's box is deferred.
    if (g_messageBoxFunc)
        return g_messageBoxFunc(call);
    return toolkitMessageBox(call);
}

MessageBoxFunc SetMessageBoxFunc(MessageBoxFunc func) {
    // After the swap func holds the previous function, which the caller can pass back later to
    // restore it.
    std::swap(func, g_messageBoxFunc);
    return func;
}

int AfxMessageBox(const char* lpszText, UINT nType) {
    return ShowMessageBox({nullptr, lpszText ? lpszText : "", AfxGetAppTitle(), nType});
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    // Only a null caption selects the application title; an empty string stays an empty caption.
    return ShowMessageBox({this, lpszText ? lpszText : "",
                           lpszCaption ? std::string(lpszCaption) : AfxGetAppTitle(), nType});
}
