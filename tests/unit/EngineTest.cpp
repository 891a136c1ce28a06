// The downloader's plan, the segment worker's counting rules and the shared counter, against
// scripted transfers: no network.
#include "Deadline.h"
#include "InjectedClock.h"
#include "engine/DownloadError.h"
#include "engine/Downloader.h"
#include "platform/inet/InternetException.h"

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A transfer that answers each Read from a script: a byte count, or an action.
class ScriptedFile : public CInternetFile {
public:
    using Step = std::function<UINT()>;
    explicit ScriptedFile(std::deque<Step> steps) : m_steps(std::move(steps)) {}
    UINT Read(void*, UINT nCount) override {
        ++m_nReads;
        if (m_steps.empty())
            return 0;
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        const UINT n = step();
        EXPECT_LE(n, nCount);
        return n;
    }
    void Close() override {}
    void Abort() override {}
    int m_nReads = 0;

private:
    std::deque<Step> m_steps;
};

ScriptedFile::Step bytes(UINT n) {
    return [n] { return n; };
}

// A downloader whose probe reports a fixed size and whose segments are opened by a callback.
class FakeDownloader : public CDownloader {
public:
    explicit FakeDownloader(DWORD dwSize, int nConnections = MAX_SEGMENTS, bool fNinths = true)
        : CDownloader("http://127.0.0.1/f", optionsFor(nConnections, fNinths)), m_dwSize(dwSize) {}
    static DownloaderOptions optionsFor(int nConnections, bool fNinths) {
        DownloaderOptions options;
        options.nConnections = nConnections;
        options.fNinthsPlan = fNinths;
        return options;
    }
    std::timed_mutex& CounterLock() { return m_receivedLock; }
    ~FakeDownloader() override { Shutdown(); }
    void ProbeSize() override { m_dwTotalSize = m_dwSize; }
    bool Plan() { return ProbeAndPlan(); } // the first step of a variant's Start
    using CDownloader::GetSegmentBounds;
    void OpenSegment(DownloadSegment* pSegment) override {
        if (m_open)
            m_open(pSegment);
    }
    DWORD m_dwSize;
    std::function<void(DownloadSegment*)> m_open;
};

struct PlanCase {
    DWORD size;
    int segments;
    DWORD segmentSize; // the length of every segment but the last
    DWORD lastStart;   // the last segment is [lastStart, size)
};

// Plans c.size bytes for the given number of connections and checks the plan against c.
void expectPlan(const PlanCase& c, int nConnections, bool fNinths = true) {
    SCOPED_TRACE(c.size);
    FakeDownloader d(c.size, nConnections, fNinths);
    EXPECT_TRUE(d.Plan());
    EXPECT_EQ(d.Snapshot().dwTotalSize, c.size);
    ASSERT_EQ(d.Snapshot().nSegments, c.segments);
    if (c.segments == 0)
        return;
    EXPECT_EQ(d.Snapshot().dwSegmentSize, c.segmentSize);
    // The bounds the variants open their segments at: from 0, without gap or overlap,
    // every segment but the last of the plan's length, the last one up to the size.
    DWORD expectedStart = 0;
    for (int i = 0; i < c.segments; ++i) {
        SCOPED_TRACE(i);
        DWORD dwStart = 0xDEADBEEF, dwEnd = 0xDEADBEEF;
        d.GetSegmentBounds(i, dwStart, dwEnd);
        EXPECT_EQ(dwStart, expectedStart);
        if (i < c.segments - 1)
            EXPECT_EQ(dwEnd - dwStart, c.segmentSize);
        else
            EXPECT_EQ(std::pair(dwStart, dwEnd), std::pair(c.lastStart, c.size));
        expectedStart = dwEnd;
    }
}

