// The main window as a window: template geometry, the About box's ways in, Enter as
// Start/Stop from any control, Esc and the close box, and the application's run.
#include "GuiTest.h"
#include "res/Resource.h"
#include "ui/TesterApp.h"
#include "ui/TesterDlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <gtest/gtest.h>

namespace {

const std::vector<std::string> ABOUT_OPENED = {"About Veltrano"};
const std::vector<std::string> NOTHING_OPENED = {};
constexpr int ID_TIMED_OUT = 3;

// The main window with Start/Stop counted instead of run: the command Enter and the button
// send still goes through the window's table.
class CCountingDlg : public CTesterDlg {
public:
    int m_nStartStop = 0;

    static const MessageMap* GetThisMessageMap() {
        static constexpr MessageEntry entries[] = {
            OnCommand<&CCountingDlg::Count>(IDC_STARTSTOP, BN_CLICKED),
        };
        static constexpr MessageMap map{&CTesterDlg::GetThisMessageMap, entries,
                                        std::size(entries)};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

private:
    void Count() { ++m_nStartStop; }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dlg.Create());
        m_w = m_dlg.m_hWnd;
        m_w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_w, 2000));
    }

    QRect Geometry(const CWnd& wnd) const { return wnd.m_hWnd->geometry(); }

    // A right click on the window's background, below the labels: its context menu.
    void RightClick() {
        const QPoint pt(10, 250);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pt, m_w->mapToGlobal(pt));
        QApplication::sendEvent(m_w, &event);
    }

    // Waits for the posted commands to be dispatched: at least one within the deadline, then
    // whatever else is already queued.
    int StartStopCount() {
        (void)QTest::qWaitFor([this]() { return m_dlg.m_nStartStop > 0; }, 2000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return m_dlg.m_nStartStop;
    }

    MessageBoxRecorder m_boxes;
    CCountingDlg m_dlg;
    QWidget* m_w = nullptr;
};

TEST_F(MainWindowTest, TemplateConvertsWithBaseUnitsSixByThirteen) {
    EXPECT_EQ(m_w->size(), QSize(428, 263));
    QWidget* banner = nullptr; // the one control without an id
    for (QWidget* w : m_w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->property("vtCtrlId").toInt() == IDC_STATIC)
            banner = w;
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 428, 94));
    EXPECT_EQ(Geometry(m_dlg.m_editUrl), Geometry(m_dlg.m_lblUrl));
    EXPECT_EQ(Geometry(m_dlg.m_lblUrl), QRect(93, 132, 312, 24));
    // The drop-down list keeps the toolkit's own height.
    EXPECT_EQ(Geometry(m_dlg.m_cboSites).height(), m_dlg.m_cboSites.m_hWnd->sizeHint().height());
}

TEST_F(MainWindowTest, InitialStateFollowsTheTemplateAndTheLabelSetUp) {
    EXPECT_FALSE(m_dlg.m_lblTitle.IsWindowVisible());
    EXPECT_FALSE(m_dlg.m_editUrl.IsWindowVisible());
    EXPECT_FALSE(m_dlg.m_editUrl.IsWindowEnabled());
    EXPECT_TRUE(m_dlg.m_lblUrl.IsWindowVisible());
    EXPECT_EQ(m_dlg.GetDlgItem(IDC_STARTSTOP)->GetWindowText(), "Start");
    EXPECT_EQ(m_dlg.m_lblTitle.m_nFontHeight, 23);
    EXPECT_TRUE(m_dlg.m_lblTitle.m_fBold);
    for (const CLabel* label : {&m_dlg.m_lblUrlCaption, &m_dlg.m_lblElapsed}) {
        EXPECT_EQ(label->m_strFaceName, "Verdana");
        EXPECT_EQ(label->m_nFontHeight, 14);
        EXPECT_TRUE(label->m_fBackColorSet);
        EXPECT_EQ(label->m_crBack, RGB(255, 255, 255));
    }
    // The white background around the controls.
    EXPECT_EQ(m_w->grab().toImage().pixel(4, 250), qRgb(255, 255, 255));
}

TEST_F(MainWindowTest, AboutCornerIsTheTopLeft48By48Pixels) {
    struct Case {
        QPoint pt;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{47, 47}, ABOUT_OPENED},
        {{1, 1}, ABOUT_OPENED}, // (0, 0) would mean "the centre" to the click helper
        {{48, 0}, NOTHING_OPENED},
        {{0, 48}, NOTHING_OPENED},
    };
    for (const Case& c : cases) {
        ModalCloser closer;
        QTest::mouseClick(m_w->windowHandle(), Qt::LeftButton, {}, c.pt);
        EXPECT_EQ(closer.titles, c.expected) << c.pt.x() << "," << c.pt.y();
    }
}

TEST_F(MainWindowTest, ContextMenuEndsWithTheAboutEntryWhichOpensTheAboutBox) {
    ModalCloser closer;
    closer.menuChoice = "&About Veltrano...";
    RightClick();
    EXPECT_EQ(closer.menuEntries, (std::vector<std::string>{"&Close", "-", "&About Veltrano..."}));
    EXPECT_EQ(closer.titles, ABOUT_OPENED);
    EXPECT_TRUE(m_w->isVisible());
}

TEST_F(MainWindowTest, F1OpensTheAboutBox) {
    ModalCloser closer;
    QTest::keyClick(m_w->focusWidget(), Qt::Key_F1);
    EXPECT_EQ(closer.titles, ABOUT_OPENED);
}

