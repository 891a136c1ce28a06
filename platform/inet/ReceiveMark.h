#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

// Whether a body's socket waits for a batch of bytes (a low mark, SO_RCVLOWAT) or for the
// first byte, and how large a batch.
//
// A reader that empties its socket the moment bytes land and then sleeps until the next ones
// is woken by the sender's receive processing again and again; on loopback that is the
// sender's own processor time, and a server of one process then serves every connection
// slower. A mark lets a wait sleep until a batch is in. It has a cost of its own: below the
// mark Linux acknowledges every second full segment at once, and where the window rather than
// the sender sets the pace those acknowledgements are work the reader carries. So a socket
// gets the mark only once it has shown the pattern: in one window of WINDOW_BYTES taken, at
// least MARK_AFTER_WAITS waits, each followed by a receive of at least FAST_WAIT_BYTES (bytes
// landing fast while the reader sleeps often). A slow link never shows it: a wait there ends
// with a packet or two.
//
// A marked wait lasts at most MARK_WAIT_MS, as bytes below the mark wake nobody; a marked wait
// that ends with less than its mark (the cap, the body's end, a close) takes the mark away,
// until the pattern shows again. The mark is never more than a receive's room nor the bytes
// still to come, so the body's last bytes always wake the reader.
class ReceiveMark {
public:
    static constexpr std::size_t MARK_BYTES = 512 * 1024;
    static constexpr std::uint64_t WINDOW_BYTES = 1024 * 1024;
    static constexpr int MARK_AFTER_WAITS = 4;
    static constexpr std::size_t FAST_WAIT_BYTES = 128 * 1024;
    static constexpr int MARK_WAIT_MS = 5;

    // The mark for the next wait, bytes: 1 (the first byte) unless the socket is marked; at
    // most nRoom (one receive's most) and qwLeft (the body's bytes still to come, > 0).
    std::size_t ForWait(std::size_t nRoom, std::uint64_t qwLeft) const {
        if (!m_fMarked)
            return 1;
        return static_cast<std::size_t>(std::min<std::uint64_t>({MARK_BYTES, nRoom, qwLeft}));
    }

    // The receive right after a wait for nMark bytes took nTaken (0 when it took none).
    void AfterWait(std::size_t nMark, std::size_t nTaken) {
        if (nMark > 1) {
            if (nTaken < nMark) {
                m_fMarked = false;
                newWindow();
            }
        } else if (nTaken >= FAST_WAIT_BYTES) {
            ++m_nFastWaits;
        }
    }

    // Every receive's bytes, after a wait or not.
    void Took(std::size_t nTaken) {
        m_qwWindow += nTaken;
        if (m_qwWindow < WINDOW_BYTES)
            return;
        if (m_nFastWaits >= MARK_AFTER_WAITS)
            m_fMarked = true;
        newWindow();
    }

    bool IsMarked() const { return m_fMarked; }

private:
    void newWindow() {
        m_qwWindow = 0;
        m_nFastWaits = 0;
    }

    bool m_fMarked = false;
    std::uint64_t m_qwWindow = 0; // bytes taken in this window
    int m_nFastWaits = 0;         // waits of this window followed by a fast receive
};
