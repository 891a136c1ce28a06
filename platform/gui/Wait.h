#pragma once
// Long work that the window waits for: it runs on a helper thread while the UI thread keeps
// painting and takes no user input.
#include <chrono>
#include <functional>

// Runs work on a helper thread and waits for it in an event loop that takes no user input:
// windows go on painting and timers tick, while every click, key, wheel turn and close request
// that reaches a window meanwhile is dropped (not delivered later). Returns when work has
// returned; what work throws is thrown here. When limit (> 0) passes before work returns, or
// the application is asked to quit meanwhile, cancel (if set) runs once on this thread, and
// work must then return promptly. Work that has returned when the limit passes is not
// cancelled, however shortly before. work must not touch the toolkit. UI thread only; the caller
// shows the wait cursor.
void RunWhileWaiting(const std::function<void()>& work,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(0),
                     const std::function<void()>& cancel = {});
