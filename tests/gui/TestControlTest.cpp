// The test control in the window: the site list at start-up, the choice of a URL, Start and
// its refusals, whole tests against nginx and vsftpd, Stop, the progress figures, and the
// safety of the local copy and of passwords.
#include "FtpScriptServer.h"
#include "GuiTest.h"
#include "Host.h"
#include "HttpScriptServer.h"
#include "ProgressRows.h"
#include "TestSite.h"
#include "control/SiteListUrl.h"
#include "platform/base/TickCount.h"
#include "platform/gui/App.h"
#include "res/Resource.h"
#include "ui/TesterDlg.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace {

using testsupport::FreeLoopbackPort;
using testsupport::FtpScriptServer;
using testsupport::HttpRequest;
using testsupport::HttpScriptServer;
using testsupport::LoopbackServer;
using testsupport::ReadFile;
using testsupport::Socket;
using testsupport::TestSite;
using namespace std::chrono_literals;

constexpr const char* CUSTOM_URL = "Custom URL";
constexpr const char* LIST_FAILED = "Unable to download URL list";
constexpr const char* SELECT_FIRST = "Please select an URL first";
constexpr const char* INVALID_URL = "Invalid URL";
constexpr const char* NOT_VALID = "It is not an valid URL";
constexpr const char* REFUSED = "Connection refused";
constexpr const char* NO_LENGTH = "No Content-Length is returned from the server, test skipped";
constexpr const char* COMPLETED = "Download completed\r\nThroughput: ";
constexpr int TEST_DEADLINE_MS = 60000; // a whole 10 MiB test on loopback, with room to spare
constexpr DWORD TEST_FILE_SIZE = 10 * 1024 * 1024;

// An environment variable that comes back to its previous value (or to being unset) when this
// goes. Set(nullptr) unsets it.
class ScopedEnv {
public:
    explicit ScopedEnv(std::string strName) : m_strName(std::move(strName)) {
        if (const char* psz = std::getenv(m_strName.c_str()))
            m_previous = psz;
    }
    ~ScopedEnv() { Set(m_previous ? m_previous->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const char* pszValue) const {
        if (pszValue != nullptr)
            ::setenv(m_strName.c_str(), pszValue, 1);
        else
            ::unsetenv(m_strName.c_str());
    }

private:
    std::string m_strName;
    std::optional<std::string> m_previous;
};

// A directory of its own as $TEMP while it exists; the previous $TEMP comes back after.
class ScopedTemp {
public:
    ScopedTemp() {
        char dirTemplate[] = "/tmp/vt-control-XXXXXX";
        if (::mkdtemp(dirTemplate) != nullptr)
            m_strDir = dirTemplate;
        m_temp.Set(m_strDir.c_str());
    }
    ~ScopedTemp() {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }
    const std::string& Dir() const { return m_strDir; }
    std::string Copy() const { return m_strDir + "/" + SITE_LIST_FILE_NAME; }

private:
    std::string m_strDir;
    ScopedEnv m_temp{"TEMP"};
};

// Answers every request for the list with this status and body.
HttpScriptServer::Script listAnswer(const std::string& status, const std::string& body) {
    return [status, body](const HttpRequest&, Socket& socket, LoopbackServer&) {
        return HttpScriptServer::SendResponse(socket, status, {}, body);
    };
}

DWORD g_dwNow = 0;

// The window's clock reads g_dwNow while this exists.
struct InjectedClock {
    InjectedClock() {
        SetTickCountSource([] { return g_dwNow; });
    }
    ~InjectedClock() { SetTickCountSource(nullptr); }
};

// A downloader that never starts, with its counter set by the test and, where given, the
// moment of its last byte (under an InjectedClock, which it leaves at that moment).
class CCountedDownloader : public CDownloader {
public:
    explicit CCountedDownloader(DWORD dwReceived, std::optional<DWORD> lastByteTick = {})
        : CDownloader("http://127.0.0.1/10MiB.bin") {
        m_dwReceived = dwReceived;
        if (lastByteTick) {
            g_dwNow = *lastByteTick;
            RecordMark(MARK_COMPLETE, dwReceived);
        }
    }
    void ProbeSize() override {}
    void OpenSegment(DownloadSegment*) override {}
};

class TestControl : public ::testing::Test {
protected:
    void SetUp() override { m_strPreviousListUrl = SiteListUrl(); }
    void TearDown() override {
        m_pDlg.reset();
        SetSiteListUrlForTesting(m_strPreviousListUrl.c_str());
    }

