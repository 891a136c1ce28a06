// A test run in the window: Start and its refusals, the window while Start waits, whole tests
// against nginx and vsftpd, Stop, segments that never complete, and the progress figures.
#include "Host.h"
#include "InjectedClock.h"
#include "ProgressRows.h"
#include "TestSite.h"
#include "TesterWindow.h"

#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace testerwindow;
using testsupport::FreeLoopbackPort;
using testsupport::HttpRequest;
using testsupport::HttpScriptServer;
using testsupport::InjectedClock;
using testsupport::LoopbackServer;
using testsupport::Socket;
using testsupport::TestSite;
using namespace std::chrono_literals;

constexpr int TEST_DEADLINE_MS = 60000; // a whole 10 MiB test on loopback, with room to spare
constexpr DWORD TEST_FILE_SIZE = 10 * 1024 * 1024;

// A downloader whose probe finds dwSize bytes and that launches no segment; its count is
// given by Count.
class CCountedDownloader : public CDownloader {
public:
    explicit CCountedDownloader(DWORD dwSize)
        : CDownloader("http://127.0.0.1/10MiB.bin", {}), m_dwSize(dwSize) {}
    DWORD Start() override { return ProbeAndPlan() ? m_dwTotalSize : SIZE_UNKNOWN; }
    void ProbeSize() override { m_dwTotalSize = m_dwSize; }
    void OpenSegment(DownloadSegment*) override {}

private:
    DWORD m_dwSize;
};

// A running test in the window as a tick finds it: its probe ended at dwStartTick with dwSize
// bytes, and dwReceived bytes were counted, the last of them (where the count is complete) at
// lastByteTick, else at nowTick. Leaves the clock at nowTick.
std::unique_ptr<CTestRun> countedRun(InjectedClock& clock, DWORD dwSize, DWORD dwStartTick,
                                     DWORD dwReceived, std::optional<DWORD> lastByteTick,
                                     DWORD nowTick) {
    auto pDownloader = std::make_unique<CCountedDownloader>(dwSize);
    CCountedDownloader* pCounted = pDownloader.get();
    TestRunOptions options;
    options.fEndWhenAllEnded = false;
    auto pRun =
        std::make_unique<CTestRun>("http://127.0.0.1/10MiB.bin", std::move(pDownloader), options);
    clock.Set(dwStartTick);
    EXPECT_EQ(pRun->Start(), StartOutcome::STARTED);
    clock.Set(lastByteTick.value_or(nowTick));
    if (dwReceived != 0)
        pCounted->AddReceived(dwReceived);
    clock.Set(nowTick);
    return pRun;
}

class TesterRun : public TesterWindow {};

// ---- Start refused ----------------------------------------------------------------------

