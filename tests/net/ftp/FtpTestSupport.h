#pragma once
// Helpers shared by the FTP network tests.
#include "platform/inet/FtpConnection.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace ftptest {

using namespace std::chrono_literals;

// Shortens the client's limits for the life of the object, so that fault cases end quickly.
class ShortTimeouts {
public:
    explicit ShortTimeouts(std::chrono::milliseconds limit = 400ms) : m_saved(GetFtpTimeouts()) {
        SetFtpTimeouts(FtpTimeouts{2000ms, limit, limit, std::nullopt});
    }
    ~ShortTimeouts() { SetFtpTimeouts(m_saved); }

private:
    FtpTimeouts m_saved;
};

// Whether the connections after the first (the probe's) went no further than what needs no
// size: the segments log on while the probe runs, change directory, set binary and open their
// data connection, and a probe that finds no size leaves them at that: no restart, no
// retrieval.
inline bool OnlyReadiedBesideTheProbe(const std::vector<std::vector<std::string>>& all) {
    return std::all_of(
        all.begin() + (all.empty() ? 0 : 1), all.end(),
        [](const auto& commands) {
            return std::all_of(
                commands.begin(), commands.end(),
                [](const std::string& c) {
                    for (const char* allowed : {"USER ", "PASS ", "CWD ", "TYPE ", "EPSV", "PASV"})
                        if (c.rfind(allowed, 0) == 0)
                            return true;
                    return false;
                });
        });
}

} // namespace ftptest