    // A new main window whose list comes from listUrl; boxes recorded so far are forgotten.
    void Open(const std::string& listUrl) {
        m_pDlg.reset();
        m_boxes.m_calls.clear();
        SetSiteListUrlForTesting(listUrl.c_str());
        m_pDlg = std::make_unique<CTesterDlg>();
        ASSERT_TRUE(m_pDlg->Create());
    }

    QComboBox* Sites() const { return static_cast<QComboBox*>(m_pDlg->m_cboSites.m_hWnd); }
    QLineEdit* UrlBox() const { return static_cast<QLineEdit*>(m_pDlg->m_editUrl.m_hWnd); }
    std::vector<std::string> SiteItems() const {
        std::vector<std::string> items;
        for (int i = 0; i < Sites()->count(); ++i)
            items.push_back(Sites()->itemText(i).toStdString());
        return items;
    }
    // Picks an item as a person does: the box reports the change of selection.
    void Choose(int nItem) { Sites()->setCurrentIndex(nItem); }
    void ChooseCustom(const std::string& typed) {
        Choose(0);
        Choose(Sites()->count() - 1);
        QTest::keyClicks(UrlBox(), QString::fromStdString(typed)); // replaces the "http://"
        ASSERT_EQ(UrlBox()->text().toStdString(), typed.empty() ? "http://" : typed);
    }
    void Press() { QTest::mouseClick(m_pDlg->GetDlgItem(IDC_STARTSTOP)->m_hWnd, Qt::LeftButton); }
    void PressEnter() {
        QTest::keyClick(Sites(), Qt::Key_Return);
        QCoreApplication::processEvents(); // the posted command
    }
    std::string Caption() const { return m_pDlg->GetDlgItem(IDC_STARTSTOP)->GetWindowText(); }
    bool UrlBoxOpen() const {
        return m_pDlg->m_editUrl.IsWindowEnabled() && m_pDlg->m_editUrl.IsWindowVisible();
    }
    bool FocusInUrlBox() const { return m_pDlg->m_hWnd->focusWidget() == UrlBox(); }
    std::string UrlLabel() const { return m_pDlg->m_lblUrl.GetWindowText(); }

    // The window is idle: nothing runs and a new test can be chosen.
    void ExpectIdle(const std::string& what) const {
        EXPECT_EQ(Caption(), "Start") << what;
        EXPECT_TRUE(m_pDlg->m_cboSites.IsWindowEnabled()) << what;
        EXPECT_EQ(m_pDlg->m_pDownloader, nullptr) << what;
        EXPECT_EQ(AfxGetWaitCursorCount(), 0) << what;
    }

    ScopedTemp m_temp;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<CTesterDlg> m_pDlg;
    std::string m_strPreviousListUrl;
};

// ---- start-up ------------------------------------------------------------------------------

TEST_F(TestControl, ListFetchedWithOneGetAndShownWithCustomUrlLast) {
    HttpScriptServer list(listAnswer("200 OK", "Loopback 10 MiB,http://127.0.0.1:9/10MiB.bin\r\n"
                                               "Loopback FTP,ftp://127.0.0.1:9/pub/a.bin\r\n"));
    Open(list.Url("/lists/"));
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(),
              (std::vector<std::string>{"Loopback 10 MiB", "Loopback FTP", CUSTOM_URL}));
    EXPECT_EQ(Sites()->currentIndex(), 0);
    EXPECT_EQ(m_pDlg->m_lblUrlCaption.GetWindowText(), "URL:");
    EXPECT_EQ(UrlLabel(), "http://127.0.0.1:9/10MiB.bin");
    EXPECT_FALSE(UrlBoxOpen());
    EXPECT_EQ(AfxGetWaitCursorCount(), 0);

