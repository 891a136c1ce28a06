// The window toolkit layer: exceptions that leave handlers, the toolkit's message box, timers
// that tick while a modal box is open, and the drop-down list's selection-change notice.
#include "GuiTest.h"
#include "platform/gui/App.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Resources.h"
#include "platform/inet/InternetException.h"

#include <QPushButton>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Drives a small dialog with real clicks, keys and timers, and watches what the layer makes of
// them. The message map leads the button and the timer to functions each test supplies, and the
// list's notices to a record of selections. Message boxes are either recorded without opening or
// truly opened and closed by a polling ModalCloser. A test sets onGo or onTick before the click or
// the timer that runs it, since the handlers call them unchecked.
constexpr UINT IDD_BUTTON_HOST = 9002;
constexpr int IDC_GO = 100;
constexpr int IDC_LIST = 101;
constexpr UINT_PTR TICK_TIMER = 7;

constexpr DlgItemTemplate BUTTON_ITEMS[] = {
    {IDC_GO, DlgItemKind::Button, "Go", 0, 10, 10, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {IDC_LIST, DlgItemKind::ComboBox, "", 0, 10, 24, 80, 60,
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
};
// Unlike a host that is only grabbed, this one has WS_VISIBLE: the tests click in it and open its
// list.
constexpr DlgTemplate BUTTON_DIALOG = {
    IDD_BUTTON_HOST, "Host", 0,           0, 100, 40, WS_POPUP | WS_CAPTION | WS_VISIBLE, 0,
    "MS Shell Dlg",  8,      BUTTON_ITEMS};
constexpr const DlgTemplate* BUTTON_DIALOGS[] = {&BUTTON_DIALOG};
constexpr ResourceTable BUTTON_TABLE = {BUTTON_DIALOGS, {}, {}};

// A dialog whose button and timer run a handler the test chooses, and which counts the
// selection-change notices of its drop-down list (bound to m_list).
class CHandlerDlg : public CDialog {
public:
    CHandlerDlg() : CDialog(IDD_BUTTON_HOST) {}
    std::function<void()> onGo;
    std::function<void()> onTick;
    CComboBox m_list;
    std::vector<int> m_selChanges; // the selection at each notice

    static const MessageMap* GetThisMessageMap() {
        // Static because the map keeps a pointer to the entries and is itself handed out by
        // address; both must outlive the call.
        static constexpr MessageEntry entries[] = {
            OnCommand<&CHandlerDlg::OnGo>(IDC_GO, BN_CLICKED),
            OnMessage<&CHandlerDlg::OnTick>(WM_TIMER),
            OnCommand<&CHandlerDlg::OnSelchange>(IDC_LIST, CBN_SELCHANGE),
        };
        // The link to the base class's map lets messages without an entry here reach CDialog's
        // handlers.
        static constexpr MessageMap map{&CDialog::GetThisMessageMap, entries, std::size(entries)};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_LIST, m_list); }

private:
    // With onGo unset this call would itself throw std::bad_function_call, which the layer would
    // then report as a handler's exception.
    void OnGo() { onGo(); }
    void OnTick(UINT_PTR) { onTick(); }
    // Reads the selection during the notice, so the record also shows that the list had already
    // moved to the new item by then.
    void OnSelchange() { m_selChanges.push_back(m_list.GetCurSel()); }
};

class LayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keeps a repeated run in the same process from registering the table a second time.
        static bool s_fRegistered = false;
        if (!s_fRegistered) {
            AfxRegisterResources(&BUTTON_TABLE);
            s_fRegistered = true;
        }
    }
    void SetUp() override { ASSERT_TRUE(m_dlg.Create()); }
    void Click() { QTest::mouseClick(m_dlg.GetDlgItem(IDC_GO)->m_hWnd, Qt::LeftButton); }

    CHandlerDlg m_dlg;
};

TEST_F(LayerTest, ExceptionLeavingAHandlerIsShownWithAStopIcon) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* text; // nullptr: the layer's generic text
    };
    const Case cases[] = {
        {"library exception", [] { throw std::runtime_error("Disk full"); }, "Disk full"},
        {"thrown text", [] { throw "Internet error"; }, "Internet error"},
        {"internet client failure",
         [] { throw CInternetException(INET_ERROR_CANNOT_CONNECT, "Cannot connect to 127.0.0.1"); },
         "Cannot connect to 127.0.0.1"},
        {"exception without text", [] { throw std::runtime_error(""); }, nullptr},
        {"not an exception class", [] { throw 42; }, nullptr},
    };
    std::string strGeneric;
    for (const Case& c : cases) {
        // A new recorder for each case, so the count of one below is this case's own box.
        MessageBoxRecorder boxes;
        m_dlg.onGo = c.thrower;
        Click();
        ASSERT_EQ(boxes.m_calls.size(), 1u) << c.name;
        const MessageBoxCall& call = boxes.m_calls[0];
        EXPECT_EQ(call.nType, MB_OK | MB_ICONSTOP) << c.name;
        EXPECT_EQ(call.strCaption, AfxGetAppTitle()) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(call.strText, c.text) << c.name;
        } else {
            EXPECT_FALSE(call.strText.empty()) << c.name;
            // The first case without a text only stores what was shown; the next must show the
            // same. The runtime_error with an empty text and the thrown 42 therefore have to share
            // one message.
            EXPECT_TRUE(strGeneric.empty() || strGeneric == call.strText) << c.name;
            strGeneric = call.strText;
        }
    }
    // The window goes on handling its messages.
    MessageBoxRecorder boxes;
    int nClicks = 0;
    m_dlg.onGo = [&]() { ++nClicks; };
    Click();
    EXPECT_EQ(nClicks, 1);
    EXPECT_TRUE(boxes.m_calls.empty());
}

