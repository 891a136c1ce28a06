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

TEST(Progress, NoTimeAndNoBytesIsNotANumber) {
    const ProgressFigures f = ComputeProgress(0, 100, 0);
    EXPECT_FALSE(f.fThroughput >= 0);
}

} // namespace