    const std::vector<HttpRequest> requests = list.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/lists/");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[0].Header("Accept"),
              "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
              "application/x-shockwave-flash, application/vnd.ms-excel, "
              "application/vnd.ms-powerpoint, application/msword, */*");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Corvantis/1.0");
    EXPECT_EQ(ReadFile(m_temp.Copy()), "Loopback 10 MiB,http://127.0.0.1:9/10MiB.bin\r\n"
                                       "Loopback FTP,ftp://127.0.0.1:9/pub/a.bin\r\n");
}

TEST_F(TestControl, ListUrlFromTheEnvironmentTakesThePlaceOfTheBuildValue) {
    HttpScriptServer list(
        listAnswer("200 OK", "From the environment,http://127.0.0.1:9/e.bin\r\n"));
    const std::string envUrl = list.Url("/org/list");
    const std::string builtIn = BuiltInSiteListUrl();
    ScopedEnv variable(SITE_LIST_URL_VARIABLE);
    struct Case {
        const char* name;
        const char* pszEnv;     // nullptr: unset
        const char* pszTesting; // a test's choice; nullptr: none
        std::string expected;
    };
    const Case cases[] = {
        {"unset", nullptr, nullptr, builtIn},
        {"empty", "", nullptr, builtIn},
        {"set", envUrl.c_str(), nullptr, envUrl},
        {"a test's choice wins", envUrl.c_str(), "http://127.0.0.1:0/", "http://127.0.0.1:0/"},
    };
    for (const Case& c : cases) {
        variable.Set(c.pszEnv);
        SetSiteListUrlForTesting(c.pszTesting);
        EXPECT_EQ(SiteListUrl(), c.expected) << c.name;
    }

    // A window opened now fetches its list from there.
    variable.Set(envUrl.c_str());
    SetSiteListUrlForTesting(nullptr);
    m_pDlg = std::make_unique<CTesterDlg>();
    ASSERT_TRUE(m_pDlg->Create());
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(), (std::vector<std::string>{"From the environment", CUSTOM_URL}));
    const std::vector<HttpRequest> requests = list.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/org/list");
}

TEST_F(TestControl, FailedListShowsItsMessageBeforeTheWindowThenAnEmptySitesBox) {
    for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
        HttpScriptServer list(listAnswer(status, "A,http://127.0.0.1:9/a.bin\r\n"));
        bool fWindowShownAtBox = true;
        int nWaitCursorAtBox = -1;
        m_boxes.onBox = [&](const MessageBoxCall&) {
            fWindowShownAtBox = m_pDlg->m_hWnd->isVisible();
            nWaitCursorAtBox = AfxGetWaitCursorCount();
        };
        Open(list.Url("/"));
        m_boxes.onBox = nullptr;
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{LIST_FAILED}) << status;
        EXPECT_EQ(m_boxes.m_calls.at(0).strCaption, "Veltrano") << status;
        EXPECT_FALSE(fWindowShownAtBox) << status;
        EXPECT_EQ(nWaitCursorAtBox, 0) << status;
        EXPECT_TRUE(m_pDlg->m_hWnd->isVisible()) << status;
        EXPECT_EQ(Sites()->count(), 0) << status; // not even "Custom URL"
        EXPECT_FALSE(std::filesystem::exists(m_temp.Copy())) << status;

        m_boxes.m_calls.clear();
        Press();
        EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{SELECT_FIRST}) << status;
        ExpectIdle(status);
    }
}

TEST_F(TestControl, ListWithoutEntriesOffersOnlyCustomUrlAndKeepsTheTemplateTexts) {
    HttpScriptServer list(listAnswer("200 OK", "no comma\r\n,,,\r\nname only,\r\nA,unended"));
    Open(list.Url("/"));
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(SiteItems(), std::vector<std::string>{CUSTOM_URL});
    EXPECT_EQ(Sites()->currentIndex(), -1);
    EXPECT_EQ(m_pDlg->m_lblUrlCaption.GetWindowText(), "URL:");
    EXPECT_EQ(UrlLabel(), "Static");
}

