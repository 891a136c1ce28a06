// A delay line between two network interfaces: every frame that arrives on one leaves on the
// other a fixed time later, in order, in both directions. Meant for the middle namespace of
// bench/link --rtt, where it joins two veth pairs into one link with latency.
//
//   delayline [--delay MS] [--delay-ab MS] [--delay-ba MS] [--queue FRAMES]
//             [--seconds S] [--no-realtime] [--qdisc] IF_A IF_B
//
// --delay sets both directions (default 0 ms); --delay-ab the hold of frames from IF_A to
// IF_B, --delay-ba the other way. --queue bounds the frames held per direction (default
// 16384, 2 KiB each): a frame that finds the queue full is dropped and counted. --seconds
// (default 600) ends the run; so do SIGTERM and SIGINT. At the end it prints per direction
// the frames and bytes forwarded, the drops by cause and the deepest queue, on stderr, and
// exits 0 (2 on a usage error, 1 when the sockets cannot be set up).
//
// Frames leave through the interface directly, past its queueing discipline, unless --qdisc:
// then they go through it, so that a qdisc on the interface (tc ... tbf) shapes what leaves,
// and a frame it drops is counted as a send error. A token bucket behind the line, with a
// deep queue, is a bottleneck that bloats: the queue fills under load, as a home router's does.
//
// The two forwarding threads ask for real-time scheduling (SCHED_FIFO, priority 20) unless
// --no-realtime: on a machine busy with other work, a thread of normal priority wakes tens of
// milliseconds late now and then, and the link's latency would follow the machine's load.
// They sleep whenever no frame is due, and the kernel's real-time throttling still leaves the
// others a share.
//
// Frames are read with AF_PACKET sockets, so the interfaces need no addresses. The frames
// must fit the slot: turn segmentation and receive offloads off (ethtool -K IF tso off gso off
// gro off), and checksum offload on the sending hosts, whose half-made checksums a frame sent
// again from here would carry to the receiver. Needs CAP_NET_RAW.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Room per frame: an Ethernet frame of a 1500-byte MTU with a VLAN tag fits.
constexpr size_t SLOT_BYTES = 2048;
// Frames per recvmmsg or sendmmsg call.
constexpr unsigned BATCH = 64;
// The longest a thread sleeps before it looks at the stop flag again.
constexpr std::int64_t MAX_SLEEP_NS = 20'000'000;

std::atomic<bool> g_stop{false};

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Counters {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t dropQueueFull = 0;
    std::uint64_t dropTruncated = 0;
    std::uint64_t dropSendError = 0;
    std::uint64_t dropSocket = 0; // frames the kernel dropped before they reached the socket
    std::uint64_t skippedOutgoing = 0;
    size_t maxDepth = 0;
    // How late frames left, against their due time: the sum (for the mean) and the worst.
    std::int64_t lateSumNs = 0;
    std::int64_t lateMaxNs = 0;
};

// One direction: frames read from `rx` wait in a ring of `capacity` slots until their time
// has come, then leave through `tx`. Runs on its own thread until g_stop.
class Direction {
public:
    Direction(std::string name, int rx, int tx, std::int64_t delayNs, size_t capacity)
        : m_name(std::move(name)), m_rx(rx), m_tx(tx), m_delayNs(delayNs), m_capacity(capacity),
          m_data(capacity * SLOT_BYTES), m_length(capacity), m_due(capacity) {}

    void run(bool realtime) {
        if (realtime) {
            const sched_param param{20};
            m_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        }
        std::vector<char> scratch(SLOT_BYTES);
        while (!g_stop.load(std::memory_order_relaxed)) {
            receive(scratch);
            send();
            wait();
        }
        tpacket_stats stats{};
        socklen_t len = sizeof stats;
        if (getsockopt(m_rx, SOL_PACKET, PACKET_STATISTICS, &stats, &len) == 0)
            m_counters.dropSocket += stats.tp_drops;
    }

    void print() const {
        const Counters& c = m_counters;
        std::fprintf(
            stderr,
            "delayline %s: forwarded %llu frames (%llu bytes); dropped: queue full "
            "%llu, truncated %llu, send error %llu, socket %llu; deepest queue %zu of "
            "%zu; late by %.3f ms on average, %.3f ms at most; own frames skipped %llu; %s "
            "scheduling\n",
            m_name.c_str(), static_cast<unsigned long long>(c.frames),
            static_cast<unsigned long long>(c.bytes),
            static_cast<unsigned long long>(c.dropQueueFull),
            static_cast<unsigned long long>(c.dropTruncated),
            static_cast<unsigned long long>(c.dropSendError),
            static_cast<unsigned long long>(c.dropSocket), c.maxDepth, m_capacity,
            c.frames ? static_cast<double>(c.lateSumNs) / static_cast<double>(c.frames) / 1e6 : 0.0,
            static_cast<double>(c.lateMaxNs) / 1e6,
            static_cast<unsigned long long>(c.skippedOutgoing),
            m_realtime ? "real-time" : "normal");
    }

private:
    char* slot(size_t i) { return m_data.data() + (i % m_capacity) * SLOT_BYTES; }