TEST(Plan, CutsEverySizeIntoAtMostTenSegments) {
    const std::array<PlanCase, 11> cases{{
        {0, 0, 1024, 0},
        {1, 1, 1024, 0},
        {1024, 1, 1024, 0},
        {1025, 2, 1024, 1024},
        {9215, 9, 1024, 8192},
        {9216, 9, 1024, 8192},
        {9217, 10, 1024, 9216},
        {900000, 9, 100000, 800000},
        {1000000, 10, 111111, 999999},
        {10485760, 10, 1165084, 10485756},
        {MAX_TEST_SIZE, 10, 477218588, 4294967292},
    }};
    for (const auto& c : cases)
        expectPlan(c, MAX_SEGMENTS);
}

// Fewer connections, or ten without the window's ninths: segments of size / N rounded up, the
// last one of what is left; at least 1024 bytes each.
TEST(Plan, CutsEverySizeIntoAsManySegmentsAsConnections) {
    struct Case {
        int connections;
        PlanCase plan;
    };
    const std::array<Case, 13> cases{{
        {1, {0, 0, 1024, 0}},
        {1, {1, 1, 1024, 0}},
        {1, {MAX_TEST_SIZE, 1, MAX_TEST_SIZE, 0}},
        {2, {1025, 2, 1024, 1024}},
        {2, {1000001, 2, 500001, 500001}},
        {3, {300000, 3, 100000, 200000}},
        {3, {2048, 2, 1024, 1024}},
        {7, {300000, 7, 42858, 257148}},
        {9, {MAX_TEST_SIZE, 9, 477218589, 3817748712}},
        {10, {9217, 10, 1024, 9216}},
        {10, {1000000, 10, 100000, 900000}},
        {10, {10485760, 10, 1048576, 9437184}},
        {10, {MAX_TEST_SIZE, 10, 429496730, 3865470570}},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connections);
        expectPlan(c.plan, c.connections, false);
    }
}

TEST(Plan, UnknownSizeStartsNothing) {
    FakeDownloader d(SIZE_UNKNOWN);
    EXPECT_FALSE(d.Plan());
    EXPECT_EQ(d.Snapshot().dwTotalSize, SIZE_UNKNOWN);
    EXPECT_EQ(d.Snapshot().nSegments, 0);
}

TEST(Plan, InvalidUrlIsRememberedWithoutParts) {
    struct D : CDownloader {
        D() : CDownloader("not a url", {}) {}
        void ProbeSize() override {}
        void OpenSegment(DownloadSegment*) override {}
        bool Valid() const { return m_fUrlValid != FALSE; }
        const std::string& Server() const { return m_urlParts.strServer; }
    } d;
    EXPECT_FALSE(d.Valid());
    EXPECT_TRUE(d.Server().empty());
    EXPECT_EQ(d.Snapshot().dwTotalSize, SIZE_UNKNOWN);
}

// Runs SegmentWorker on this thread for a segment [start, end) reading from steps.
struct WorkerRun {
    DWORD exitCode;
    DWORD segmentReceived;
    DWORD ownerReceived;
    int reads;
    SegmentEnd ended = SegmentEnd::RUNNING;
    std::string error = {};
};

WorkerRun runWorker(DWORD start, DWORD end, std::deque<ScriptedFile::Step> steps,
                    std::function<void(FakeDownloader&)> setUp = {}) {
    FakeDownloader owner(end);
    if (setUp)
        setUp(owner);
    DownloadSegment segment;
    segment.dwStart = start;
    segment.dwEnd = end;
    segment.pOwner = &owner;
    auto file = std::make_unique<ScriptedFile>(std::move(steps));
    ScriptedFile* pFile = file.get();
    segment.pFile = std::move(file);
    const DWORD code = SegmentWorker(&segment);
    return {code,           segment.dwReceived, owner.Received(), pFile->m_nReads,
            segment.eEnded, segment.strError};
}