TEST_F(LayerTest, ExceptionFromATimerHandlerIsReportedAndTheLoopGoesOn) {
    MessageBoxRecorder boxes;
    int nTicks = 0;
    m_dlg.onTick = [&]() {
        // The throw leaves before KillTimer, so the timer is still running. A second tick can come
        // only if the exception stopped neither the timer nor the event loop; that tick then ends
        // the timer.
        if (++nTicks == 1)
            throw "Connection refused";
        m_dlg.KillTimer(TICK_TIMER);
    };
    m_dlg.SetTimer(TICK_TIMER, 10);
    // Runs the event loop until the second tick, for two seconds at most, so a stopped timer fails
    // the test instead of hanging it.
    EXPECT_TRUE(QTest::qWaitFor([&]() { return nTicks >= 2; }, 2000));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Connection refused"});
}

TEST_F(LayerTest, TimersTickWhileTheToolkitsMessageBoxIsOpen) {
    int nTicks = 0;
    m_dlg.onTick = [&]() { ++nTicks; };
    m_dlg.SetTimer(TICK_TIMER, 10);
    // Made before the box opens, because MessageBox does not return until the box is closed. Its
    // own timer polls from inside the box's event loop, and its default deadline of 5000 ms closes
    // the box even if the ticks never come.
    ModalCloser closer; // closes the box once three ticks came while it was open
    closer.ready = [&]() { return nTicks >= 3; };
    // Counts from zero just before the box opens, so the three ticks awaited are those that came
    // while it was open.
    nTicks = 0;
    int nResult = m_dlg.MessageBox("Download completed\r\nThroughput: 9.85Mbps", "Veltrano");
    m_dlg.KillTimer(TICK_TIMER);
    EXPECT_EQ(nResult, int(IDOK));
    // Tells a box closed because the ticks came from one closed because time ran out.
    EXPECT_FALSE(closer.deadlinePassed);
    EXPECT_GE(nTicks, 3);
    EXPECT_EQ(closer.titles, std::vector<std::string>{"Veltrano"});
    // The CR LF pair given to MessageBox reaches the toolkit's box as a single line feed.
    EXPECT_EQ(closer.boxTexts,
              std::vector<std::string>{"Download completed\nThroughput: 9.85Mbps"});
}

TEST_F(LayerTest, ApplicationBoxIsCaptionedWithTheTitleAndShowsItsIcon) {
    ModalCloser closer;
    // No caption is passed, so the title seen must be the application's own. The stop icon has to
    // arrive as the toolkit's Critical icon.
    AfxMessageBox("Unable to download URL list", MB_OK | MB_ICONSTOP);
    EXPECT_EQ(closer.titles, std::vector<std::string>{AfxGetAppTitle()});
    EXPECT_EQ(closer.icons, std::vector<QMessageBox::Icon>{QMessageBox::Critical});
    // The application's display name, whatever the executable is called (here vt_gui_tests).
    EXPECT_EQ(AfxGetAppTitle(), "Veltrano");
}

TEST_F(LayerTest, EveryChoiceInTheDropDownListSendsOneSelectionChange) {
    for (const char* item : {"One", "Two", "Three"})
        m_dlg.m_list.AddString(item);
    auto* box = static_cast<QComboBox*>(m_dlg.m_list.m_hWnd);
    struct Case {
        const char* name;
        std::function<void()> act;
        std::vector<int> notices; // the selection at each notice
    };
    // The order matters, as each case starts from the selection the one before left: 1, then 2
    // three times, then 0, from where Down leads to 1. Picking the item already selected still
    // sends a notice, while SetCurSel sends none.
    const Case cases[] = {
        {"the program selects: no notice", [&] { m_dlg.m_list.SetCurSel(1); }, {}},
        {"click on another item",
         [&] { ASSERT_TRUE(PickInOpenList(box, 2, ListGesture::Click)); },
         {2}},
        {"click on the selected item",
         [&] { ASSERT_TRUE(PickInOpenList(box, 2, ListGesture::Click)); },
         {2}},
        {"Enter on the selected item",
         [&] { ASSERT_TRUE(PickInOpenList(box, 2, ListGesture::Enter)); },
         {2}},
        {"Enter on another item",
         [&] { ASSERT_TRUE(PickInOpenList(box, 0, ListGesture::Enter)); },
         {0}},
        {"Down on the closed box", [&] { QTest::keyClick(box, Qt::Key_Down); }, {1}},
    };
    for (const Case& c : cases) {
        m_dlg.m_selChanges.clear();
        // A failed ASSERT inside a case leaves only its lambda; the comparison below still runs
        // and names the case.
        c.act();
        // Delivers what is still queued, so a late or second notice is counted in this case and
        // not in the next.
        QCoreApplication::processEvents();
        EXPECT_EQ(m_dlg.m_selChanges, c.notices) << c.name;
    }
}

} // namespace
