#include "platform/gui/App.h"
#include "platform/gui/Internal.h"
#include "platform/gui/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <unordered_map>

using namespace gui_detail;

namespace {

std::unordered_map<const QWidget*, CWnd*>& permanentMap() {
    static std::unordered_map<const QWidget*, CWnd*> map;
    return map;
}

int g_nPaintDepth = 0;
int g_nWaitCursor = 0;
MessageBoxFunc g_messageBoxFunc;

const char* const GENERIC_FAILURE_TEXT = "An unexpected error occurred.";

QString boxText(const std::string& text) {
    QString s = toQ(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

int toolkitMessageBox(const MessageBoxCall& call) {
    QPointer<QWidget> parent = call.pOwner ? call.pOwner->m_hWnd : nullptr;
    if (!parent) {
        parent = QApplication::activeModalWidget();
    }
    if (!parent) {
        parent = QApplication::activeWindow();
    }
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
    auto show = [=]() {
        QMessageBox box(icon, caption, text, QMessageBox::Ok, parent.data());
        box.exec();
    };
    if (g_nPaintDepth > 0) {
        // A modal loop inside a paint would paint into the painter that is still open.
        QTimer::singleShot(0, qApp, show);
    } else {
        show();
    }
    return IDOK;
}

} // namespace

// ---- layer helpers ----------------------------------------------------------------------

DWORD gui_detail::styleOf(const QWidget* w) {
    DWORD dw = w->property(PROP_STYLE).toUInt() & ~(WS_VISIBLE | WS_DISABLED);
    if (!w->isHidden()) {
        dw |= WS_VISIBLE;
    }
    if (w->testAttribute(Qt::WA_ForceDisabled)) {
        dw |= WS_DISABLED;
    }
    return dw;
}

void gui_detail::setStyleOf(QWidget* w, DWORD dwStyle) {
    w->setProperty(PROP_STYLE, QVariant::fromValue<uint>(dwStyle));
    if (dynamic_cast<StaticWidget*>(w) != nullptr) {
        // A static without SS_NOTIFY lets clicks through to the window below it.
        w->setAttribute(Qt::WA_TransparentForMouseEvents, (dwStyle & SS_NOTIFY) == 0);
    }
}

void gui_detail::reportException(const char* pszText) {
    try {
        AfxMessageBox(pszText != nullptr && *pszText != '\0' ? pszText : GENERIC_FAILURE_TEXT,
                      MB_OK | MB_ICONSTOP);
    } catch (...) {
        // A failing report must not take the event loop down with it.
    }
}

int gui_detail::paintDepth() {
    return g_nPaintDepth;
}

bool gui_detail::routePaint(CWnd* pWnd, QWidget* w) {
    bool fErase = pWnd->FindMessageEntry(WM_ERASEBKGND) != nullptr;
    bool fPaint = pWnd->FindMessageEntry(WM_PAINT) != nullptr;
    if (!fErase && !fPaint) {
        return false;
    }
    ++g_nPaintDepth;
    if (fErase) {
        CDC dc;
        dc.m_pData->painter.emplace(w);
        pWnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc));
    }
    if (fPaint) {
        pWnd->SendMessage(WM_PAINT);
    }
    --g_nPaintDepth;
    return fPaint;
}

// ---- message boxes ----------------------------------------------------------------------

int ShowMessageBox(const MessageBoxCall& call) {
    if (g_messageBoxFunc) {
        return g_messageBoxFunc(call);
    }
    return toolkitMessageBox(call);
}

MessageBoxFunc SetMessageBoxFunc(MessageBoxFunc func) {
    std::swap(func, g_messageBoxFunc);
    return func;
}

int AfxMessageBox(const char* lpszText, UINT nType) {
    return ShowMessageBox({nullptr, lpszText ? lpszText : "", AfxGetAppTitle(), nType});
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    return ShowMessageBox({this, lpszText ? lpszText : "",
                           lpszCaption ? std::string(lpszCaption) : AfxGetAppTitle(), nType});
}

