// When a body's socket waits for a batch: only a reader that, in one window of bytes, waited
// often and found a batch each time gets the mark; a slow link, a reader that seldom waits and
// one that found a few packets never do; a marked wait that ends short takes the mark away; the
// mark never exceeds a receive's room nor the bytes still to come.
#include "platform/inet/ReceiveMark.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t ROOM = 512 * KiB;
constexpr std::uint64_t FAR = 1ull << 30; // bytes left: far from the body's end

// One receive: after a wait (for the mark ForWait gave) or not, and what it took.
struct Receive {
    bool fAfterWait;
    std::size_t nTaken;
};

// Replays the receives as the body's reader makes them; the marks the waits got, in order.
std::vector<std::size_t> replay(ReceiveMark& mark, const std::vector<Receive>& receives) {
    std::vector<std::size_t> marks;
    for (const Receive& r : receives) {
        if (r.fAfterWait) {
            const std::size_t m = mark.ForWait(ROOM, FAR);
            marks.push_back(m);
            mark.AfterWait(m, r.nTaken);
        }
        mark.Took(r.nTaken);
    }
    return marks;
}

// n times: a wait, then a receive of nTaken.
std::vector<Receive> waits(int n, std::size_t nTaken) {
    return std::vector<Receive>(static_cast<std::size_t>(n), Receive{true, nTaken});
}

TEST(ReceiveMark, OnlyAReaderThatWaitsOftenForBatchesIsMarked) {
    struct Row {
        const char* name;
        std::vector<Receive> firstMiB; // exactly 1 MiB taken
        bool fMarked;
    };
    std::vector<Receive> rare = waits(3, 128 * KiB); // three waits, then without waiting
    rare.insert(rare.end(), 5, Receive{false, 128 * KiB});
    std::vector<Receive> slow = waits(724, 1448); // a packet a wait: 1048352 bytes
    slow.push_back({true, 1024 * KiB - 724 * 1448});
    const Row rows[] = {
        {"eight waits, each followed by 128 KiB", waits(8, 128 * KiB), true},
        {"four waits of 256 KiB", waits(4, 256 * KiB), true},
        {"three waits of 128 KiB, the rest taken without waiting", rare, false},
        {"sixteen waits of 64 KiB: a packet or so each", waits(16, 64 * KiB), false},
        {"a slow link: a packet a wait", slow, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReceiveMark mark;
        const std::vector<std::size_t> marks = replay(mark, row.firstMiB);
        for (std::size_t m : marks)
            EXPECT_EQ(m, 1u) << "a wait of the first window waited for a batch";
        EXPECT_EQ(mark.IsMarked(), row.fMarked);
        EXPECT_EQ(mark.ForWait(ROOM, FAR), row.fMarked ? ReceiveMark::MARK_BYTES : 1u);
    }
}

TEST(ReceiveMark, AMarkedWaitThatEndsShortTakesTheMarkAwayUntilThePatternShowsAgain) {
    ReceiveMark mark;
    replay(mark, waits(8, 128 * KiB));
    ASSERT_TRUE(mark.IsMarked());
    // Met marks keep it.
    EXPECT_EQ(replay(mark, waits(4, ROOM)), std::vector<std::size_t>(4, ReceiveMark::MARK_BYTES));
    EXPECT_TRUE(mark.IsMarked());
    // The cap ends a wait with 100 KiB: the next waits wait for the first byte again.
    EXPECT_EQ(replay(mark, {{true, 100 * KiB}}), std::vector<std::size_t>{ReceiveMark::MARK_BYTES});
    EXPECT_FALSE(mark.IsMarked());
    // A window of the pattern, counted from the short receive on (100 KiB + 7 x 132 KiB =
    // 1 MiB), marks the socket again at its end.
    EXPECT_EQ(replay(mark, waits(6, 132 * KiB)), std::vector<std::size_t>(6, 1));
    EXPECT_FALSE(mark.IsMarked());
    EXPECT_EQ(replay(mark, waits(1, 132 * KiB)), std::vector<std::size_t>{1});
    EXPECT_TRUE(mark.IsMarked());
    // A wait that ends with nothing (the cap on a pause) takes it away too.
    replay(mark, {{true, 0}});
    EXPECT_FALSE(mark.IsMarked());
}

TEST(ReceiveMark, TheMarkIsNeverMoreThanTheRoomOrTheBytesLeft) {
    ReceiveMark mark;
    EXPECT_EQ(mark.ForWait(ROOM, 10), 1u); // unmarked: the first byte, whatever is left
    replay(mark, waits(8, 128 * KiB));
    ASSERT_TRUE(mark.IsMarked());
    EXPECT_EQ(mark.ForWait(ROOM, FAR), ReceiveMark::MARK_BYTES);
    EXPECT_EQ(mark.ForWait(64 * KiB, FAR), 64 * KiB); // a short test's smaller room
    EXPECT_EQ(mark.ForWait(ROOM, 3000), 3000u);       // the body's last 3000 bytes
    EXPECT_EQ(mark.ForWait(ROOM, 1), 1u);
}

} // namespace
