#pragma once
// Ticks of a running test and the three figures shown for them, shared by the test of the
// figures' arithmetic and the test of the window's labels, which must agree row for row.
#include "platform/base/Types.h"

namespace testsupport {

struct ProgressRow {
    const char* name;
    DWORD dwReceived;
    DWORD dwSize;
    DWORD dwElapsedMs; // since Start, modulo 2^32
    const char* throughput;
    const char* elapsed;
    const char* progress;
    bool fComplete; // the count equals the size: the window ends the test at this tick
};

inline constexpr ProgressRow PROGRESS_ROWS[] = {
    {"half", 5242880, 10485760, 4000, "10.00Mbps", "4.000 Seconds", "5.00M of 10.00M(50.00%)",
     false},
    {"a little", 1234567, 10485760, 2345, "4.02Mbps", "2.345 Seconds", "1.18M of 10.00M(11.77%)",
     false},
    {"all", 10485760, 10485760, 8123, "9.85Mbps", "8.123 Seconds", "10.00M of 10.00M(100.00%)",
     true},
    {"size 0", 0, 0, 300, "0.00Mbps", "0.300 Seconds", "0.00M of 0.00M(0.00%)", true},
    // Sizes of 2 GiB and more stay positive.
    {"above 2 GiB in a second", 3221225472u, 4294967294u, 1000, "24576.00Mbps", "1.000 Seconds",
     "3072.00M of 4096.00M(75.00%)", false},
    {"above 2 GiB in ten seconds", 3221225472u, 4294967294u, 10000, "2457.60Mbps", "10.000 Seconds",
     "3072.00M of 4096.00M(75.00%)", false},
    // Elapsed across the tick count's wrap is a small positive difference.
    {"across the tick count's wrap", 1048576, 2097152, DWORD(0x00000100u - 0xFFFFFF00u),
     "15.62Mbps", "0.512 Seconds", "1.00M of 2.00M(50.00%)", false},
    {"past the size", 11534336, 10485760, 1000, "88.00Mbps", "1.000 Seconds",
     "11.00M of 10.00M(110.00%)", false},
};

} // namespace testsupport
