#pragma once
#include <atomic>

// An abort that can be raised from any thread: a flag and an eventfd that stays readable once
// raised, so every poll() that includes it returns at once, now and later. Raising it is
// final.
class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    void Raise() noexcept;
    bool IsRaised() const noexcept { return m_fRaised.load(std::memory_order_acquire); }
    // Readable once raised; owned by the signal.
    int Fd() const noexcept { return m_fd; }

private:
    int m_fd = -1;
    std::atomic<bool> m_fRaised{false};
};