TEST_F(TesterRun, RefusalsAnswerWithTheirMessageAndLeaveTheWindowIdle) {
    const std::string refused = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    HttpScriptServer noLength(listAnswer("404 Not Found", ""));
    HttpScriptServer list(listAnswer("200 OK", "Refused," + refused +
                                                   "/10MiB.bin\r\n"
                                                   "No size," +
                                                   noLength.Url("/10MiB.bin") +
                                                   "\r\n"
                                                   "Secure,https://127.0.0.1:9/10MiB.bin\r\n"));
    Open(list.Url("/"));
    ASSERT_EQ(Sites()->count(), 4);
    struct Case {
        const char* name;
        std::function<void()> choose;
        const char* message;
        bool fUrlBoxOpen;            // after the box
        int nWaitCursorAtBox;        // the wait cursor's depth while the box is open
        const char* label = nullptr; // the URL label after the box, where it matters
    };
    const Case cases[] = {
        {"nothing selected", [&] { m_pDlg->m_cboSites.SetCurSel(-1); }, SELECT_FIRST, false, 0},
        {"custom: the scheme alone", [&] { ChooseCustom(""); }, INVALID_URL, true, 0},
        {"custom: https", [&] { ChooseCustom("https://127.0.0.1:9/custom.bin"); }, NOT_VALID, false,
         0, "https://127.0.0.1:9/custom.bin"},
        {"site: https", [&] { Choose(2); }, NOT_VALID, false, 0, "https://127.0.0.1:9/10MiB.bin"},
        {"site: refused port", [&] { Choose(0); }, REFUSED, false, 0},
        {"custom: refused port", [&] { ChooseCustom(refused + "/10MiB.bin"); }, REFUSED, true, 0},
        {"site: HEAD answered 404", [&] { Choose(1); }, NO_LENGTH, false, 1},
        {"custom: HEAD answered 404", [&] { ChooseCustom(noLength.Url("/10MiB.bin")); }, NO_LENGTH,
         true, 1},
    };
    for (const Case& c : cases) {
        c.choose();
        m_boxes.m_calls.clear();
        int nWaitCursorAtBox = -1;
        m_boxes.onBox = [&](const MessageBoxCall&) { nWaitCursorAtBox = AfxGetWaitCursorCount(); };
        Press();
        m_boxes.onBox = nullptr;
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{c.message}) << c.name;
        if (!m_boxes.m_calls.empty()) // every box of the program bears its display name
            EXPECT_EQ(m_boxes.m_calls[0].strCaption, "Veltrano") << c.name;
        EXPECT_EQ(nWaitCursorAtBox, c.nWaitCursorAtBox) << c.name;
        ExpectIdle(c.name);
        EXPECT_EQ(UrlBoxOpen(), c.fUrlBoxOpen) << c.name;
        if (c.fUrlBoxOpen) {
            EXPECT_TRUE(FocusInUrlBox()) << c.name;
            EXPECT_FALSE(m_pDlg->m_lblUrl.IsWindowVisible()) << c.name;
        } else {
            // A closed URL box leaves its place to the label (also for a custom URL).
            EXPECT_TRUE(m_pDlg->m_lblUrl.IsWindowVisible()) << c.name;
        }
        if (c.label != nullptr)
            EXPECT_EQ(UrlLabel(), c.label) << c.name;
    }
}

// ---- the window while Start waits ---------------------------------------------------------------

// A server that accepts and never answers: meanwhile the window paints, shows the wait cursor
// and takes no click and no key; the probe's limit then ends the test in "Connection refused".
TEST_F(TesterRun, WhileTheProbeWaitsTheWindowPaintsAndTakesNoInput) {
    LoopbackServer silent([](Socket&, LoopbackServer& server) { server.Stall(60s); });
    const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/10MiB.bin";
    HttpScriptServer list(listAnswer("200 OK", "Silent," + url + "\r\n"));
    Open(list.Url("/"));
    QWidget* label = m_pDlg->m_lblThroughput.m_hWnd;
    QWidget* button = m_pDlg->GetDlgItem(IDC_STARTSTOP)->m_hWnd;

    QElapsedTimer clock;
    qint64 msUpdate = -1, msPaint = -1;
    int nWaitCursor = -1;
    EventWatch paints(label, QEvent::Paint, [&] {
        if (msUpdate >= 0 && msPaint < 0)
            msPaint = clock.elapsed();
    });
    EventWatch presses(button, QEvent::MouseButtonPress);
    EventWatch keys(Sites(), QEvent::KeyPress);
    QTimer::singleShot(1000, [&] {
        nWaitCursor = AfxGetWaitCursorCount();
        msUpdate = clock.elapsed();
        label->update(); // as when another window uncovers it
    });
    QTimer::singleShot(1500, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClick(Sites(), Qt::Key_Return);
    });
    qint64 msBox = -1;
    m_boxes.onBox = [&](const MessageBoxCall&) { msBox = clock.elapsed(); };
    clock.start();
    Press();
    m_boxes.onBox = nullptr;

    EXPECT_EQ(nWaitCursor, 1);
    ASSERT_GE(msUpdate, 0) << "no timer ran while the probe waited";
    ASSERT_GE(msPaint, 0) << "the label was not painted while the probe waited";
    EXPECT_LE(msPaint - msUpdate, 300);
    EXPECT_EQ(presses.count, 1); // the click on Start alone
    EXPECT_EQ(keys.count, 0);
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{REFUSED}); // Start ran once
    EXPECT_GE(msBox, 14000);
    EXPECT_LE(msBox, 20000);
    ExpectIdle("after the probe's limit");
}

