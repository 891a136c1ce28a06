// The controls: drop-down list, edit and static.
#include "platform/gui/Internal.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>

using namespace gui_detail;

ComboWidget::ComboWidget(DialogWidget* pDialog, int nID)
    : QComboBox(pDialog), m_pDialog(pDialog), m_nID(nID) {
    setEditable(false);
    QObject::connect(
        this, &QComboBox::currentIndexChanged, this, [this]() { OnIndexChanged(); });
    QObject::connect(this, &QComboBox::activated, this, [this]() { OnActivated(); });
}

void ComboWidget::OnIndexChanged() {
    if (m_fQuiet)
        return;
    // Until the current event is done: an activation within it has been notified already.
    m_fNotified = true;
    QTimer::singleShot(0, this, [this]() { m_fNotified = false; });
    Notify();
}

void ComboWidget::OnActivated() {
    if (!m_fNotified)
        Notify();
    m_fNotified = false;
}

void ComboWidget::Notify() {
    if (m_pDialog)
        m_pDialog->m_pOwner->SendMessage(WM_COMMAND, MAKEWPARAM(UINT(m_nID), CBN_SELCHANGE));
}

// The program's changes to the box notify nothing: only the user's choice is a selection change.
int CComboBox::AddString(const char* lpszString) {
    auto* c = dynamic_cast<ComboWidget*>(m_hWnd);
    if (c == nullptr)
        return CB_ERR;
    return c->Quietly([&]() {
        int nOld = c->currentIndex();
        c->addItem(toQ(lpszString));
        if (nOld < 0)
            c->setCurrentIndex(-1); // adding does not select
        return c->count() - 1;
    });
}

int CComboBox::SetCurSel(int nSelect) {
    auto* c = dynamic_cast<ComboWidget*>(m_hWnd);
    if (c == nullptr || nSelect >= c->count() || nSelect < -1) {
        if (c != nullptr) {
            c->Quietly([&]() {
                c->setCurrentIndex(-1);
                return 0;
            });
        }
        return CB_ERR;
    }
    return c->Quietly([&]() {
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
    if (e == nullptr)
        return;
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
    if ((dwStyle & SS_NOPREFIX) == 0)
        flags |= Qt::TextShowMnemonic;
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), flags, m_text);
}

void StaticWidget::mousePressEvent(QMouseEvent* e) {
    if (styleOf(this) & SS_NOTIFY)
        e->accept(); // a notifying static takes the click itself
    else
        e->ignore();
}