// ---- CCmdTarget -------------------------------------------------------------------------

const MessageMap* CCmdTarget::GetThisMessageMap() {
    static constexpr MessageMap map{nullptr, nullptr, 0};
    return &map;
}

const MessageEntry* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nID, UINT nCode) const {
    for (const MessageMap* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (std::size_t i = 0; i < pMap->nEntries; ++i) {
            const MessageEntry& e = pMap->pEntries[i];
            if (e.nMessage != nMessage) {
                continue;
            }
            if (nMessage == WM_COMMAND && (e.nID != nID || e.nCode != nCode)) {
                continue;
            }
            return &e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
    const MessageEntry* e = FindMessageEntry(WM_COMMAND, nID, nCode);
    if (e == nullptr) {
        return FALSE;
    }
    e->pfnThunk(this, MAKEWPARAM(nID, nCode), 0);
    return TRUE;
}

void CCmdTarget::BeginWaitCursor() {
    ++g_nWaitCursor;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void CCmdTarget::EndWaitCursor() {
    if (g_nWaitCursor > 0) {
        --g_nWaitCursor;
        QGuiApplication::restoreOverrideCursor();
    }
}

int AfxGetWaitCursorCount() {
    return g_nWaitCursor;
}

CWaitCursor::CWaitCursor() {
    ++g_nWaitCursor;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

CWaitCursor::~CWaitCursor() {
    if (g_nWaitCursor > 0) {
        --g_nWaitCursor;
        QGuiApplication::restoreOverrideCursor();
    }
}

// ---- CMenu ------------------------------------------------------------------------------

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
    m_items.push_back({nFlags, nIDNewItem, lpszNewItem ? lpszNewItem : ""});
    return TRUE;
}

// ---- WndHook ----------------------------------------------------------------------------

WndHook::WndHook(CWnd* pWnd, QWidget* w) : m_pWnd(pWnd), m_pWidget(w), m_pRawWidget(w) {
    w->installEventFilter(this);
    connect(w, &QObject::destroyed, this, [this]() {
        // The widget went with its parent window: forget it.
        permanentMap().erase(m_pRawWidget);
        m_timers.clear();
        m_pWnd->m_tempChildren.clear();
        if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == m_pWnd) {
            pApp->m_pMainWnd = nullptr;
        }
        m_pWnd->m_hWnd = nullptr;
    });
}

WndHook::~WndHook() {
    if (m_pWidget) {
        m_pWidget->removeEventFilter(this);
        for (auto& [id, pTimer] : m_timers) {
            delete pTimer;
        }
    }
}

bool WndHook::eventFilter(QObject* o, QEvent* e) {
    if (o != m_pWidget) {
        return false;
    }
    switch (e->type()) {
    case QEvent::Paint:
        return routePaint(m_pWnd, m_pWidget);
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && m_pWnd->FindMessageEntry(WM_LBUTTONDOWN)) {
            QPoint pt = me->position().toPoint();
            m_pWnd->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(pt.x(), pt.y()));
        }
        return false; // the toolkit's own handling follows
    }
    default:
        return false;
    }
}

// ---- CWnd -------------------------------------------------------------------------------

CWnd::CWnd() = default;

CWnd::~CWnd() {
    QWidget* w = m_hWnd;
    bool fOwns = m_fOwnsWindow;
    Detach();
    if (w != nullptr && fOwns) {
        delete w;
    }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    auto it = permanentMap().find(hWnd);
    return it == permanentMap().end() ? nullptr : it->second;
}

void CWnd::Attach(HWND hWnd, bool fOwnsWindow) {
    m_hWnd = hWnd;
    m_fOwnsWindow = fOwnsWindow;
    permanentMap()[hWnd] = this;
    m_pHook = std::make_unique<WndHook>(this, hWnd);
}

void CWnd::Detach() {
    if (m_hWnd != nullptr) {
        auto it = permanentMap().find(m_hWnd);
        if (it != permanentMap().end() && it->second == this) {
            permanentMap().erase(it);
        }
    }
    m_pHook.reset();
    m_tempChildren.clear();
    m_hWnd = nullptr;
    m_fOwnsWindow = false;
}