// A server that ignores the range of a segment near 4 GiB long and sends for ever: each read is
// cut to what the segment still lacks before it is counted, so the count stops at the
// segment's length instead of wrapping past 2^32.
TEST(SegmentWorker, ACountNearFourGibibytesStopsAtTheSegmentsEnd) {
    class Endless : public CInternetFile {
    public:
        UINT Read(void*, UINT nCount) override { return nCount; }
        void Close() override {}
        void Abort() override {}
    };
    for (const DWORD end : {MAX_TEST_SIZE, 4294967295u - 5119u, 4294967295u - 5121u}) {
        SCOPED_TRACE(end);
        FakeDownloader owner(end, 1);
        ASSERT_TRUE(owner.Plan());
        DownloadSegment segment;
        segment.dwEnd = end;
        segment.pOwner = &owner;
        segment.pFile = std::make_unique<Endless>();
        EXPECT_EQ(SegmentWorker(&segment), 0u);
        EXPECT_EQ(segment.dwReceived.load(), end);
        EXPECT_EQ(owner.Received(), end);
        EXPECT_EQ(segment.eEnded.load(), SegmentEnd::COMPLETE);
    }
}

TEST(SegmentWorker, CountsAtMostItsSegment) {
    struct Case {
        const char* name;
        DWORD start, end;
        std::deque<ScriptedFile::Step> steps;
        WorkerRun expected;
    };
    const std::array<Case, 6> cases{{
        // A server that sends more than asked: cut at the segment's end, no further read.
        {"more than the segment",
         0,
         7000,
         {bytes(5120), bytes(5120), bytes(5120)},
         {0, 7000, 7000, 2, SegmentEnd::COMPLETE}},
        // The whole file for a later segment: its length is counted, nothing more.
        {"whole file for segment 2",
         9216,
         9217,
         {bytes(5120), bytes(5120)},
         {0, 1, 1, 1, SegmentEnd::COMPLETE}},
        // A 1-byte segment honoured: one short read ends the loop.
        {"1-byte segment", 0, 1, {bytes(1)}, {0, 1, 1, 1, SegmentEnd::COMPLETE}},
        // Exactly one chunk: a second read returns 0, which is counted too.
        {"exactly one chunk",
         0,
         READ_CHUNK_SIZE,
         {bytes(5120), bytes(0)},
         {0, 5120, 5120, 2, SegmentEnd::COMPLETE}},
        // A response shorter than its segment: what came is counted.
        {"short response",
         0,
         100000,
         {bytes(5120), bytes(300)},
         {0, 5420, 5420, 2, SegmentEnd::SHORT}},
        // A read that throws: the bytes before it stay counted, the worker reports failure.
        {"read throws",
         0,
         100000,
         {bytes(5120),
          []() -> UINT { throw CInternetException(INET_ERROR_CONNECTION_RESET, "reset"); }},
         {0xFFFFFFFF, 5120, 5120, 2, SegmentEnd::FAILED, "reset"}},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkerRun run = runWorker(c.start, c.end, c.steps);
        EXPECT_EQ(run.exitCode, c.expected.exitCode);
        EXPECT_EQ(run.segmentReceived, c.expected.segmentReceived);
        EXPECT_EQ(run.ownerReceived, c.expected.ownerReceived);
        EXPECT_EQ(run.reads, c.expected.reads);
        EXPECT_EQ(run.ended, c.expected.ended);
        EXPECT_EQ(run.error, c.expected.error);
    }
}

TEST(SegmentWorker, OpenFailureCountsNothing) {
    const WorkerRun run = runWorker(0, 100, {bytes(100)}, [](FakeDownloader& d) {
        d.m_open = [](DownloadSegment*) { throw CDownloadError("Internet error!"); };
    });
    EXPECT_EQ(run.exitCode, 0xFFFFFFFF);
    EXPECT_EQ(run.ownerReceived, 0u);
    EXPECT_EQ(run.reads, 0);
    EXPECT_EQ(run.ended, SegmentEnd::FAILED);
    EXPECT_EQ(run.error, "Internet error!");
}

TEST(SegmentWorker, StopDuringReadCountsThatReadAndEnds) {
    FakeDownloader* pOwner = nullptr;
    const WorkerRun run = runWorker(0, 100000,
                                    {bytes(5120),
                                     [&] {
                                         pOwner->Stop();
                                         return UINT{5120};
                                     },
                                     bytes(5120)},
                                    [&](FakeDownloader& d) { pOwner = &d; });
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.ownerReceived, 10240u);
    EXPECT_EQ(run.reads, 2);
    EXPECT_EQ(run.ended, SegmentEnd::RUNNING); // stopped: its range was not over
}

