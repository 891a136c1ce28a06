#pragma once
// A clock the test moves by hand, behind GetTickCount.
#include "platform/base/Types.h"

namespace testsupport {

// While it exists, GetTickCount returns the value last given to Set (0 at first) instead of
// the real clock's. One at a time; set it before the code under test runs, on its thread.
class InjectedClock {
public:
    InjectedClock();
    ~InjectedClock();
    InjectedClock(const InjectedClock&) = delete;
    InjectedClock& operator=(const InjectedClock&) = delete;

    // GetTickCount returns dwNow from now on (the tick count wraps modulo 2^32 as the real one).
    void Set(DWORD dwNow);
};

} // namespace testsupport
