/*
 * Bounds waits by the steady clock: one function polls on the caller's thread, the other leaves
 * the work to a second thread and waits on a promise.
 */
#include "Deadline.h"

#include <future>
#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // A last look at pred counts a condition that came true during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

bool ReturnsWithin(std::function<void()> f, std::chrono::milliseconds timeout) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    // The promise moves into the closure, so a detached runner holds no reference to this frame.
    std::thread runner([f = std::move(f), returned = std::move(returned)]() mutable {
        try {
            f();
        } catch (...) {
        }
        returned.set_value();
    });
    if (done.wait_for(timeout) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

} // namespace testsupport
