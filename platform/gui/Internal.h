#pragma once
// Private to platform/gui: the toolkit side of the layer. Nothing outside this folder
// includes it.
#include "platform/gui/Dc.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Resources.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <optional>

struct IconData {
    QIcon icon;
};

struct BitmapData {
    QPixmap pixmap;
};

struct PainterData {
    std::optional<QPainter> painter; // set for a window's paint context
    CFont* pFont = nullptr;
    CBitmap* pBitmap = nullptr; // memory contexts
    COLORREF crText = RGB(0, 0, 0);
    COLORREF crBack = RGB(255, 255, 255);
    int nBkMode = OPAQUE;
};

namespace gui_detail {

// Widget properties that carry a template item's data.
inline constexpr const char* PROP_ID = "vtCtrlId";
inline constexpr const char* PROP_STYLE = "vtStyle";

inline QString toQ(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
inline QString toQ(const char* psz) {
    return QString::fromUtf8(psz ? psz : "");
}
inline std::string fromQ(const QString& s) {
    return s.toUtf8().toStdString();
}
inline QColor toColor(COLORREF cr) {
    return QColor(GetRValue(cr), GetGValue(cr), GetBValue(cr));
}

DWORD styleOf(const QWidget* w);
void setStyleOf(QWidget* w, DWORD dwStyle);

// Shows pszText (a generic failure text when it is null or empty) in the layer's message box
// with a stop icon. Throws nothing: a report that fails is dropped.
void reportException(const char* pszText);

// Runs f; an exception that leaves it is reported in the layer's message box and fallback
// is returned instead. Every call from the toolkit into program code goes through here.
template <class F, class R> R guarded(F&& f, R fallback) {
    try {
        return f();
    } catch (const std::exception& e) {
        reportException(e.what());
    } catch (const std::string& s) {
        reportException(s.c_str());
    } catch (const char* psz) {
        reportException(psz);
    } catch (...) {
        reportException(nullptr);
    }
    return fallback;
}

// Erase (WM_ERASEBKGND) and paint (WM_PAINT) through the window's table, if it has handlers.
// Returns true when a WM_PAINT handler painted, so the widget's own painting is skipped.
bool routePaint(CWnd* pWnd, QWidget* w);

// The file of the first image with this id and kind in the registered tables, or nullptr.
const char* findImagePath(UINT nID, ImageKind kind);

// Depth of paints in progress; message boxes wait for it to be 0.
int paintDepth();

// Installs, once, the application's filter that offers each key-down in a dialog window to
// its CDialog's PreTranslateMessage first (DialogKeys.cpp).
void installKeyFilter();

} // namespace gui_detail

// The window of a CDialog.
class DialogWidget : public QDialog {
public:
    DialogWidget(CDialog* pOwner, QWidget* pParent, Qt::WindowFlags flags);
    CDialog* m_pOwner;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

// A static control: text (with its alignment and prefix rules), a bitmap or an icon.
class StaticWidget : public QWidget {
public:
    explicit StaticWidget(QWidget* pParent) : QWidget(pParent) {}
    QString m_text;
    QPixmap m_image;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
};

// A drop-down list that tells its dialog of the user's choices only (CBN_SELCHANGE from its
// control id). A choice is a selection change even when it picks the current item again: the
// toolkit's activation (a click or Enter in the open list, a key or the wheel on the closed
// box) notifies too. A change of index notifies at once; the activation that follows it in the
// same event then does not. The program's own changes go through Quietly and notify nothing.
class ComboWidget : public QComboBox {
public:
    ComboWidget(DialogWidget* pDialog, int nID);

    // Runs f with the notice muted and returns what it returns.
    template <class F> auto Quietly(F f) {
        m_fQuiet = true;
        auto r = f();
        m_fQuiet = false;
        return r;
    }

private:
    void OnIndexChanged();
    void OnActivated();
    void Notify();

    QPointer<DialogWidget> m_pDialog;
    int m_nID;
    bool m_fQuiet = false;    // the program is changing the box
    bool m_fNotified = false; // this event's index change has notified
};

// Routes a bound widget's events to its CWnd's table.
class WndHook : public QObject {
public:
    WndHook(CWnd* pWnd, QWidget* w);
    ~WndHook() override;
    CWnd* m_pWnd;
    QPointer<QWidget> m_pWidget;
    QWidget* m_pRawWidget; // the key of the window's entry in the map of bound windows
    std::vector<std::pair<UINT_PTR, QTimer*>> m_timers;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};
