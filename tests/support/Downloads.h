#pragma once
// Waits on a downloader under test, each with a deadline.
#include "Deadline.h"
#include "engine/Downloader.h"

#include <memory>

namespace testsupport {

// Waits until the downloader has counted exactly `expected` bytes; false after the deadline.
inline bool WaitForCount(const CDownloader& d, DWORD expected,
                         std::chrono::milliseconds timeout = 30s) {
    return WaitFor([&] { return d.m_dwReceived.load() == expected; }, timeout);
}

// Deletes the downloader on a thread of its own; true when the deletion, which stops and joins
// every worker, returned within timeout. A deletion that hangs fails the check, and the
// downloader is left to its thread.
inline bool DeletesPromptly(std::unique_ptr<CDownloader> d,
                            std::chrono::milliseconds timeout = 5s) {
    auto owned = std::make_shared<std::unique_ptr<CDownloader>>(std::move(d));
    return ReturnsWithin([owned] { owned->reset(); }, timeout);
}

} // namespace testsupport
