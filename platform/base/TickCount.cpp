#include "platform/base/TickCount.h"

#include <chrono>

namespace {
TickSource g_source = nullptr;
}

DWORD GetTickCount() {
    if (g_source != nullptr)
        return g_source();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickCountSource(TickSource source) {
    g_source = source;
}