TEST_F(MainWindowTest, EnterRunsStartStopOnceWhicheverControlHasTheFocus) {
    struct Case {
        const char* name;
        CWnd* target;
        Qt::Key key;
    };
    m_dlg.m_editUrl.EnableWindow(TRUE); // the URL box as "Custom URL" opens it
    m_dlg.m_editUrl.ShowWindow(SW_SHOW);
    const Case cases[] = {
        {"Sites box", &m_dlg.m_cboSites, Qt::Key_Return},
        {"URL box", &m_dlg.m_editUrl, Qt::Key_Return},
        {"Start button", m_dlg.GetDlgItem(IDC_STARTSTOP), Qt::Key_Return},
        {"Start button, keypad Enter", m_dlg.GetDlgItem(IDC_STARTSTOP), Qt::Key_Enter},
        {"Start button, space", m_dlg.GetDlgItem(IDC_STARTSTOP), Qt::Key_Space},
    };
    for (const Case& c : cases) {
        m_dlg.m_nStartStop = 0;
        c.target->SetFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.target->m_hWnd) << c.name;
        QTest::keyClick(c.target->m_hWnd, c.key);
        EXPECT_EQ(StartStopCount(), 1) << c.name;
    }
}

TEST_F(MainWindowTest, EnterThatPicksAnItemInTheOpenListIsNotStartStop) {
    m_dlg.m_cboSites.AddString("Loopback");
    m_dlg.m_cboSites.AddString("Custom URL");
    m_dlg.m_cboSites.SetCurSel(0);
    m_dlg.m_cboSites.SetFocus();
    static_cast<QComboBox*>(m_dlg.m_cboSites.m_hWnd)->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([]() { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Down);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([]() { return QApplication::activePopupWidget() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_dlg.m_cboSites.GetCurSel(), 1);
    EXPECT_EQ(m_dlg.m_nStartStop, 0);
}

TEST_F(MainWindowTest, EscDoesNotCloseTheWindowFromAnyControl) {
    m_dlg.m_editUrl.EnableWindow(TRUE);
    m_dlg.m_editUrl.ShowWindow(SW_SHOW);
    for (CWnd* target : {static_cast<CWnd*>(&m_dlg.m_cboSites),
                         static_cast<CWnd*>(&m_dlg.m_editUrl), m_dlg.GetDlgItem(IDC_STARTSTOP)}) {
        target->SetFocus();
        QTest::keyClick(target->m_hWnd, Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_TRUE(m_w->isVisible()) << target->GetDlgCtrlID();
    }
}

TEST_F(MainWindowTest, CloseEntryOfTheContextMenuClosesTheWindow) {
    ModalCloser closer;
    closer.menuChoice = "&Close";
    RightClick();
    EXPECT_TRUE(QTest::qWaitFor([this]() { return !m_w->isVisible(); }, 2000));
}

// The window run modally, as the application runs it: Esc leaves it open, the close box ends
// the run with IDCANCEL.
TEST(MainWindowModal, EscIsIgnoredAndTheCloseBoxEndsTheRun) {
    MessageBoxRecorder boxes;
    CTesterDlg dlg;
    bool fOpenAfterEsc = false;
    bool fTimedOut = false;
    QTimer::singleShot(0, [&]() {
        QWidget* w = dlg.m_hWnd;
        QWidget* target = w->focusWidget() ? w->focusWidget() : w;
        QTest::keyClick(target, Qt::Key_Escape);
        QCoreApplication::processEvents();
        fOpenAfterEsc = w->isVisible();
        w->windowHandle()->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&]() {
        fTimedOut = true;
        dlg.EndDialog(ID_TIMED_OUT);
    });
    watchdog.start(5000);
    INT_PTR nResult = dlg.DoModal();
    EXPECT_FALSE(fTimedOut);
    EXPECT_TRUE(fOpenAfterEsc);
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// A downloader that notes its deletion; it never starts.
class CNotingDownloader : public CDownloader {
public:
    explicit CNotingDownloader(bool* pfDeleted)
        : CDownloader("http://127.0.0.1/test.bin", {}), m_pfDeleted(pfDeleted) {}
    ~CNotingDownloader() override { *m_pfDeleted = true; }
    void ProbeSize() override {}
    void OpenSegment(DownloadSegment*) override {}

private:
    bool* m_pfDeleted;
};

// Closing the window during a test stops the test: the window deletes the downloader.
TEST(MainWindowLifetime, DestructionDeletesTheRunningDownloader) {
    MessageBoxRecorder boxes;
    bool fDeleted = false;
    {
        CTesterDlg dlg;
        ASSERT_TRUE(dlg.Create());
        auto pEntry = std::make_unique<SiteEntry>();
        pEntry->pszName = std::make_unique<char[]>(sizeof "Loopback");
        pEntry->pszUrl = std::make_unique<char[]>(sizeof "http://127.0.0.1/");
        dlg.m_sites.push_back(std::move(pEntry));
        dlg.m_pRun = std::make_unique<CTestRun>("http://127.0.0.1/test.bin",
                                                std::make_unique<CNotingDownloader>(&fDeleted),
                                                TestRunOptions{});
    }
    EXPECT_TRUE(fDeleted);
}

// The start-up hook runs the window until it closes and then returns FALSE.
TEST(TesterApp, InitInstanceRunsTheWindowAndEndsWhenItCloses) {
    MessageBoxRecorder boxes;
    ModalCloser closer; // closes the main window as soon as it is up
    BOOL fRun = AfxGetApp()->InitInstance();
    EXPECT_FALSE(fRun);
    EXPECT_EQ(closer.titles, (std::vector<std::string>{"Veltrano"}));
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

} // namespace
