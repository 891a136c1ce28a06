// CWnd: binding to a widget, the message hook, dispatch, text and state, timers and the
// window menu; and the layer's helpers for styles and painting.
#include "platform/gui/App.h"
#include "platform/gui/Internal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <unordered_map>

using namespace gui_detail;

namespace {

// Holds the objects bound through Attach. The plain wrappers that GetDlgItem makes are not
// entered, so FromHandlePermanent does not find them.
std::unordered_map<const QWidget*, CWnd*>& permanentMap() {
    static std::unordered_map<const QWidget*, CWnd*> map;
    return map;
}

// Number of routePaint calls now running; a paint that starts inside another raises it to 2.
int g_nPaintDepth = 0;

} // namespace

// ---- layer helpers ----------------------------------------------------------------------

DWORD gui_detail::styleOf(const QWidget* w) {
    // Visibility and the disabled state come from the widget itself, not from the stored bits. A
    // stored 0x50000000 (WS_CHILD and WS_VISIBLE) on a hidden widget therefore gives 0x40000000.
    DWORD dw = w->property(PROP_STYLE).toUInt() & ~(WS_VISIBLE | WS_DISABLED);
    if (!w->isHidden())
        dw |= WS_VISIBLE;
    // This attribute marks a widget that was disabled itself; one that is inactive just because
    // its parent is disabled does not get the bit.
    if (w->testAttribute(Qt::WA_ForceDisabled))
        dw |= WS_DISABLED;
    return dw;
}

void gui_detail::setStyleOf(QWidget* w, DWORD dwStyle) {
    w->setProperty(PROP_STYLE, QVariant::fromValue<uint>(dwStyle));
    if (dynamic_cast<StaticWidget*>(w) != nullptr) {
        // A static without SS_NOTIFY lets clicks through to the window below it.
        w->setAttribute(Qt::WA_TransparentForMouseEvents, (dwStyle & SS_NOTIFY) == 0);
    }
}

int gui_detail::paintDepth() {
    return g_nPaintDepth;
}

// Returns true when the window has a WM_PAINT entry, which makes the event filter swallow the
// toolkit's paint event. With an erase handler alone the result is false, so the widget still
// draws itself over the erased background.
bool gui_detail::routePaint(CWnd* pWnd, QWidget* w) {
    bool fErase = pWnd->FindMessageEntry(WM_ERASEBKGND) != nullptr;
    bool fPaint = pWnd->FindMessageEntry(WM_PAINT) != nullptr;
    if (!fErase && !fPaint)
        return false;
    ++g_nPaintDepth;
    // The block ends the painter before WM_PAINT is sent: the toolkit allows one active painter on
    // a widget, and the paint handler may need its own.
    if (fErase) {
        CDC dc;
        dc.m_pData->painter.emplace(w);
        pWnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc));
    }
    if (fPaint)
        pWnd->SendMessage(WM_PAINT);
    // Reached even when a handler throws, because SendMessage reports the exception and returns 0.
    --g_nPaintDepth;
    return fPaint;
}

// ---- CMenu ------------------------------------------------------------------------------

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
    m_items.push_back({nFlags, nIDNewItem, lpszNewItem ? lpszNewItem : ""});
    return TRUE;
}

// ---- WndHook ----------------------------------------------------------------------------

WndHook::WndHook(CWnd* pWnd, QWidget* w) : m_pWnd(pWnd), m_pWidget(w), m_pRawWidget(w) {
    w->installEventFilter(this);
    // Runs while the widget is being destroyed, so the raw pointer serves merely as the map key.
    // The timers are children of the widget and are deleted with it; clearing the list drops the
    // pointers without a second delete.
    connect(w, &QObject::destroyed, this, [this]() {
        // The widget went with its parent window: forget it.
        permanentMap().erase(m_pRawWidget);
        m_timers.clear();
        m_pWnd->m_tempChildren.clear();
        if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == m_pWnd)
            pApp->m_pMainWnd = nullptr;
        m_pWnd->m_hWnd = nullptr;
    });
}

WndHook::~WndHook() {
    // Timers are deleted here when the widget outlives the hook, because their callbacks hold the
    // CWnd pointer. If the widget is already gone, it took them along.
    if (m_pWidget) {
        m_pWidget->removeEventFilter(this);
        for (auto& [id, pTimer] : m_timers)
            delete pTimer;
    }
}