void CWnd::DestroyWindow() {
    QWidget* w = m_hWnd;
    if (w == nullptr) {
        return;
    }
    if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == this) {
        pApp->m_pMainWnd = nullptr;
    }
    Detach();
    delete w;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return guarded([&]() { return WindowProc(message, wParam, lParam); }, LRESULT(0));
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    QPointer<QWidget> w = m_hWnd;
    QMetaObject::invokeMethod(
        m_hWnd,
        [w, message, wParam, lParam]() {
            if (CWnd* p = w ? FromHandlePermanent(w) : nullptr) {
                p->SendMessage(message, wParam, lParam);
            }
        },
        Qt::QueuedConnection);
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    UINT nID = 0;
    UINT nCode = 0;
    if (message == WM_COMMAND) {
        nID = LOWORD(wParam);
        nCode = HIWORD(wParam);
    }
    if (const MessageEntry* e = FindMessageEntry(message, nID, nCode)) {
        return e->pfnThunk(this, wParam, lParam);
    }
    if (message == WM_COMMAND) {
        // Commands no window handles go to the application's table.
        if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->OnCmdMsg(nID, nCode)) {
            return 0;
        }
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND) {
        CWnd::OnSysCommand(static_cast<UINT>(wParam), lParam);
    }
    return 0;
}

void CWnd::OnSysCommand(UINT nID, LPARAM) {
    if ((nID & 0xFFF0) == SC_CLOSE && m_hWnd != nullptr) {
        m_hWnd->close();
    }
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnLButtonDown(UINT, CPoint) {}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr || m_hWnd != nullptr) {
        return FALSE;
    }
    for (QWidget* w : pParent->m_hWnd->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->property(PROP_ID).isValid() && w->property(PROP_ID).toInt() == int(nID) &&
            FromHandlePermanent(w) == nullptr) {
            m_hWnd = w;
            PreSubclassWindow();
            Attach(w, true);
            return TRUE;
        }
    }
    return FALSE;
}

void CWnd::SetWindowText(const char* lpszString) {
    if (m_hWnd == nullptr) {
        return;
    }
    QString text = toQ(lpszString);
    if (auto* b = dynamic_cast<QAbstractButton*>(m_hWnd)) {
        b->setText(text);
    } else if (auto* e = dynamic_cast<QLineEdit*>(m_hWnd)) {
        e->setText(text);
    } else if (auto* s = dynamic_cast<StaticWidget*>(m_hWnd)) {
        s->m_text = text;
        s->update();
    } else if (m_hWnd->isWindow()) {
        m_hWnd->setWindowTitle(text);
    }
}

std::string CWnd::GetWindowText() const {
    if (m_hWnd == nullptr) {
        return {};
    }
    if (auto* b = dynamic_cast<QAbstractButton*>(m_hWnd)) {
        return fromQ(b->text());
    }
    if (auto* e = dynamic_cast<QLineEdit*>(m_hWnd)) {
        return fromQ(e->text());
    }
    if (auto* c = dynamic_cast<QComboBox*>(m_hWnd)) {
        return fromQ(c->currentText());
    }
    if (auto* s = dynamic_cast<StaticWidget*>(m_hWnd)) {
        return fromQ(s->m_text);
    }
    return fromQ(m_hWnd->windowTitle());
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    BOOL fWasVisible = m_hWnd->isHidden() ? FALSE : TRUE;
    m_hWnd->setVisible(nCmdShow != SW_HIDE);
    return fWasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_hWnd != nullptr && m_hWnd->isVisible();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    BOOL fWasDisabled = m_hWnd->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    m_hWnd->setEnabled(bEnable != FALSE);
    return fWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_hWnd != nullptr && !m_hWnd->testAttribute(Qt::WA_ForceDisabled);
}

