#include "InjectedClock.h"

#include "platform/base/TickCount.h"

#include <atomic>

namespace testsupport {

namespace {
std::atomic<DWORD> g_dwNow{0};
} // namespace

InjectedClock::InjectedClock() {
    g_dwNow = 0;
    SetTickCountSource([] { return g_dwNow.load(); });
}

InjectedClock::~InjectedClock() {
    SetTickCountSource(nullptr);
}

void InjectedClock::Set(DWORD dwNow) {
    g_dwNow = dwNow;
}

} // namespace testsupport