bool WndHook::eventFilter(QObject* o, QEvent* e) {
    if (o != m_pWidget)
        return false;
    switch (e->type()) {
    case QEvent::Paint:
        return routePaint(m_pWnd, m_pWidget);
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && m_pWnd->FindMessageEntry(WM_LBUTTONDOWN)) {
            QPoint pt = me->position().toPoint();
            // Coordinates are packed as signed 16-bit halves: x = -1 is stored as 0xFFFF and
            // GET_X_LPARAM turns it back into -1.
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
    // Both values are copied first because Detach resets them. Detaching before the delete also
    // removes the hook, so the widget's destruction does not call back into this object.
    QWidget* w = m_hWnd;
    bool fOwns = m_fOwnsWindow;
    Detach();
    if (w != nullptr && fOwns)
        delete w;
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

// Unbinds without destroying the widget. Also ends the window's timers, through the hook, and
// invalidates the pointers GetDlgItem gave out for unbound controls.
void CWnd::Detach() {
    if (m_hWnd != nullptr) {
        auto it = permanentMap().find(m_hWnd);
        // A GetDlgItem wrapper can share its widget with an object bound later by SubclassDlgItem;
        // destroying the wrapper must leave that object's entry in place.
        if (it != permanentMap().end() && it->second == this)
            permanentMap().erase(it);
    }
    m_pHook.reset();
    m_tempChildren.clear();
    m_hWnd = nullptr;
    m_fOwnsWindow = false;
}

void CWnd::DestroyWindow() {
    QWidget* w = m_hWnd;
    if (w == nullptr)
        return;
    // Done by hand because Detach removes the hook that would otherwise clear the main window
    // pointer when the widget is destroyed.
    if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == this)
        pApp->m_pMainWnd = nullptr;
    Detach();
    delete w;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return guarded([&]() { return WindowProc(message, wParam, lParam); }, LRESULT(0));
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr)
        return FALSE;
    // The lambda keeps the widget, not this object, and looks up the binding on delivery. If the
    // object has been detached or destroyed by then, the message is dropped instead of reaching a
    // dead pointer.
    QPointer<QWidget> w = m_hWnd;
    QMetaObject::invokeMethod(
        m_hWnd,
        [w, message, wParam, lParam]() {
            if (CWnd* p = w ? FromHandlePermanent(w) : nullptr)
                p->SendMessage(message, wParam, lParam);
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
    // A command is matched by id and notification code as well: wParam 0x00010005 means control 5
    // with code 1, CBN_SELCHANGE. Other messages are looked up with both set to 0.
    if (message == WM_COMMAND) {
        nID = LOWORD(wParam);
        nCode = HIWORD(wParam);
    }
    if (const MessageEntry* e = FindMessageEntry(message, nID, nCode))
        return e->pfnThunk(this, wParam, lParam);
    if (message == WM_COMMAND) {
        // Commands no window handles go to the application's table.
        if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->OnCmdMsg(nID, nCode))
            return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND)
        CWnd::OnSysCommand(static_cast<UINT>(wParam), lParam);
    return 0;
}

void CWnd::OnSysCommand(UINT nID, LPARAM) {
    // The low four bits are masked off before the comparison, so 0xF062 counts as SC_CLOSE too.
    if ((nID & 0xFFF0) == SC_CLOSE && m_hWnd != nullptr)
        m_hWnd->close();
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnLButtonDown(UINT, CPoint) {}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr || m_hWnd != nullptr)
        return FALSE;
    for (QWidget* w : pParent->m_hWnd->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A control that already has a bound object is skipped, so binding the same id twice
        // returns FALSE unless another direct child carries that id.
        if (w->property(PROP_ID).isValid() && w->property(PROP_ID).toInt() == int(nID) &&
            FromHandlePermanent(w) == nullptr) {
            // The handle is set before PreSubclassWindow so that an override can use the window;
            // Attach follows, so messages are not routed here until it returns. Attach also makes
            // this object the owner: destroying it deletes the control.
            m_hWnd = w;
            PreSubclassWindow();
            Attach(w, true);
            return TRUE;
        }
    }
    return FALSE;
}

void CWnd::SetWindowText(const char* lpszString) {
    if (m_hWnd == nullptr)
        return;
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
    if (m_hWnd == nullptr)
        return {};
    if (auto* b = dynamic_cast<QAbstractButton*>(m_hWnd))
        return fromQ(b->text());
    if (auto* e = dynamic_cast<QLineEdit*>(m_hWnd))
        return fromQ(e->text());
    if (auto* c = dynamic_cast<QComboBox*>(m_hWnd))
        return fromQ(c->currentText());
    if (auto* s = dynamic_cast<StaticWidget*>(m_hWnd))
        return fromQ(s->m_text);
    return fromQ(m_hWnd->windowTitle());
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_hWnd == nullptr)
        return FALSE;
    // Tests the window's own hidden flag, so a shown control in a hidden parent still counts as
    // previously visible. IsWindowVisible takes the parents into account.
    BOOL fWasVisible = m_hWnd->isHidden() ? FALSE : TRUE;
    m_hWnd->setVisible(nCmdShow != SW_HIDE);
    return fWasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_hWnd != nullptr && m_hWnd->isVisible();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (m_hWnd == nullptr)
        return FALSE;
    BOOL fWasDisabled = m_hWnd->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    m_hWnd->setEnabled(bEnable != FALSE);
    return fWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_hWnd != nullptr && !m_hWnd->testAttribute(Qt::WA_ForceDisabled);
}