CWnd* CWnd::SetFocus() {
    CWnd* pOld = GetFocus();
    if (m_hWnd != nullptr) {
        m_hWnd->setFocus(Qt::OtherFocusReason);
    }
    return pOld;
}

CWnd* CWnd::GetFocus() {
    QWidget* w = QApplication::focusWidget();
    return w ? FromHandlePermanent(w) : nullptr;
}

void CWnd::Invalidate(BOOL) {
    if (m_hWnd != nullptr) {
        m_hWnd->update();
    }
}

void CWnd::InvalidateRect(const CRect* lpRect, BOOL) {
    if (m_hWnd == nullptr) {
        return;
    }
    if (lpRect == nullptr) {
        m_hWnd->update();
    } else {
        m_hWnd->update(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height());
    }
}

void CWnd::GetClientRect(CRect* lpRect) const {
    *lpRect = m_hWnd ? CRect(0, 0, m_hWnd->width(), m_hWnd->height()) : CRect();
}

DWORD CWnd::GetStyle() const {
    return m_hWnd ? styleOf(m_hWnd) : 0;
}

DWORD CWnd::GetExStyle() const {
    return m_hWnd ? m_hWnd->property(PROP_EXSTYLE).toUInt() : 0;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    DWORD dwOld = m_hWnd->property(PROP_STYLE).toUInt();
    DWORD dwNew = (dwOld & ~dwRemove) | dwAdd;
    if (dwNew == dwOld) {
        return FALSE;
    }
    setStyleOf(m_hWnd, dwNew);
    return TRUE;
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    if ((nFlags & SWP_NOMOVE) == 0) {
        m_hWnd->move(x, y);
    }
    if ((nFlags & SWP_NOSIZE) == 0) {
        m_hWnd->resize(cx, cy);
    }
    return TRUE;
}

BOOL CWnd::IsIconic() const {
    return m_hWnd != nullptr && m_hWnd->isMinimized();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    // The toolkit keeps one icon per window, with an image for each size.
    QVariant prop = m_hWnd->property(bBigIcon ? "vtBigIcon" : "vtSmallIcon");
    auto hOld = reinterpret_cast<HICON>(prop.value<quintptr>());
    m_hWnd->setProperty(bBigIcon ? "vtBigIcon" : "vtSmallIcon",
                        QVariant::fromValue(reinterpret_cast<quintptr>(hIcon)));
    if (hIcon != nullptr) {
        m_hWnd->setWindowIcon(hIcon->icon);
    }
    return hOld;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    for (QWidget* w : m_hWnd->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->property(PROP_ID).isValid() || w->property(PROP_ID).toInt() != nID) {
            continue;
        }
        if (CWnd* p = FromHandlePermanent(w)) {
            return p;
        }
        for (auto& pTemp : m_tempChildren) {
            if (pTemp->m_hWnd == w) {
                return pTemp.get();
            }
        }
        auto pTemp = std::make_unique<CWnd>();
        pTemp->m_hWnd = w; // a plain wrapper: no table, does not own the widget
        m_tempChildren.push_back(std::move(pTemp));
        return m_tempChildren.back().get();
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    return m_hWnd != nullptr && m_hWnd->property(PROP_ID).isValid()
               ? m_hWnd->property(PROP_ID).toInt()
               : 0;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
    if (m_hWnd == nullptr || m_pHook == nullptr) {
        return 0;
    }
    for (auto& [id, pTimer] : m_pHook->m_timers) {
        if (id == nIDEvent) {
            pTimer->start(int(nElapse));
            return nIDEvent;
        }
    }
    auto* pTimer = new QTimer(m_hWnd);
    QObject::connect(pTimer, &QTimer::timeout, pTimer,
                     [this, nIDEvent]() { SendMessage(WM_TIMER, nIDEvent); });
    pTimer->start(int(nElapse));
    m_pHook->m_timers.emplace_back(nIDEvent, pTimer);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    if (m_pHook == nullptr) {
        return FALSE;
    }
    auto& timers = m_pHook->m_timers;
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->first == nIDEvent) {
            delete it->second;
            timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    if (m_hWnd == nullptr || (GetStyle() & WS_SYSMENU) == 0) {
        return nullptr;
    }
    if (bRevert || m_pSysMenu == nullptr) {
        m_pSysMenu = std::make_unique<CMenu>();
        m_pSysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
        if (bRevert) {
            return nullptr;
        }
    }
    return m_pSysMenu.get();
}