TEST_F(TestControl, AnEntryNamedCustomUrlActsAsTheCustomItem) {
    HttpScriptServer list(listAnswer("200 OK", "Custom URL,http://127.0.0.1:9/a.bin\r\n"
                                               "Site,http://127.0.0.1:9/b.bin\r\n"));
    Open(list.Url("/"));
    EXPECT_EQ(SiteItems(), (std::vector<std::string>{CUSTOM_URL, "Site", CUSTOM_URL}));
    Choose(1);
    ASSERT_FALSE(UrlBoxOpen());
    Choose(0);
    EXPECT_TRUE(UrlBoxOpen());
    EXPECT_EQ(UrlBox()->text(), "http://");
}

// ---- selection ------------------------------------------------------------------------------

TEST_F(TestControl, CustomUrlOpensTheUrlBoxAndASiteClosesIt) {
    const std::string longUrl = "http://127.0.0.1:9/speed/files/of/the/week/100MiB.bin";
    HttpScriptServer list(
        listAnswer("200 OK", "One,http://127.0.0.1:9/one.bin\r\nTwo," + longUrl + "\r\n"));
    Open(list.Url("/"));

    Choose(2);
    EXPECT_TRUE(UrlBoxOpen());
    EXPECT_EQ(UrlBox()->text(), "http://");
    EXPECT_EQ(UrlBox()->selectedText(), "http://");
    EXPECT_TRUE(FocusInUrlBox());
    EXPECT_FALSE(m_pDlg->m_lblUrl.IsWindowVisible());

    QTest::keyClicks(UrlBox(), "ftp://127.0.0.1:9/typed.bin");
    Choose(1);
    EXPECT_EQ(UrlBox()->text(), "");
    EXPECT_FALSE(m_pDlg->m_editUrl.IsWindowEnabled());
    EXPECT_FALSE(m_pDlg->m_editUrl.IsWindowVisible());
    EXPECT_TRUE(m_pDlg->m_lblUrl.IsWindowVisible());
    EXPECT_EQ(UrlLabel(), AbbreviateUrl(longUrl));

    QTest::keyClicks(UrlBox(), "typed while closed");
    Choose(2);
    EXPECT_EQ(UrlBox()->text(), "http://");
}

TEST_F(TestControl, ChoosingTheSelectedCustomItemAgainInTheListReopensTheUrlBox) {
    // A list without entries: "Custom URL" is the only way to a test. A refusal that closes
    // the URL box leaves the item selected; choosing it again must open the box.
    HttpScriptServer list(listAnswer("200 OK", "no entry here\r\n"));
    Open(list.Url("/"));
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/10MiB.bin";
    for (ListGesture gesture : {ListGesture::Click, ListGesture::Enter}) {
        const std::string how = gesture == ListGesture::Click ? "click" : "Enter";
        m_boxes.m_calls.clear();
        ASSERT_TRUE(PickInOpenList(Sites(), 0, gesture)) << how;
        QTest::keyClicks(UrlBox(), "https://127.0.0.1:9/custom.bin");
        Press();
        ASSERT_EQ(m_boxes.Texts(), std::vector<std::string>{NOT_VALID}) << how;
        ASSERT_FALSE(UrlBoxOpen()) << how;
        ASSERT_EQ(Sites()->currentIndex(), 0) << how;

        ASSERT_TRUE(PickInOpenList(Sites(), 0, gesture)) << how;
        EXPECT_TRUE(UrlBoxOpen()) << how;
        EXPECT_EQ(UrlBox()->text(), "http://") << how;
        EXPECT_EQ(UrlBox()->selectedText(), "http://") << how;
        EXPECT_TRUE(FocusInUrlBox()) << how;
        // Start takes the typed URL now (the port refuses it).
        QTest::keyClicks(UrlBox(), QString::fromStdString(refused));
        Press();
        EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{NOT_VALID, REFUSED})) << how;
        ExpectIdle(how);
    }
}

// ---- Start refused ----------------------------------------------------------------------

