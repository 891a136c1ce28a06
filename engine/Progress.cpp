/*
 * Turns a byte count, a test size and a time into the displayed figures, and the figures into
 * text. Both compute functions take the share and megabytes from one helper and differ in how they
 * derive seconds and throughput.
 */
#include "engine/Progress.h"

#include <cstdio>

namespace {
constexpr float MS_TO_SECONDS = 0.001f;
constexpr float BYTES_PER_MIBIT = 131072.0f; // 2^20 bits = 131072 bytes
constexpr double BYTES_PER_MB = 1048576.0;

// Text beyond 127 characters is cut, not overrun.
template <typename... Args> std::string format(const char* pszFormat, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, pszFormat, args...);
    return text;
}

// The figures that do not depend on the time: the share and the megabytes.
ProgressFigures shareOf(DWORD dwReceived, DWORD dwTestSize) {
    ProgressFigures f;
    f.fPercent = dwTestSize == 0
                     ? 0.0f
                     : static_cast<float>(dwReceived) / static_cast<float>(dwTestSize) * 100.0f;
    f.dReceivedMB = static_cast<double>(dwReceived) / BYTES_PER_MB;
    f.dTotalMB = static_cast<double>(dwTestSize) / BYTES_PER_MB;
    return f;
}
} // namespace

ProgressFigures ComputeProgress(DWORD dwReceived, DWORD dwTestSize, DWORD dwElapsedMs) {
    ProgressFigures f = shareOf(dwReceived, dwTestSize);
    f.fSeconds = static_cast<float>(dwElapsedMs) * MS_TO_SECONDS;
    // 13107200 bytes in 2000 ms are 6553600 bytes a second, or about 50. No elapsed time with
    // bytes received gives infinity, so callers must expect figures that are not finite.
    f.fThroughput = static_cast<float>(dwReceived) / f.fSeconds / BYTES_PER_MIBIT;
    return f;
}

ProgressFigures ComputeProgressAt(DWORD dwReceived, DWORD dwTestSize, double dSeconds) {
    ProgressFigures f = shareOf(dwReceived, dwTestSize);
    f.fSeconds = static_cast<float>(dSeconds);
    // Stays in double until the final cast, since a float holds whole byte counts exactly only up
    // to 2^24.
    f.fThroughput =
        static_cast<float>(static_cast<double>(dwReceived) * 8.0 / dSeconds / BITS_PER_MIBIT);
    return f;
}

std::string FormatThroughput(float fThroughput) {
    return format("%.2fMbps", static_cast<double>(fThroughput));
}

std::string FormatElapsed(float fSeconds) {
    return format("%.3f Seconds", static_cast<double>(fSeconds));
}

std::string FormatProgress(double dReceivedMB, double dTotalMB, float fPercent) {
    // The percent sign is passed as an argument: 5, 10 and 50 give 5.00M of 10.00M(50.00%).
    return format("%.2fM of %.2fM(%.2f%s)", dReceivedMB, dTotalMB, static_cast<double>(fPercent),
                  "%");
}