// A server that answers every FTP command slowly, the probe's limit far off: Start as a whole is
// cancelled at the window's limit (shortened here).
TEST_F(TesterRun, StartThatOutlastsTheWindowsLimitIsCancelled) {
    LoopbackServer slow([](Socket& socket, LoopbackServer& server) {
        if (!server.Stall(900ms) || !socket.Send("220 slow\r\n"))
            return;
        std::string line;
        while (socket.ReadLine(line, 20s) && server.Stall(900ms)) {
            const std::string verb = line.substr(0, line.find(' '));
            socket.Send(verb == "USER"   ? "331 go on\r\n"
                        : verb == "PASS" ? "230 in\r\n"
                                         : "500 no\r\n");
        }
    });
    const std::string url = "ftp://127.0.0.1:" + std::to_string(slow.Port()) + "/pub/f.bin";
    HttpScriptServer list(listAnswer("200 OK", "Slow," + url + "\r\n"));
    Open(list.Url("/"));
    m_pDlg->m_probeLimit = 10000ms; // one deadline over the whole probe: not what ends it here
    m_pDlg->m_synchronousLimit = 2000ms;
    QElapsedTimer clock;
    qint64 msBox = -1;
    m_boxes.onBox = [&](const MessageBoxCall&) { msBox = clock.elapsed(); };
    clock.start();
    Press();
    m_boxes.onBox = nullptr;
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{REFUSED});
    EXPECT_GE(msBox, 1950); // the limit, give or take the clocks' rounding
    // Left alone, the probe alone would last past 4.5 s (five replies).
    EXPECT_LT(msBox, 4000);
    ExpectIdle("after the window's limit");
}

// ---- whole tests against the real servers ----------------------------------------------------

TEST_F(TesterRun, WholeHttpAndFtpTestsCompleteWithTheThroughput) {
    SKIP_UNLESS_ROOT("vsftpd");
    TestSite site(true);
    ASSERT_TRUE(site.Ok()) << site.Log();
    Open(site.HttpUrl("/"));
    const std::vector<std::string> items = SiteItems();
    const auto http = std::find(items.begin(), items.end(), "Local HTTP 10 MiB");
    ASSERT_NE(http, items.end());

    struct Case {
        const char* name;
        std::function<void()> start;
        bool fCustom;
    };
    const Case cases[] = {
        {"HTTP site, Enter",
         [&] {
             Choose(int(http - items.begin()));
             PressEnter();
         },
         false},
        {"FTP custom URL, the button",
         [&] {
             ChooseCustom(site.FtpUrl("/pub/speed/10MiB.bin"));
             Press();
         },
         true},
    };
    for (const Case& c : cases) {
        m_boxes.m_calls.clear();
        struct AtBox {
            std::string caption;
            bool fSitesEnabled = false;
            bool fDownloaderThere = false;
        } atBox;
        m_boxes.onBox = [&](const MessageBoxCall&) {
            atBox = {Caption(), m_pDlg->m_cboSites.IsWindowEnabled() != FALSE,
                     m_pDlg->m_pRun != nullptr};
        };
        c.start();
        EXPECT_EQ(Caption(), "Stop") << c.name;
        EXPECT_FALSE(m_pDlg->m_cboSites.IsWindowEnabled()) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.m_calls.empty(); }, TEST_DEADLINE_MS))
            << c.name;
        m_boxes.onBox = nullptr;

        ASSERT_EQ(m_boxes.m_calls.size(), 1u) << c.name;
        const MessageBoxCall& box = m_boxes.m_calls[0];
        EXPECT_EQ(box.strCaption, "Veltrano") << c.name;
        EXPECT_EQ(box.pOwner, m_pDlg.get()) << c.name;
        // The box gives the throughput of the completing tick.
        EXPECT_EQ(box.strText, COMPLETED + m_pDlg->m_lblThroughput.GetWindowText()) << c.name;
        EXPECT_EQ(m_pDlg->m_lblProgress.GetWindowText(), "10.00M of 10.00M(100.00%)") << c.name;
        EXPECT_EQ(atBox.caption, "Start") << c.name;
        EXPECT_TRUE(atBox.fSitesEnabled) << c.name;
        EXPECT_TRUE(atBox.fDownloaderThere) << c.name;
        ExpectIdle(c.name);
        EXPECT_EQ(UrlBoxOpen(), c.fCustom) << c.name;
    }
}