    // Reads what the socket holds, in batches, into the free slots; a frame without a free
    // slot is read into scratch and counted as dropped.
    void receive(std::vector<char>& scratch) {
        for (int rounds = 0; rounds < 16; ++rounds) {
            const size_t free = m_capacity - (m_tail - m_head);
            const unsigned n = free == 0 ? 1 : static_cast<unsigned>(std::min<size_t>(free, BATCH));
            mmsghdr msgs[BATCH]{};
            iovec iov[BATCH]{};
            sockaddr_ll from[BATCH]{};
            for (unsigned i = 0; i < n; ++i) {
                iov[i].iov_base = free == 0 ? scratch.data() : slot(m_tail + i);
                iov[i].iov_len = SLOT_BYTES;
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            }
            const int got = recvmmsg(m_rx, msgs, n, MSG_DONTWAIT | MSG_TRUNC, nullptr);
            if (got <= 0)
                return;
            const std::int64_t due = nowNs() + m_delayNs;
            // Kept frames move to the front of the batch, so the ring stays without gaps.
            size_t kept = 0;
            for (int i = 0; i < got; ++i) {
                const size_t length = msgs[i].msg_len;
                if (from[i].sll_pkttype == PACKET_OUTGOING) {
                    ++m_counters.skippedOutgoing;
                    continue;
                }
                if (free == 0) {
                    ++m_counters.dropQueueFull;
                    continue;
                }
                if (length > SLOT_BYTES || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC)) {
                    ++m_counters.dropTruncated;
                    continue;
                }
                const size_t at = m_tail + kept;
                if (kept != static_cast<size_t>(i))
                    std::memcpy(slot(at), slot(m_tail + i), length);
                m_length[at % m_capacity] = length;
                m_due[at % m_capacity] = due;
                ++kept;
            }
            m_tail += kept;
            m_counters.maxDepth = std::max(m_counters.maxDepth, m_tail - m_head);
            if (static_cast<unsigned>(got) < n)
                return;
        }
    }

    // Sends every frame whose time has come, in batches, oldest first.
    void send() {
        const std::int64_t now = nowNs();
        while (m_head != m_tail && m_due[m_head % m_capacity] <= now) {
            mmsghdr msgs[BATCH]{};
            iovec iov[BATCH]{};
            unsigned n = 0;
            while (n < BATCH && m_head + n != m_tail && m_due[(m_head + n) % m_capacity] <= now) {
                iov[n].iov_base = slot(m_head + n);
                iov[n].iov_len = m_length[(m_head + n) % m_capacity];
                msgs[n].msg_hdr.msg_iov = &iov[n];
                msgs[n].msg_hdr.msg_iovlen = 1;
                ++n;
            }
            const int sent = sendmmsg(m_tx, msgs, n, 0);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                // The first frame of the batch failed (too long, interface down): drop it, so
                // that one bad frame does not hold the line.
                ++m_counters.dropSendError;
                ++m_head;
                continue;
            }
            const std::int64_t after = nowNs();
            for (int i = 0; i < sent; ++i) {
                ++m_counters.frames;
                m_counters.bytes += m_length[(m_head + i) % m_capacity];
                const std::int64_t late = after - m_due[(m_head + i) % m_capacity];
                m_counters.lateSumNs += late;
                m_counters.lateMaxNs = std::max(m_counters.lateMaxNs, late);
            }
            m_head += static_cast<size_t>(sent);
        }
    }

    // Sleeps until a frame arrives, the oldest held frame is due, or MAX_SLEEP_NS passed.
    void wait() {
        std::int64_t sleepNs = MAX_SLEEP_NS;
        if (m_head != m_tail)
            sleepNs =
                std::min(sleepNs, std::max<std::int64_t>(0, m_due[m_head % m_capacity] - nowNs()));
        if (sleepNs == 0 && m_head != m_tail)
            return;
        pollfd pfd{m_rx, POLLIN, 0};
        const timespec ts{static_cast<time_t>(sleepNs / 1'000'000'000),
                          static_cast<long>(sleepNs % 1'000'000'000)};
        ppoll(&pfd, 1, &ts, nullptr);
    }

    std::string m_name;
    int m_rx;
    int m_tx;
    std::int64_t m_delayNs;
    size_t m_capacity;
    std::vector<char> m_data;
    std::vector<size_t> m_length;
    std::vector<std::int64_t> m_due;
    // Monotonic frame numbers: slots m_head .. m_tail - 1 (mod capacity) are held.
    size_t m_head = 0;
    size_t m_tail = 0;
    Counters m_counters;
    bool m_realtime = false;
};

// A packet socket bound to the interface. With `receiving`, it takes every protocol, skips
// the frames sent out of the interface (also ours) and has a large receive buffer; otherwise
// it only sends (protocol 0 receives nothing) and bypasses the interface's queueing
// discipline unless `qdisc`.
int openSocket(const char* ifname, bool receiving, bool qdisc = false) {
    const unsigned index = if_nametoindex(ifname);
    if (index == 0) {
        std::fprintf(stderr, "delayline: no interface %s\n", ifname);
        return -1;
    }
    const int protocol = receiving ? htons(ETH_P_ALL) : 0;
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        std::fprintf(stderr, "delayline: packet socket: %s (needs CAP_NET_RAW)\n",
                     std::strerror(errno));
        return -1;
    }
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = static_cast<unsigned short>(protocol);
    addr.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "delayline: bind to %s: %s\n", ifname, std::strerror(errno));
        close(fd);
        return -1;
    }
    const int one = 1;
    if (receiving) {
        // Older kernels lack it; the check of sll_pkttype covers them.
        setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
        const int bytes = 16 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        // The interface passes every frame on, whatever its destination address.
        packet_mreq mreq{};
        mreq.mr_ifindex = static_cast<int>(index);
        mreq.mr_type = PACKET_MR_PROMISC;
        setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq);
    } else {
        if (!qdisc)
            setsockopt(fd, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
        const int bytes = 4 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    return fd;
}

bool parseNumber(const char* text, double limit, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= limit;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: delayline [--delay MS] [--delay-ab MS] [--delay-ba MS] "
                         "[--queue FRAMES] [--seconds S] [--no-realtime] [--qdisc] IF_A IF_B\n");
    std::exit(2);
}

