#include "engine/Progress.h"

#include "ProgressRows.h"

#include <gtest/gtest.h>

using testsupport::PROGRESS_ROWS;
using testsupport::ProgressRow;

namespace {

TEST(Progress, FormatsTheFiguresOfATick) {
    for (const ProgressRow& c : PROGRESS_ROWS) {
        SCOPED_TRACE(c.name);
        const ProgressFigures f = ComputeProgress(c.dwReceived, c.dwSize, c.dwElapsedMs);
        EXPECT_EQ(FormatThroughput(f.fThroughput), c.throughput);
        EXPECT_EQ(FormatElapsed(f.fSeconds), c.elapsed);
        EXPECT_EQ(FormatProgress(f.dReceivedMB, f.dTotalMB, f.fPercent), c.progress);
    }
}

// The CLI reads a finer clock: the same share and megabytes, the seconds and the rate as that
// clock gives them rather than in whole milliseconds.
TEST(Progress, AFinerClockGivesTheSameShareAndItsOwnTime) {
    for (const ProgressRow& c : PROGRESS_ROWS) {
        SCOPED_TRACE(c.name);
        const ProgressFigures f = ComputeProgressAt(c.dwReceived, c.dwSize, c.dwElapsedMs / 1000.0);
        EXPECT_EQ(FormatElapsed(f.fSeconds), c.elapsed);
        EXPECT_EQ(FormatProgress(f.dReceivedMB, f.dTotalMB, f.fPercent), c.progress);
    }
    // 5 MiB in 400.6 ms: the tick count's 400 ms would give 100.00Mbps.
    const ProgressFigures f = ComputeProgressAt(5242880, 10485760, 0.4006);
    EXPECT_EQ(FormatThroughput(f.fThroughput), "99.85Mbps");
    EXPECT_EQ(FormatElapsed(f.fSeconds), "0.401 Seconds");
}

TEST(Progress, NoTimeAndNoBytesIsNotANumber) {
    const ProgressFigures f = ComputeProgress(0, 100, 0);
    EXPECT_FALSE(f.fThroughput >= 0);
}

} // namespace