// ---- Stop ------------------------------------------------------------------------------------

TEST_F(TesterRun, StopKeepsTheLastFiguresAndLeavesTheUrlBoxClosed) {
    // The list at "/"; the test file's segments send 64 KiB each and then stall.
    HttpScriptServer server(
        [](const HttpRequest& request, Socket& socket, LoopbackServer& loopback) {
            if (request.target == "/")
                return HttpScriptServer::SendResponse(socket, "200 OK", {}, "");
            if (request.method == "HEAD")
                return HttpScriptServer::File(TEST_FILE_SIZE)(request, socket, loopback);
            std::uint64_t first = 0, last = 0;
            request.Range(first, last);
            HttpScriptServer::SendResponse(socket, "206 Partial Content",
                                           {"Content-Length: " + std::to_string(last - first + 1)},
                                           "", false);
            HttpScriptServer::SendPattern(
                socket, first, std::min<std::uint64_t>(last - first + 1, 64 * 1024), loopback);
            loopback.Stall(std::chrono::seconds(60)); // ends when the server stops
            return false;
        });
    Open(server.Url("/"));
    ChooseCustom(server.Url("/10MiB.bin"));
    Press();
    ASSERT_EQ(Caption(), "Stop");
    EXPECT_FALSE(UrlBoxOpen());
    EXPECT_EQ(m_pDlg->m_lblThroughput.GetWindowText(), "0.00Mbps");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_pDlg->m_lblProgress.GetWindowText().empty(); },
                                TEST_DEADLINE_MS));

    Press();
    const std::string figures[] = {m_pDlg->m_lblThroughput.GetWindowText(),
                                   m_pDlg->m_lblProgress.GetWindowText(),
                                   m_pDlg->m_lblElapsed.GetWindowText()};
    ExpectIdle("after Stop");
    EXPECT_FALSE(UrlBoxOpen());
    EXPECT_TRUE(m_boxes.m_calls.empty());
    // Ticks would have moved the elapsed seconds on.
    QTest::qWait(3 * CTesterDlg::PROGRESS_INTERVAL_MS);
    EXPECT_EQ(m_pDlg->m_lblThroughput.GetWindowText(), figures[0]);
    EXPECT_EQ(m_pDlg->m_lblProgress.GetWindowText(), figures[1]);
    EXPECT_EQ(m_pDlg->m_lblElapsed.GetWindowText(), figures[2]);

    Press(); // the custom item is still selected, but its box is closed
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{SELECT_FIRST});
    ExpectIdle("after Start again");
}

// A server that answers every ranged GET with an error page exactly as long as the file: the
// pages are no data of the file, so the count stays at 0 and the test never completes.
TEST_F(TesterRun, ErrorAnswersToTheSegmentsNeverComplete) {
    constexpr std::uint64_t SIZE = 300000;
    HttpScriptServer server([](const HttpRequest& r, Socket& socket, LoopbackServer& srv) {
        if (r.target == "/")
            return HttpScriptServer::SendResponse(socket, "200 OK", {}, "");
        if (r.method == "HEAD")
            return HttpScriptServer::File(SIZE)(r, socket, srv);
        socket.Send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: " + std::to_string(SIZE) +
                    "\r\n\r\n");
        return HttpScriptServer::SendPattern(socket, 0, SIZE, srv);
    });
    Open(server.Url("/"));
    ChooseCustom(server.Url("/f.bin"));
    Press();
    ASSERT_EQ(Caption(), "Stop");
    const CTestRun* pRun = m_pDlg->m_pRun.get();
    ASSERT_NE(pRun, nullptr);
    // Every segment ends (refused), then a few more ticks come and go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pRun->Snapshot().AllEnded(); }, TEST_DEADLINE_MS));
    QTest::qWait(3 * CTesterDlg::PROGRESS_INTERVAL_MS);
    EXPECT_TRUE(m_boxes.m_calls.empty()) << m_boxes.m_calls[0].strText;
    EXPECT_EQ(Caption(), "Stop");
    EXPECT_EQ(pRun->Snapshot().dwReceived, 0u);
    EXPECT_EQ(m_pDlg->m_lblProgress.GetWindowText(), "0.00M of 0.29M(0.00%)");
    Press();
    ExpectIdle("after Stop");
    EXPECT_TRUE(m_boxes.m_calls.empty());
}

