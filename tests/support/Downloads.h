#pragma once
// Waits on a downloader under test, each with a deadline, and the checks that end a test of a
// misbehaving server.
#include "Deadline.h"
#include "LoopbackServer.h"
#include "engine/DownloadSegment.h"
#include "engine/Downloader.h"

#include <gtest/gtest.h>
#include <memory>

namespace testsupport {

// Waits until the downloader has counted exactly `expected` bytes; false after the deadline.
inline bool WaitForCount(const CDownloader& d, DWORD expected,
                         std::chrono::milliseconds timeout = 30s) {
    return WaitFor([&] { return d.Received() == expected; }, timeout);
}

// Deletes the downloader on a thread of its own; true when the deletion, which stops and joins
// every worker, returned within timeout. A deletion that hangs fails the check, and the
// downloader is left to its thread.
inline bool DeletesPromptly(std::unique_ptr<CDownloader> d,
                            std::chrono::milliseconds timeout = 5s) {
    auto owned = std::make_shared<std::unique_ptr<CDownloader>>(std::move(d));
    return ReturnsWithin([owned] { owned->reset(); }, timeout);
}

// Waits until every planned segment's worker has ended (completed, short or failed), after
// which the count no longer changes; false after the deadline.
inline bool WaitForWorkersEnded(const CDownloader& d, std::chrono::milliseconds timeout = 10s) {
    return WaitFor([&] { return d.Snapshot().AllEnded(); }, timeout);
}

// How a test of a misbehaving server ends.
enum class HostileOutcome {
    THROWS,         // Start throws "Internet error" (the window shows "Connection refused")
    UNKNOWN,        // Start finds no size ("No Content-Length ...")
    SEGMENT_THROWS, // Start throws the failure of a segment's connection (FTP: a log-on refused)
    COMPLETES,      // the count reaches the size exactly
    SHORT,          // the count stays below the size until Stop
};

// The check that ends each row of a table of misbehaving servers. Start did `seen` (COMPLETES
// standing for a start that returned `size`); the row expects `expected`. A test expected to
// start must have started with the size `total`, then its count reaches total, or (SHORT) every
// worker ends with the count below it. Whatever happened, the count never passed what was
// started, deleting the downloader returns at once, and this process's resident memory grew by
// less than 128 MiB since rssKiBBefore (ResidentKiB()).
inline void ExpectOutcome(std::unique_ptr<CDownloader> d, HostileOutcome expected,
                          HostileOutcome seen, DWORD size, DWORD total, long rssKiBBefore) {
    if (expected == HostileOutcome::COMPLETES) {
        ASSERT_EQ(size, total);
        EXPECT_TRUE(WaitForCount(*d, total, 10s)) << d->Received();
    } else if (expected == HostileOutcome::SHORT) {
        ASSERT_EQ(size, total);
        EXPECT_TRUE(WaitForWorkersEnded(*d)) << "a worker still runs";
        EXPECT_LT(d->Received(), total);
    } else {
        EXPECT_EQ(seen, expected);
    }
    EXPECT_LE(d->Received(), seen == HostileOutcome::COMPLETES ? total : 0u);
    EXPECT_TRUE(DeletesPromptly(std::move(d), 1s));
    // Endless input on loopback comes at gigabytes a second: had it piled up, it would be far
    // past this bound, which leaves room for the thread checker's own growth.
    EXPECT_LT(ResidentKiB() - rssKiBBefore, 128 * 1024);
}

} // namespace testsupport