// The owner's count lags the worker's only while the file holds a whole read of bytes already
// received: a read that may wait for the network (the file holds less) finds every byte read
// before it counted, and so do the segment's end, a failure and a stop.
TEST(SegmentWorker, CountsWhatItReadBeforeAReadThatMayWait) {
    enum class Then { BYTES, THROW, STOP };
    struct Step {
        Then then;
        std::size_t buffered; // what the file holds after this read
    };
    class BufferingFile : public CInternetFile {
    public:
        BufferingFile(FakeDownloader& owner, std::vector<Step> steps)
            : m_owner(owner), m_steps(std::move(steps)) {}
        UINT Read(void*, UINT nCount) override {
            m_seen.push_back(m_owner.Received());
            if (m_seen.size() > m_steps.size())
                return 0;
            const Step& step = m_steps[m_seen.size() - 1];
            m_nBuffered = step.buffered;
            if (step.then == Then::THROW)
                throw CInternetException(INET_ERROR_CONNECTION_RESET, "reset");
            if (step.then == Then::STOP)
                m_owner.Stop();
            return nCount;
        }
        std::size_t Buffered() const override { return m_nBuffered; }
        void Close() override {}
        void Abort() override {}
        std::vector<DWORD> m_seen; // the owner's count as each read began
    private:
        FakeDownloader& m_owner;
        std::vector<Step> m_steps;
        std::size_t m_nBuffered = 0;
    };
    struct Case {
        const char* name;
        DWORD end;
        std::vector<Step> steps;
        std::vector<DWORD> seen;
        DWORD counted;
        SegmentEnd ended;
    };
    const std::array<Case, 3> cases{{
        // Two reads' worth held, then one, then less: counted before the fourth read only; the
        // fourth, cut at the segment's end, is counted as the worker ends.
        {"ends while the file holds bytes",
         20000,
         {{Then::BYTES, 10240}, {Then::BYTES, 5120}, {Then::BYTES, 100}, {Then::BYTES, 20000}},
         {0, 0, 0, 15360},
         20000,
         SegmentEnd::COMPLETE},
        {"fails while the file holds bytes",
         100000,
         {{Then::BYTES, 10240}, {Then::BYTES, 0}, {Then::BYTES, 10240}, {Then::THROW, 0}},
         {0, 0, 10240, 10240},
         15360,
         SegmentEnd::FAILED},
        {"stopped while the file holds bytes",
         100000,
         {{Then::BYTES, 10240}, {Then::STOP, 10240}},
         {0, 0},
         10240,
         SegmentEnd::RUNNING},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDownloader owner(c.end, 1);
        ASSERT_TRUE(owner.Plan());
        DownloadSegment segment;
        segment.dwEnd = c.end;
        segment.pOwner = &owner;
        auto file = std::make_unique<BufferingFile>(owner, c.steps);
        BufferingFile* pFile = file.get();
        segment.pFile = std::move(file);
        SegmentWorker(&segment);
        EXPECT_EQ(pFile->m_seen, c.seen);
        EXPECT_EQ(owner.Received(), c.counted);
        EXPECT_EQ(segment.dwReceived.load(), c.counted);
        EXPECT_EQ(segment.eEnded.load(), c.ended);
    }
}

TEST(AddReceived, RecordsWhenTheCountPassesATenthNineTenthsAndTheWhole) {
    FakeDownloader d(1000);
    ASSERT_TRUE(d.Plan());
    const auto reached = [&](int i) { return d.Snapshot().marks[static_cast<size_t>(i)].fReached; };
    struct Step {
        DWORD n;
        std::array<bool, MARK_COUNT> reached;
    };
    const std::array<Step, 5> steps{{
        {99, {false, false, false}},
        {1, {true, false, false}}, // 100: a tenth
        {799, {true, false, false}},
        {100, {true, true, false}}, // 999: past nine tenths
        {1, {true, true, true}},    // 1000: the last byte
    }};
    for (const Step& step : steps) {
        d.AddReceived(step.n);
        SCOPED_TRACE(d.Received());
        for (int i = 0; i < MARK_COUNT; ++i)
            EXPECT_EQ(reached(i), step.reached[static_cast<size_t>(i)]) << i;
    }
    const DownloaderSnapshot s = d.Snapshot();
    EXPECT_EQ(s.marks[MARK_TENTH].dwCount, 100u);
    EXPECT_EQ(s.marks[MARK_NINE_TENTHS].dwCount, 999u);
    EXPECT_EQ(s.marks[MARK_COMPLETE].dwCount, 1000u);
    EXPECT_LE(s.marks[MARK_TENTH].nsSteady, s.marks[MARK_COMPLETE].nsSteady);
    EXPECT_TRUE(s.fProbeEnded);

    FakeDownloader empty(0); // nothing to fetch: complete when the probe ends
    EXPECT_FALSE(empty.Snapshot().marks[MARK_COMPLETE].fReached);
    ASSERT_TRUE(empty.Plan());
    EXPECT_TRUE(empty.Snapshot().marks[MARK_COMPLETE].fReached);
}

// The lock's limit is 1000 ms of the program's clock: a test's clock moves past it (or not)
// while the lock is held, whatever the real time the machine takes meanwhile.
TEST(AddReceived, LosesTheAdditionWhenTheLockIsHeldPastOneSecond) {
    struct Case {
        std::chrono::milliseconds held; // on the program's clock
        DWORD counted;                  // after the held addition of 5
    };
    for (const Case c : {Case{1300ms, 10}, Case{1000ms, 10}, Case{900ms, 15}}) {
        SCOPED_TRACE(c.held.count());
        testsupport::InjectedClock clock;
        FakeDownloader d(100);
        d.AddReceived(10);
        d.CounterLock().lock();
        std::atomic<bool> fReturned{false};
        std::thread adder([&] {
            d.AddReceived(5);
            fReturned = true;
        });
        std::this_thread::sleep_for(20ms); // the adder waits in the lock meanwhile
        clock.Advance(c.held);
        if (c.counted == 10)
            EXPECT_TRUE(testsupport::WaitFor([&] { return fReturned.load(); }, 10s));
        else
            EXPECT_FALSE(fReturned.load());
        d.CounterLock().unlock();
        adder.join();
        EXPECT_EQ(d.Received(), c.counted);
        d.AddReceived(5);
        EXPECT_EQ(d.Received(), c.counted + 5);
    }
}

TEST(AddReceived, CountersFromManyThreadsAddUp) {
    FakeDownloader d(0);
    std::array<std::thread, MAX_SEGMENTS> threads;
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i)
                d.AddReceived(3);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(d.Received(), 3u * 10000u * MAX_SEGMENTS);
}

TEST(Downloader, DeletingAfterUnknownSizeOrWithoutStartFreesCleanly) {
    { FakeDownloader never(100); }
    FakeDownloader unknown(SIZE_UNKNOWN);
    EXPECT_FALSE(unknown.Plan());
    EXPECT_TRUE(unknown.Snapshot().segments.empty());
}

} // namespace
