#pragma once
// Helpers shared by the FTP network tests.
#include "platform/inet/FtpConnection.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace ftptest {

using namespace std::chrono_literals;

// Shortens the client's limits for the life of the object, so that fault cases end quickly.
class ShortTimeouts {
public:
    explicit ShortTimeouts(std::chrono::milliseconds limit = 400ms) : m_saved(GetFtpTimeouts()) {
        SetFtpTimeouts(FtpTimeouts{2000ms, limit, limit});
    }
    ~ShortTimeouts() { SetFtpTimeouts(m_saved); }

private:
    FtpTimeouts m_saved;
};

// Runs f on another thread; true when it returned (or threw) within the deadline. A hang
// fails the test instead of stalling it; the thread is then left to the test's end.
inline bool returnsWithin(std::function<void()> f, std::chrono::milliseconds timeout = 5s) {
    auto done = std::make_shared<std::future<void>>(std::async(std::launch::async, std::move(f)));
    const bool fReady = done->wait_for(timeout) == std::future_status::ready;
    if (!fReady)
        std::thread([done] { done->wait(); }).detach();
    return fReady;
}

} // namespace ftptest
