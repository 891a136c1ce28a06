#pragma once
// A clock the test moves by hand, behind the program's one clock (SteadyNanoseconds and
// GetTickCount).
#include "platform/base/Types.h"

#include <chrono>
#include <cstdint>

namespace testsupport {

// While it exists, the program's clock reads the moment last set (0 at first) instead of the
// real clock's. One at a time; create it before the code under test runs. Any thread may move
// it.
class InjectedClock {
public:
    InjectedClock();
    ~InjectedClock();
    InjectedClock(const InjectedClock&) = delete;
    InjectedClock& operator=(const InjectedClock&) = delete;

    // GetTickCount returns dwNow from now on (the tick count wraps modulo 2^32 as the real
    // one), and SteadyNanoseconds dwNow milliseconds.
    void Set(DWORD dwNow);
    // Moves the clock on by d.
    void Advance(std::chrono::nanoseconds d);
    // The clock's reading, in nanoseconds.
    std::int64_t Now() const;
};

} // namespace testsupport