TEST_F(TestControl, RefusalsAnswerWithTheirMessageAndLeaveTheWindowIdle) {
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
TEST_F(TestControl, WhileTheProbeWaitsTheWindowPaintsAndTakesNoInput) {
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

// A server that answers every FTP command, each a little within the probe's limit: Start as a
// whole is cancelled at the window's limit (both shortened here).
TEST_F(TestControl, StartThatOutlastsTheWindowsLimitIsCancelled) {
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
    m_pDlg->m_probeLimit = 1500ms;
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

TEST_F(TestControl, WholeHttpAndFtpTestsCompleteWithTheThroughput) {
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
                     m_pDlg->m_pDownloader != nullptr};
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

TEST_F(TestControl, StopKeepsTheLastFiguresAndLeavesTheUrlBoxClosed) {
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
TEST_F(TestControl, ErrorAnswersToTheSegmentsNeverComplete) {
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
    const CDownloader* pDownloader = m_pDlg->m_pDownloader.get();
    ASSERT_NE(pDownloader, nullptr);
    // Every segment ends (refused), then a few more ticks come and go.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < pDownloader->m_nSegments; ++i)
                if (pDownloader->m_pSegments[i]->eEnded.load() == SegmentEnd::RUNNING)
                    return false;
            return true;
        },
        TEST_DEADLINE_MS));
    QTest::qWait(3 * CTesterDlg::PROGRESS_INTERVAL_MS);
    EXPECT_TRUE(m_boxes.m_calls.empty()) << m_boxes.m_calls[0].strText;
    EXPECT_EQ(Caption(), "Stop");
    EXPECT_EQ(pDownloader->m_dwReceived.load(), 0u);
    EXPECT_EQ(m_pDlg->m_lblProgress.GetWindowText(), "0.00M of 0.29M(0.00%)");
    Press();
    ExpectIdle("after Stop");
    EXPECT_TRUE(m_boxes.m_calls.empty());
}

// 10 MiB paced over about 120 ms, less than half a tick, after a size probe that takes a second:
// a figure timed to the tick that sees the count complete, or with a clock that includes the
// probe, is far off.
TEST_F(TestControl, CompletionFigureIsTheRateFromTheProbesEndToTheLastByte) {
    constexpr std::uint64_t SIZE = 10485760;
    constexpr auto SPREAD = std::chrono::milliseconds(120);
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

TEST_F(TestControl, TicksShowTheFiguresAndCompleteOnEquality) {
    struct Case {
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
    // Every shared row from an ordinary start and from one the tick count wraps after.
    std::vector<Case> cases;
    for (const testsupport::ProgressRow& r : testsupport::PROGRESS_ROWS) {
        for (DWORD dwStartTick : {1000u, 0xFFFFFF00u}) {
            cases.push_back({r.name, r.dwReceived, r.dwSize, dwStartTick, r.dwElapsedMs,
                             r.throughput, r.elapsed, r.progress, r.fComplete});
        }
    }
    const Case windowCases[] = {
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
    Open("http://127.0.0.1:0/"); // no list: the test sets the run state itself
    InjectedClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE("start tick " + std::to_string(c.dwStartTick));
        m_boxes.m_calls.clear();
        m_pDlg->m_pDownloader = std::make_unique<CCountedDownloader>(
            c.dwReceived,
            c.lastByteMs ? std::optional<DWORD>(c.dwStartTick + *c.lastByteMs) : std::nullopt);
        m_pDlg->m_dwTestSize = c.dwSize;
        m_pDlg->m_dwStartTick = c.dwStartTick;
        m_pDlg->m_cboSites.EnableWindow(FALSE);
        m_pDlg->GetDlgItem(IDC_STARTSTOP)->SetWindowText("Stop");
        for (CLabel* pLabel :
             {&m_pDlg->m_lblThroughput, &m_pDlg->m_lblElapsed, &m_pDlg->m_lblProgress})
            pLabel->SetWindowText("-");
        g_dwNow = c.dwStartTick + c.dwElapsedMs; // wraps modulo 2^32 where the case says so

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
            EXPECT_NE(m_pDlg->m_pDownloader, nullptr) << c.name;
        }
    }
    m_pDlg->m_pDownloader.reset();
}

// ---- safety ----------------------------------------------------------------------------------

TEST_F(TestControl, LocalCopyReplacesAPlantedSymlinkAndIsPrivate) {
    const std::string body = "A,http://127.0.0.1:9/a.bin\r\n";
    HttpScriptServer list(listAnswer("200 OK", body));
    ScopedTemp elsewhere; // then $TEMP is this one's; the copy goes to m_temp below
    const std::string victim = elsewhere.Dir() + "/victim";
    std::ofstream(victim) << "not yours";
    ::setenv("TEMP", m_temp.Dir().c_str(), 1);
    ASSERT_EQ(::symlink(victim.c_str(), m_temp.Copy().c_str()), 0);

    Open(list.Url("/"));
    EXPECT_TRUE(m_boxes.m_calls.empty());
    EXPECT_EQ(ReadFile(victim), "not yours");
    struct stat st {};
    ASSERT_EQ(::lstat(m_temp.Copy().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(m_temp.Copy()), body);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_temp.Dir()), {}), 1)
        << "nothing but the copy is left behind";
    EXPECT_EQ(SiteItems(), (std::vector<std::string>{"A", CUSTOM_URL}));
}