// 10 MiB paced over about 350 ms after a size probe that takes a second: the last byte comes
// about 250 ms before the tick that sees the count complete (ticks every 300 ms from Start's
// return), so a figure timed to that tick (about 60 % of the truth), or with a clock that
// includes the probe, is far off. 350 ms is long beside the scheduling delays of a loaded
// machine, which a shorter spread made count.
TEST_F(TesterRun, CompletionFigureIsTheRateFromTheProbesEndToTheLastByte) {
    constexpr std::uint64_t SIZE = 10485760;
    constexpr auto SPREAD = std::chrono::milliseconds(350);
    constexpr std::uint64_t CHUNK = 64 * 1024;
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::optional<Clock::time_point> firstGet;
    Clock::time_point lastSent{};
    Clock::time_point headAnswered{};
    std::string list;
    HttpScriptServer server([&](const HttpRequest& r, Socket& socket, LoopbackServer& srv) {
        std::uint64_t first = 0, last = 0;
        if (r.target == "/")
            return HttpScriptServer::SendResponse(socket, "200 OK", {}, list);
        if (r.method == "HEAD") {
            srv.Stall(std::chrono::seconds(1)); // a slow probe: a server far away, or a busy one
            const bool fSent = HttpScriptServer::File(SIZE)(r, socket, srv);
            std::lock_guard guard(lock);
            headAnswered = Clock::now();
            return fSent;
        }
        if (r.method != "GET" || !r.Range(first, last))
            return HttpScriptServer::File(SIZE)(r, socket, srv);
        const std::uint64_t count = last - first + 1;
        if (!HttpScriptServer::SendRangeHead(socket, first, last, SIZE))
            return false;
        Clock::time_point t0;
        {
            std::lock_guard guard(lock);
            firstGet = firstGet.value_or(Clock::now());
            t0 = *firstGet;
        }
        // Every segment spreads its bytes evenly over the same SPREAD from the first GET.
        for (std::uint64_t sent = 0; sent < count;) {
            const std::uint64_t n = std::min(CHUNK, count - sent);
            std::this_thread::sleep_until(t0 + SPREAD * (sent + n) / count);
            if (!HttpScriptServer::SendPattern(socket, first + sent, n, srv))
                return false;
            sent += n;
        }
        std::lock_guard guard(lock);
        lastSent = std::max(lastSent, Clock::now());
        return true;
    });
    list = "Paced," + server.Url("/paced.bin") + "\r\n";
    Open(server.Url("/"));
    Choose(0);

    Press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.m_calls.empty(); }, TEST_DEADLINE_MS));
    ASSERT_EQ(m_boxes.m_calls.size(), 1u);
    const std::string text = m_boxes.m_calls[0].strText;
    ASSERT_EQ(text.rfind(COMPLETED, 0), 0u) << text;
    const double shown = std::strtod(text.c_str() + std::strlen(COMPLETED), nullptr);
    std::lock_guard guard(lock);
    const double seconds = std::chrono::duration<double>(lastSent - headAnswered).count();
    const double truth = static_cast<double>(SIZE) * 8.0 / 1048576.0 / seconds;
    EXPECT_NEAR(shown, truth, truth * 0.05) << text << " after " << seconds << " s";
    EXPECT_EQ(m_pDlg->m_lblThroughput.GetWindowText() + "", text.substr(std::strlen(COMPLETED)));
}

// ---- progress figures ------------------------------------------------------------------------

// A tick's figures from the run state it finds: the counter, the size, the start and the clock.
struct TickCase {
    const char* name;
    DWORD dwReceived;
    DWORD dwSize;
    DWORD dwStartTick;
    DWORD dwElapsedMs;
    const char* throughput;
    const char* elapsed;
    const char* progress;
    bool fCompletes;
    std::optional<DWORD> lastByteMs = {}; // after the start, when the engine recorded it
};

