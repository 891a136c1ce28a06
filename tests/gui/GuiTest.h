#pragma once
// Helpers of the window tests: a message box recorder, a closer for modal windows and menus
// with a deadline, and ink measurement on grabbed images.
#include "platform/gui/MessageBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

// Replaces the layer's message box for its lifetime: records each call and answers IDOK at
// once, after running onBox (if set) as if the box were open.
class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        m_previous = SetMessageBoxFunc([this](const MessageBoxCall& call) {
            m_calls.push_back(call);
            if (onBox)
                onBox(call);
            return int(IDOK);
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxFunc(m_previous); }
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const MessageBoxCall& c : m_calls)
            texts.push_back(c.strText);
        return texts;
    }

    std::vector<MessageBoxCall> m_calls;
    std::function<void(const MessageBoxCall&)> onBox;

private:
    MessageBoxFunc m_previous;
};

// While it exists, closes every modal window (other than `keep`) and every popup menu that
// opens, polling every 10 ms. A modal window is closed once `ready` holds or the deadline
// has passed; a menu runs the entry named `menuChoice`, or closes. Notes what it saw.
class ModalCloser {
public:
    explicit ModalCloser(int nDeadlineMs = 5000, QWidget* keep = nullptr)
        : m_nDeadlineMs(nDeadlineMs), m_keep(keep) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this]() { Poll(); });
        m_timer.start(10);
    }

    std::function<bool()> ready;
    std::string menuChoice;
    std::vector<std::string> titles;      // modal windows closed, in order
    std::vector<std::string> boxTexts;    // the texts of the message boxes among them
    std::vector<QMessageBox::Icon> icons; // and their icons
    std::vector<std::string> menuEntries; // entries of the last menu ("-" for a separator)
    bool deadlinePassed = false;

private:
    void Poll() {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            menuEntries.clear();
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                std::string text = a->isSeparator() ? "-" : a->text().toStdString();
                menuEntries.push_back(text);
                if (!a->isSeparator() && text == menuChoice)
                    chosen = a;
            }
            if (chosen != nullptr) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_keep)
            return;
        if (ready && !ready() && m_clock.elapsed() < m_nDeadlineMs)
            return;
        deadlinePassed = deadlinePassed || m_clock.elapsed() >= m_nDeadlineMs;
        titles.push_back(modal->windowTitle().toStdString());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxTexts.push_back(box->text().toStdString());
            icons.push_back(box->icon());
        }
        modal->close();
    }

    int m_nDeadlineMs;
    QPointer<QWidget> m_keep;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// Counts the events of one type that reach an object (after the application's filters),
// calling onEvent (if set) at each.
class EventWatch : public QObject {
public:
    EventWatch(QObject* watched, QEvent::Type type, std::function<void()> onEvent = {})
        : m_type(type), m_onEvent(std::move(onEvent)) {
        watched->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) {
            ++count;
            if (m_onEvent)
                m_onEvent();
        }
        return false;
    }
    int count = 0;

private:
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

// How a person picks an item in a drop-down list's open list.
enum class ListGesture { Click, Enter };

// Opens the box's list, as a click on the box does, and picks item nItem in it with the
// gesture. False if the list did not open or close within the deadline.
inline bool PickInOpenList(QComboBox* box, int nItem, ListGesture gesture) {
    constexpr int DEADLINE_MS = 2000;
    box->showPopup();
    QAbstractItemView* view = box->view();
    if (!QTest::qWaitFor([view] { return view->isVisible(); }, DEADLINE_MS))
        return false;
    const QModelIndex index = view->model()->index(nItem, box->modelColumn(), view->rootIndex());
    if (gesture == ListGesture::Enter) {
        view->setCurrentIndex(index);
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        // The list ignores a release that comes within a double-click time of its opening.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        const QPoint at = view->visualRect(index).center();
        QTest::mouseMove(view->viewport(), at);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }
    return QTest::qWaitFor([view] { return !view->isVisible(); }, DEADLINE_MS);
}

// The columns and rows of an image that hold a pixel other than the background colour.
struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1; // inclusive; -1: no ink
    long pixels = 0;
    bool Empty() const { return pixels == 0; }
    int Width() const { return Empty() ? 0 : right - left + 1; }
    int Height() const { return Empty() ? 0 : bottom - top + 1; }
};

inline Ink FindInk(const QImage& image, QRgb background) {
    Ink ink;
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if ((img.pixel(x, y) & 0xFFFFFF) == (background & 0xFFFFFF))
                continue;
            ++ink.pixels;
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = ink.top < 0 ? y : std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}