TEST_F(TestControl, FileErrorGoesToTheExceptionBoxInsteadOfTheListMessage) {
    HttpScriptServer list(listAnswer("200 OK", "A,http://127.0.0.1:9/a.bin\r\n"));
    const std::string missing = m_temp.Dir() + "/missing";
    ::setenv("TEMP", missing.c_str(), 1);
    Open(list.Url("/"));
    ::setenv("TEMP", m_temp.Dir().c_str(), 1);
    ASSERT_EQ(m_boxes.m_calls.size(), 1u);
    EXPECT_EQ(m_boxes.m_calls[0].strText,
              "Cannot create " + missing + "/ServerList: No such file or directory");
    EXPECT_EQ(m_boxes.m_calls[0].nType & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(Sites()->count(), 0);
    EXPECT_EQ(AfxGetWaitCursorCount(), 0);
}

TEST_F(TestControl, PasswordsNeverReachTheUrlLabelButDoReachTheServer) {
    FtpScriptServer ftp;
    ftp.SetReply("PASS", "530 Login incorrect.");
    const std::string shortUrl = ftp.Url("/pub/a.bin", "speedtest:hunter2");
    const std::string longUrl = ftp.Url("/pub/speed/files/pattern10MiB.bin", "speedtest:hunter2");
    HttpScriptServer list(
        listAnswer("200 OK", "Short," + shortUrl + "\r\nLong," + longUrl +
                                 "\r\nSecure,https://u:hunter2@127.0.0.1:9/\r\n"));
    Open(list.Url("/"));
    std::vector<std::string> shown; // the label at each step, and while each box is open
    m_boxes.onBox = [&](const MessageBoxCall&) { shown.push_back(UrlLabel()); };
    shown.push_back(UrlLabel()); // the first site
    Press();                     // refused log-on, while the label shows the site
    Choose(1);
    shown.push_back(UrlLabel());
    Choose(2);
    Press(); // not a valid URL: the entry's URL is shown again
    shown.push_back(UrlLabel());
    ChooseCustom(longUrl);
    Press(); // the custom URL is shown while the test starts
    m_boxes.onBox = nullptr;

    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{REFUSED, NOT_VALID, REFUSED}));
    ASSERT_EQ(shown.size(), 6u);
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find(":****@"), std::string::npos) << text;
    }
    EXPECT_EQ(shown[0], AbbreviateUrl(MaskUrlPassword(shortUrl)));
    EXPECT_EQ(shown[2], AbbreviateUrl(MaskUrlPassword(longUrl)));
    // The server was given the password itself, every time.
    int nPasswords = 0;
    for (const auto& commands : ftp.Commands())
        nPasswords += int(std::count(commands.begin(), commands.end(), "PASS hunter2"));
    EXPECT_EQ(nPasswords, 2);
}

} // namespace
