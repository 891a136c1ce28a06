#include "platform/inet/AbortSignal.h"

#include "platform/inet/InternetException.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

AbortSignal::AbortSignal() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_fd < 0)
        throw CInternetException(INET_ERROR_GENERIC,
                                 std::string("Cannot create an event: ") + std::strerror(errno));
}

AbortSignal::~AbortSignal() {
    ::close(m_fd);
}

void AbortSignal::Raise() noexcept {
    m_fRaised.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // The counter only has to be non-zero; a full counter (never reached) is as good.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}
