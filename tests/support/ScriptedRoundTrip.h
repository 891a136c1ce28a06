#pragma once
// A round trip (engine/RoundTrip.h) whose answers a test scripts, without a network: timed
// answers, a refusal, a failure, or silence until it is aborted. For the tests that link the
// engine.
#include "engine/RoundTrip.h"
#include "platform/inet/InternetException.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace testsupport {

class ScriptedRoundTrip : public CRoundTrip {
public:
    enum class Answer {
        TIMED,   // the step's time
        REFUSED, // CRoundTripRefused "HTTP 503 Service Unavailable"
        FAILED,  // CInternetException INET_ERROR_TIMEOUT
        SILENT,  // nothing until Abort
    };
    struct Step {
        Answer answer = Answer::TIMED;
        std::chrono::microseconds time{0};
    };

    // Open answers with open (TIMED: it opens, having timed openTime's round trip when given);
    // exchange i with script[i], the last step repeating past the end.
    explicit ScriptedRoundTrip(std::vector<Step> script, Answer open = Answer::TIMED,
                               std::optional<std::chrono::microseconds> openTime = std::nullopt)
        : m_script(std::move(script)), m_open(open), m_openTime(openTime) {}

    std::optional<std::int64_t> Open() override {
        answer(m_open);
        if (!m_openTime)
            return std::nullopt;
        return std::chrono::nanoseconds(*m_openTime).count();
    }

    std::int64_t Exchange() override {
        Step step;
        {
            std::lock_guard guard(m_lock);
            step = m_script[std::min(m_nExchanges, m_script.size() - 1)];
            ++m_nExchanges;
        }
        answer(step.answer);
        return std::chrono::nanoseconds(step.time).count();
    }

    void Abort() override {
        std::lock_guard guard(m_lock);
        m_fAborted = true;
        m_changed.notify_all();
    }

    // Exchanges begun so far.
    size_t Exchanges() const {
        std::lock_guard guard(m_lock);
        return m_nExchanges;
    }

private:
    void answer(Answer a) {
        std::unique_lock lock(m_lock);
        if (a == Answer::SILENT)
            m_changed.wait(lock, [&] { return m_fAborted; });
        if (m_fAborted)
            throw CInternetException(INET_ERROR_OPERATION_CANCELLED, "The operation was cancelled");
        if (a == Answer::REFUSED)
            throw CRoundTripRefused("HTTP 503 Service Unavailable");
        if (a == Answer::FAILED)
            throw CInternetException(INET_ERROR_TIMEOUT, "The server did not reply in time");
    }

    const std::vector<Step> m_script;
    const Answer m_open;
    const std::optional<std::chrono::microseconds> m_openTime;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_nExchanges = 0;
    bool m_fAborted = false;
};

} // namespace testsupport
