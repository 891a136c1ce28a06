/*
 * Drives the program's clock from one process-wide atomic nanosecond count, hooked in by the
 * constructor and unhooked by the destructor.
 */
#include "InjectedClock.h"

#include "platform/base/TickCount.h"

#include <atomic>

namespace testsupport {

namespace {
std::atomic<std::int64_t> g_nsNow{0};
} // namespace

InjectedClock::InjectedClock() {
    g_nsNow = 0;
    SetClockSource([] { return g_nsNow.load(); });
}

InjectedClock::~InjectedClock() {
    SetClockSource(nullptr);
}

void InjectedClock::Set(DWORD dwNow) {
    // Widened before multiplying, so large tick counts do not overflow 32 bits.
    g_nsNow = static_cast<std::int64_t>(dwNow) * 1000000;
}

void InjectedClock::Advance(std::chrono::nanoseconds d) {
    g_nsNow += d.count();
}

std::int64_t InjectedClock::Now() const {
    return g_nsNow.load();
}

} // namespace testsupport