CWnd* CWnd::SetFocus() {
    // The result is nullptr when nothing has the focus, and also when the focused widget has no
    // bound object.
    CWnd* pOld = GetFocus();
    if (m_hWnd != nullptr)
        m_hWnd->setFocus(Qt::OtherFocusReason);
    return pOld;
}

CWnd* CWnd::GetFocus() {
    QWidget* w = QApplication::focusWidget();
    return w ? FromHandlePermanent(w) : nullptr;
}

void CWnd::InvalidateRect(const CRect* lpRect, BOOL) {
    if (m_hWnd == nullptr)
        return;
    if (lpRect == nullptr)
        m_hWnd->update();
    else
        m_hWnd->update(lpRect->left, lpRect->top, lpRect->Width(), lpRect->Height());
}

void CWnd::GetClientRect(CRect* lpRect) const {
    *lpRect = m_hWnd ? CRect(0, 0, m_hWnd->width(), m_hWnd->height()) : CRect();
}

DWORD CWnd::GetStyle() const {
    return m_hWnd ? styleOf(m_hWnd) : 0;
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
    if (m_hWnd == nullptr)
        return FALSE;
    // Works on the stored bits: 0x50000100 with 0x0100 removed and 0x0001 added becomes
    // 0x50000001. Changing WS_VISIBLE or WS_DISABLED here neither shows nor enables anything, and
    // GetStyle masks those stored bits; use ShowWindow and EnableWindow.
    DWORD dwOld = m_hWnd->property(PROP_STYLE).toUInt();
    DWORD dwNew = (dwOld & ~dwRemove) | dwAdd;
    if (dwNew == dwOld)
        return FALSE;
    setStyleOf(m_hWnd, dwNew);
    return TRUE;
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    if (m_hWnd == nullptr)
        return FALSE;
    // Position and size are applied independently, each unless its flag is set. The window to
    // insert after and the other flags have no effect, so the stacking order stays as it is.
    if ((nFlags & SWP_NOMOVE) == 0)
        m_hWnd->move(x, y);
    if ((nFlags & SWP_NOSIZE) == 0)
        m_hWnd->resize(cx, cy);
    return TRUE;
}

BOOL CWnd::IsIconic() const {
    return m_hWnd != nullptr && m_hWnd->isMinimized();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_hWnd == nullptr)
        return nullptr;
    // The toolkit keeps one icon per window, with an image for each size.
    QVariant prop = m_hWnd->property(bBigIcon ? "vtBigIcon" : "vtSmallIcon");
    // The handle is kept as an integer property so that the caller gets back the same pointer it
    // set; an unset property reads as 0, which gives nullptr.
    auto hOld = reinterpret_cast<HICON>(prop.value<quintptr>());
    m_hWnd->setProperty(bBigIcon ? "vtBigIcon" : "vtSmallIcon",
                        QVariant::fromValue(reinterpret_cast<quintptr>(hIcon)));
    if (hIcon != nullptr)
        m_hWnd->setWindowIcon(hIcon->icon);
    return hOld;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    if (m_hWnd == nullptr)
        return nullptr;
    for (QWidget* w : m_hWnd->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->property(PROP_ID).isValid() || w->property(PROP_ID).toInt() != nID)
            continue;
        // A bound object is preferred, then a wrapper from an earlier call, so repeated calls
        // return the same pointer. The wrappers are held by unique_ptr, so growth of the vector
        // does not move them.
        if (CWnd* p = FromHandlePermanent(w))
            return p;
        for (auto& pTemp : m_tempChildren)
            if (pTemp->m_hWnd == w)
                return pTemp.get();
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
    if (m_hWnd == nullptr || m_pHook == nullptr)
        return 0;
    for (auto& [id, pTimer] : m_pHook->m_timers) {
        // An id in use keeps its timer and restarts with the new interval, so there is one timer
        // for an id.
        if (id == nIDEvent) {
            pTimer->start(int(nElapse));
            return nIDEvent;
        }
    }
    // A GetDlgItem wrapper has no hook and has already returned 0 above. Parenting the timer to
    // the widget ends it with the window.
    auto* pTimer = new QTimer(m_hWnd);
    QObject::connect(pTimer, &QTimer::timeout, pTimer,
                     [this, nIDEvent]() { SendMessage(WM_TIMER, nIDEvent); });
    pTimer->start(int(nElapse));
    m_pHook->m_timers.emplace_back(nIDEvent, pTimer);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    if (m_pHook == nullptr)
        return FALSE;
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
    if (m_hWnd == nullptr || (GetStyle() & WS_SYSMENU) == 0)
        return nullptr;
    // Reverting replaces the menu object, so pointers from earlier calls become invalid and the
    // program's entries are lost. The next call with bRevert FALSE returns the fresh menu with its
    // Close entry.
    if (bRevert || m_pSysMenu == nullptr) {
        m_pSysMenu = std::make_unique<CMenu>();
        m_pSysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
        if (bRevert)
            return nullptr;
    }
    return m_pSysMenu.get();
}