// Every shared row from an ordinary start and from one the tick count wraps after, then the
// window's own rows.
std::vector<TickCase> tickCases() {
    std::vector<TickCase> cases;
    for (const testsupport::ProgressRow& r : testsupport::PROGRESS_ROWS) {
        // The engine marks an empty file complete at the probe's end: the window's own row
        // "size 0, complete at the probe" below is what a tick then shows.
        if (r.dwSize == 0)
            continue;
        for (DWORD dwStartTick : {1000u, 0xFFFFFF00u}) {
            cases.push_back({r.name, r.dwReceived, r.dwSize, dwStartTick, r.dwElapsedMs,
                             r.throughput, r.elapsed, r.progress, r.fComplete});
        }
    }
    const TickCase windowCases[] = {
        {"no time, no byte", 0, 10485760, 1000, 0, "0.00Mbps", "0.000 Seconds",
         "0.00M of 10.00M(0.00%)", false},
        // Completed tests are timed to their last byte, not to the tick that sees them.
        {"last byte 50 ms after Start", 10485760, 10485760, 1000, 300, "1600.00Mbps",
         "0.050 Seconds", "10.00M of 10.00M(100.00%)", true, 50},
        {"every byte in before Start returned, seen a second later", 10485760, 10485760, 1000, 1300,
         "4000.00Mbps", "0.020 Seconds", "10.00M of 10.00M(100.00%)", true, 20},
        {"tick count wraps before the last byte", 10485760, 10485760, 0xFFFFFFC0, 300, "800.00Mbps",
         "0.100 Seconds", "10.00M of 10.00M(100.00%)", true, 100},
        {"last byte within the start's millisecond", 1025, 1025, 1000, 300, "7.82Mbps",
         "0.001 Seconds", "0.00M of 0.00M(100.00%)", true, 0},
        {"size 0, complete at the probe", 0, 0, 1000, 300, "0.00Mbps", "0.001 Seconds",
         "0.00M of 0.00M(0.00%)", true, 0},
    };
    cases.insert(cases.end(), std::begin(windowCases), std::end(windowCases));
    return cases;
}

TEST_F(TesterRun, TicksShowTheFiguresAndCompleteOnEquality) {
    Open("http://127.0.0.1:0/"); // no list: the test sets the run state itself
    InjectedClock clock;
    for (const TickCase& c : tickCases()) {
        SCOPED_TRACE("start tick " + std::to_string(c.dwStartTick));
        m_boxes.m_calls.clear();
        // The clock wraps modulo 2^32 where the case says so.
        m_pDlg->m_pRun = countedRun(
            clock, c.dwSize, c.dwStartTick, c.dwReceived,
            c.lastByteMs ? std::optional<DWORD>(c.dwStartTick + *c.lastByteMs) : std::nullopt,
            c.dwStartTick + c.dwElapsedMs);
        m_pDlg->m_cboSites.EnableWindow(FALSE);
        m_pDlg->GetDlgItem(IDC_STARTSTOP)->SetWindowText("Stop");
        for (CLabel* pLabel :
             {&m_pDlg->m_lblThroughput, &m_pDlg->m_lblElapsed, &m_pDlg->m_lblProgress})
            pLabel->SetWindowText("-");

        m_pDlg->SendMessage(WM_TIMER, CTesterDlg::PROGRESS_TIMER_ID);

        EXPECT_EQ(m_pDlg->m_lblThroughput.GetWindowText(), c.throughput) << c.name;
        EXPECT_EQ(m_pDlg->m_lblElapsed.GetWindowText(), c.elapsed) << c.name;
        EXPECT_EQ(m_pDlg->m_lblProgress.GetWindowText(), c.progress) << c.name;
        if (c.fCompletes) {
            ASSERT_EQ(m_boxes.m_calls.size(), 1u) << c.name;
            EXPECT_EQ(m_boxes.m_calls[0].strText, std::string(COMPLETED) + c.throughput) << c.name;
            EXPECT_EQ(m_boxes.m_calls[0].strCaption, "Veltrano") << c.name;
            ExpectIdle(c.name);
        } else {
            EXPECT_TRUE(m_boxes.m_calls.empty()) << c.name;
            EXPECT_EQ(Caption(), "Stop") << c.name;
            EXPECT_NE(m_pDlg->m_pRun, nullptr) << c.name;
        }
    }
    m_pDlg->m_pRun.reset();
}

} // namespace