// The command line, checked; a usage error ends the process with status 2.
struct Options {
    double delayAb = 0; // ms
    double delayBa = 0; // ms
    double queue = 16384;
    double seconds = 600;
    bool realtime = true;
    bool qdisc = false;             // send through the interfaces' queueing disciplines
    std::vector<const char*> names; // IF_A, IF_B
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-realtime") {
            o.realtime = false;
            continue;
        }
        if (arg == "--qdisc") {
            o.qdisc = true;
            continue;
        }
        const bool valued = arg == "--delay" || arg == "--delay-ab" || arg == "--delay-ba" ||
                            arg == "--queue" || arg == "--seconds";
        if (!valued) {
            if (arg.starts_with("-"))
                usage();
            o.names.push_back(argv[i]);
            continue;
        }
        double value = 0;
        if (i + 1 >= argc)
            usage();
        const double limit = arg == "--queue" ? 1 << 20 : arg == "--seconds" ? 86400 : 60000;
        if (!parseNumber(argv[++i], limit, value))
            usage();
        if (arg == "--delay")
            o.delayAb = o.delayBa = value;
        else if (arg == "--delay-ab")
            o.delayAb = value;
        else if (arg == "--delay-ba")
            o.delayBa = value;
        else if (arg == "--queue")
            o.queue = value;
        else
            o.seconds = value;
    }
    if (o.names.size() != 2 || o.queue < 1)
        usage();
    return o;
}

// Returns after `seconds`, or earlier when one of the (blocked) signals arrives.
void waitForEnd(const sigset_t& signals, double seconds) {
    siginfo_t info{};
    const std::int64_t end = nowNs() + static_cast<std::int64_t>(seconds * 1e9);
    for (;;) {
        const std::int64_t left = end - nowNs();
        if (left <= 0)
            return;
        const timespec wait{static_cast<time_t>(left / 1'000'000'000),
                            static_cast<long>(left % 1'000'000'000)};
        const int sig = sigtimedwait(&signals, &info, &wait);
        if (sig == SIGTERM || sig == SIGINT)
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);

    // The stop signals go to the main thread's sigtimedwait alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Wake-ups close to the due time of a frame.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    const int rxA = openSocket(o.names[0], true);
    const int rxB = openSocket(o.names[1], true);
    const int txA = openSocket(o.names[0], false, o.qdisc);
    const int txB = openSocket(o.names[1], false, o.qdisc);
    if (rxA < 0 || rxB < 0 || txA < 0 || txB < 0)
        return 1;

    const auto capacity = static_cast<size_t>(o.queue);
    Direction ab(std::string(o.names[0]) + "->" + o.names[1], rxA, txB,
                 static_cast<std::int64_t>(o.delayAb * 1e6), capacity);
    Direction ba(std::string(o.names[1]) + "->" + o.names[0], rxB, txA,
                 static_cast<std::int64_t>(o.delayBa * 1e6), capacity);
    std::thread threadAb([&] { ab.run(o.realtime); });
    std::thread threadBa([&] { ba.run(o.realtime); });
    std::fprintf(stderr, "delayline: %s <-> %s, %.3f ms / %.3f ms, queue %zu frames, %.0f s%s\n",
                 o.names[0], o.names[1], o.delayAb, o.delayBa, capacity, o.seconds,
                 o.qdisc ? ", through the qdiscs" : "");

    waitForEnd(signals, o.seconds);
    g_stop.store(true);
    threadAb.join();
    threadBa.join();
    ab.print();
    ba.print();
    for (int fd : {rxA, rxB, txA, txB})
        close(fd);
    return 0;
}
