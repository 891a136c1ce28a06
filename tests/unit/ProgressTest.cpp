#include "engine/Progress.h"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(Progress, FormatsTheFiguresOfATick) {
    struct Case {
        DWORD received, size, elapsedMs;
        const char* throughput;
        const char* elapsed;
        const char* progress;
    };
    const std::array<Case, 6> cases{{
        {5242880, 10485760, 4000, "10.00Mbps", "4.000 Seconds", "5.00M of 10.00M(50.00%)"},
        {1234567, 10485760, 2345, "4.02Mbps", "2.345 Seconds", "1.18M of 10.00M(11.77%)"},
        {10485760, 10485760, 8123, "9.85Mbps", "8.123 Seconds", "10.00M of 10.00M(100.00%)"},
        {0, 0, 300, "0.00Mbps", "0.300 Seconds", "0.00M of 0.00M(0.00%)"},
        // Sizes of 2 GiB and more stay positive.
        {3221225472u, 4294967294u, 1000, "24576.00Mbps", "1.000 Seconds",
         "3072.00M of 4096.00M(75.00%)"},
        // Elapsed across the tick count's wrap is a small positive difference.
        {1048576, 2097152, DWORD(0x00000100u - 0xFFFFFF00u), "15.62Mbps", "0.512 Seconds",
         "1.00M of 2.00M(50.00%)"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.progress);
        const ProgressFigures f = ComputeProgress(c.received, c.size, c.elapsedMs);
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