// ---- controls ---------------------------------------------------------------------------

namespace {
// Runs f with the combo box's change notification muted: programmatic changes do not
// notify, as only the user's choice is a selection change.
template <class F> auto quietly(QComboBox* c, F f) {
    c->setProperty("vtQuiet", true);
    auto r = f();
    c->setProperty("vtQuiet", false);
    return r;
}
} // namespace

int CComboBox::AddString(const char* lpszString) {
    auto* c = dynamic_cast<QComboBox*>(m_hWnd);
    if (c == nullptr) {
        return CB_ERR;
    }
    return quietly(c, [&]() {
        int nOld = c->currentIndex();
        c->addItem(toQ(lpszString));
        if (nOld < 0) {
            c->setCurrentIndex(-1); // adding does not select
        }
        return c->count() - 1;
    });
}

int CComboBox::SetCurSel(int nSelect) {
    auto* c = dynamic_cast<QComboBox*>(m_hWnd);
    if (c == nullptr || nSelect >= c->count() || nSelect < -1) {
        if (c != nullptr) {
            quietly(c, [&]() {
                c->setCurrentIndex(-1);
                return 0;
            });
        }
        return CB_ERR;
    }
    return quietly(c, [&]() {
        c->setCurrentIndex(nSelect);
        return nSelect < 0 ? CB_ERR : nSelect;
    });
}

int CComboBox::GetCurSel() const {
    auto* c = dynamic_cast<QComboBox*>(m_hWnd);
    return c ? c->currentIndex() : CB_ERR;
}

int CComboBox::GetCount() const {
    auto* c = dynamic_cast<QComboBox*>(m_hWnd);
    return c ? c->count() : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, std::string& rString) const {
    auto* c = dynamic_cast<QComboBox*>(m_hWnd);
    rString = c && nIndex >= 0 && nIndex < c->count() ? fromQ(c->itemText(nIndex)) : "";
}

void CEdit::SetSel(int nStartChar, int nEndChar) {
    auto* e = dynamic_cast<QLineEdit*>(m_hWnd);
    if (e == nullptr) {
        return;
    }
    int nLen = int(e->text().size());
    int nEnd = nEndChar < 0 || nEndChar > nLen ? nLen : nEndChar;
    int nStart = nStartChar < 0 ? nEnd : std::min(nStartChar, nLen);
    e->setSelection(nStart, nEnd - nStart);
}

void CEdit::ScrollCaret() {
    if (auto* e = dynamic_cast<QLineEdit*>(m_hWnd)) {
        // The edit keeps its caret in view whenever it lays out; a repaint is all it takes,
        // and it leaves the selection as it is (moving the cursor would drop it).
        e->update();
    }
}

// ---- static control ---------------------------------------------------------------------

void StaticWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DWORD dwStyle = styleOf(this);
    DWORD dwType = dwStyle & SS_TYPEMASK;
    if (dwType == SS_BITMAP || dwType == SS_ICON) {
        p.drawPixmap(0, 0, m_image);
        return;
    }
    int flags = Qt::AlignTop | Qt::TextWordWrap;
    flags |= dwType == SS_CENTER  ? Qt::AlignHCenter
             : dwType == SS_RIGHT ? Qt::AlignRight
                                  : Qt::AlignLeft;
    if ((dwStyle & SS_NOPREFIX) == 0) {
        flags |= Qt::TextShowMnemonic;
    }
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), flags, m_text);
}

void StaticWidget::mousePressEvent(QMouseEvent* e) {
    if (styleOf(this) & SS_NOTIFY) {
        e->accept(); // a notifying static takes the click itself
    } else {
        e->ignore();
    }
}
