#pragma once
#include "platform/base/Types.h"

// Milliseconds since an arbitrary point, from a monotonic clock, truncated to 32 bits: the
// value wraps every 49.7 days, so callers subtract in unsigned arithmetic.
DWORD GetTickCount();

// Replaces the clock behind GetTickCount for tests; nullptr restores the real one.
// Not thread-safe: set it before the code under test runs.
using TickSource = DWORD (*)();
void SetTickCountSource(TickSource source);
