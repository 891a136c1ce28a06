// Waiting for long work with a limit (RunWhileWaiting): work that returns before the limit is
// never cancelled, also when it returns after the wait last looked; work still running at the
// limit is cancelled once.
#include "platform/gui/Wait.h"

#include "Deadline.h"
#include "GuiTest.h"

#include <QEvent>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testsupport::WaitFor;

constexpr std::chrono::milliseconds LIMIT = 200ms;

// Runs atLimit on the UI thread at the moment the wait's limit passes, before the wait's own
// handler sees it: an application-wide filter meets the limit timer's event first.
class AtTheLimit : public QObject {
public:
    explicit AtTheLimit(std::function<void()> atLimit) : m_atLimit(std::move(atLimit)) {
        qApp->installEventFilter(this);
    }
    ~AtTheLimit() override { qApp->removeEventFilter(this); }
    bool m_fSeen = false;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        auto* pTimer = pEvent->type() == QEvent::Timer ? qobject_cast<QTimer*>(pObject) : nullptr;
        if (pTimer != nullptr && pTimer->isSingleShot() && pTimer->intervalAsDuration() == LIMIT &&
            !m_fSeen) {
            m_fSeen = true;
            m_atLimit();
        }
        return false;
    }

private:
    std::function<void()> m_atLimit;
};

// Sets its flag when the thread whose object it is ends, after all that thread did.
struct ThreadEndMark {
    std::atomic<bool>* pEnded;
    ~ThreadEndMark() { *pEnded = true; }
};

TEST(Wait, WorkThatReturnsRightBeforeTheLimitIsNotCancelled) {
    std::atomic<bool> fRelease{false}, fHelperEnded{false};
    // The work returns, and its thread ends, just as the limit passes: after every look the
    // wait took at it before, so that only the limit's own handler can see it.
    AtTheLimit atLimit([&]() {
        fRelease = true;
        EXPECT_TRUE(WaitFor([&]() { return fHelperEnded.load(); }, 5s));
    });
    int nCancels = 0;
    bool fReturned = false;
    RunWhileWaiting(
        [&]() {
            thread_local ThreadEndMark mark{&fHelperEnded};
            EXPECT_TRUE(WaitFor([&]() { return fRelease.load(); }, 5s));
            fReturned = true;
        },
        LIMIT, [&]() { ++nCancels; });
    EXPECT_TRUE(atLimit.m_fSeen);
    EXPECT_TRUE(fReturned);
    EXPECT_EQ(nCancels, 0);
}

TEST(Wait, WorkStillRunningAtTheLimitIsCancelledOnce) {
    std::atomic<bool> fCancelled{false};
    int nCancels = 0;
    RunWhileWaiting([&]() { EXPECT_TRUE(WaitFor([&]() { return fCancelled.load(); }, 5s)); }, LIMIT,
                    [&]() {
                        ++nCancels;
                        fCancelled = true;
                    });
    EXPECT_EQ(nCancels, 1);
}

} // namespace
