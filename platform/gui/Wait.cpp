#include "platform/gui/Wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

namespace {

constexpr int POLL_MS = 10; // how often the waiting loop looks whether the work has returned

// Drops the input that a person gives any window while it is installed on the application.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject*, QEvent* pEvent) override {
        if (!pEvent->spontaneous())
            return false; // the program's own events pass
        switch (pEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            pEvent->ignore(); // a close box pressed meanwhile leaves the window open
            return true;
        default:
            return false;
        }
    }
};

} // namespace

void RunWhileWaiting(const std::function<void()>& work, std::chrono::milliseconds limit,
                     const std::function<void()>& cancel) {
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);

    QEventLoop loop;
    std::atomic<bool> fDone{false};
    std::exception_ptr error;
    std::thread helper([&]() {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        fDone = true;
    });
    // The loop looks for the end every few milliseconds: the helper touches nothing of the
    // toolkit, so that the flag and the join are all the threads share.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (fDone)
            loop.quit();
    });
    poll.start(POLL_MS);

    bool fCancelled = false;
    auto cancelOnce = [&]() {
        if (!fCancelled && cancel) {
            fCancelled = true;
            cancel();
        }
    };
    QTimer limitTimer;
    if (limit.count() > 0) {
        limitTimer.setSingleShot(true);
        limitTimer.setTimerType(Qt::PreciseTimer); // a limit must not fire early
        QObject::connect(&limitTimer, &QTimer::timeout, [&]() {
            // Work that returned after the last poll, before the limit, has not overrun it.
            if (fDone)
                loop.quit();
            else
                cancelOnce();
        });
        limitTimer.start(limit);
    }
    if (!fDone)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!fDone)
        cancelOnce(); // the loop ended early: the application is quitting
    helper.join();
    poll.stop();
    limitTimer.stop();
    // Input that the window system queued while the loop excluded it is dropped now, rather
    // than delivered to a window that has moved on.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&blocker);
    if (error)
        std::rethrow_exception(error);
}
