#pragma once
#include "platform/base/Types.h"

#include <cstdint>

// The program's one clock: nanoseconds since an arbitrary point, from a monotonic clock. Every
// time the engine and the window read comes from here, so that a test can drive them all.
std::int64_t SteadyNanoseconds();

// The same clock in milliseconds, truncated to 32 bits: the value wraps every 49.7 days, so
// callers subtract in unsigned arithmetic.
DWORD GetTickCount();

// The tick count of a SteadyNanoseconds() reading.
inline DWORD TickOf(std::int64_t ns) {
    return static_cast<DWORD>(static_cast<std::uint64_t>(ns / 1000000));
}

// Replaces the clock behind SteadyNanoseconds and GetTickCount for tests; nullptr restores the
// real one. Not thread-safe: set it before the code under test runs.
using ClockSource = std::int64_t (*)();
void SetClockSource(ClockSource source);
