#pragma once
// Deadlines for tests: every wait ends, so that a hang fails its test instead of stalling the
// whole run.
#include <chrono>
#include <functional>

namespace testsupport {

using namespace std::chrono_literals;

// Polls pred every few milliseconds until it holds or timeout passes; returns its last value.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Runs f on a thread of its own; true when f returned (or threw) within timeout, after which
// the thread has been joined. When f hangs, the thread is detached and left running to the end
// of the process, and the check fails at once: a std::async future cannot bound a hang, as its
// destructor waits for the task. What f touches must then outlive the test (or f must own it).
bool ReturnsWithin(std::function<void()> f, std::chrono::milliseconds timeout = 5s);

} // namespace testsupport
