#pragma once
#include "platform/base/Types.h"

#include <string>

// The figures a running test shows, computed the way the window computes them: single
// precision for seconds, throughput and percentage; "M" is 2^20 bytes and "Mbps" 2^20 bits
// per second.
struct ProgressFigures {
    float fSeconds = 0;    // elapsed milliseconds x 0.001
    float fThroughput = 0; // received bytes / seconds / 131072; NaN when both are 0
    float fPercent = 0;    // received / size x 100; 0 when the size is 0
    double dReceivedMB = 0;
    double dTotalMB = 0;
};

// Bits in a mebibit: the unit of "Mbps" and of the figures' Mibit/s.
inline constexpr double BITS_PER_MIBIT = 1048576.0;

// How often a running test's figures are shown, in milliseconds: the window's progress timer
// and the CLI's progress lines.
inline constexpr UINT PROGRESS_INTERVAL_MS = 300;

// dwElapsedMs is a difference of tick counts taken modulo 2^32 by the caller.
ProgressFigures ComputeProgress(DWORD dwReceived, DWORD dwTestSize, DWORD dwElapsedMs);

// The same figures for a time read on a finer clock than the tick count: fSeconds is dSeconds
// itself, and the throughput is computed in double precision before it is narrowed.
ProgressFigures ComputeProgressAt(DWORD dwReceived, DWORD dwTestSize, double dSeconds);

std::string FormatThroughput(float fThroughput); // "%.2fMbps"
std::string FormatElapsed(float fSeconds);       // "%.3f Seconds"
std::string FormatProgress(double dReceivedMB, double dTotalMB,
                           float fPercent); // "%.2fM of %.2fM(%.2f%%)"
