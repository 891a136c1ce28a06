#pragma once
// Helpers shared by the FTP network tests.
#include "platform/inet/FtpConnection.h"

#include <chrono>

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

} // namespace ftptest
