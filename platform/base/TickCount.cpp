/*
 * Reads the monotonic clock or the source set in its place; GetTickCount converts that same
 * reading, so one replacement moves both clocks.
 */
#include "platform/base/TickCount.h"

#include <chrono>

namespace {
ClockSource g_source = nullptr;
}

std::int64_t SteadyNanoseconds() {
    if (g_source != nullptr)
        return g_source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

DWORD GetTickCount() {
    return TickOf(SteadyNanoseconds());
}

void SetClockSource(ClockSource source) {
    g_source = source;
}
