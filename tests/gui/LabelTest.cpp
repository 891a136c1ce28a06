// CLabel: its style-bit rules and its painting, checked on grabbed images.
#include "ui/Label.h"

#include "GuiTest.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Resources.h"

#include <gtest/gtest.h>

namespace {

// Checks label state in two ways. The style tests build a bare CLabel with no window and compare
// the text Describe makes of its flags. The painting tests create a one-label dialog from a
// resource table registered here, let Paint set the text and font and grab the widget, then count
// with FindInk the pixels that differ from the background. A test that measures ink sets the back
// colour first, so that the colour to compare with is known.
constexpr UINT IDD_LABEL_HOST = 9001;
constexpr int IDC_LABEL = 100;

// One left-aligned static of 200 x 41 pixels.
constexpr DlgItemTemplate HOST_ITEMS[] = {
    {IDC_LABEL, DlgItemKind::Static, "", 0, 0, 0, 133, 25, WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
};
// The item's 133 x 25 are dialog units. With a base unit of 6 x 13 pixels they give 133 * 6 / 4 =
// 199.5 and 25 * 13 / 8 = 40.6, hence 200 x 41.
constexpr DlgTemplate HOST_DIALOG = {
    IDD_LABEL_HOST, "Label", 0,         0, 150, 30, WS_POPUP | WS_CAPTION, 0,
    "MS Shell Dlg", 8,       HOST_ITEMS};
constexpr const DlgTemplate* HOST_DIALOGS[] = {&HOST_DIALOG};
constexpr ResourceTable HOST_TABLE = {HOST_DIALOGS, {}, {}};

class CLabelHost : public CDialog {
public:
    CLabelHost() : CDialog(IDD_LABEL_HOST) {}
    CLabel m_label;

protected:
    // Ties m_label to the dialog's control, so after Create the tests can reach the widget through
    // m_label.m_hWnd.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_LABEL, m_label); }
};

// Three different channel values, so that a mix-up of red and blue shows as a wrong colour.
constexpr COLORREF BACK = RGB(0x20, 0x80, 0xC0);

// A COLORREF keeps red in its low byte and a QRgb keeps blue there, so the channels are moved one
// by one: BACK is 0x00C08020 as a COLORREF and 0xFF2080C0 as a QRgb.
QRgb toRgb(COLORREF cr) {
    return qRgb(GetRValue(cr), GetGValue(cr), GetBValue(cr));
}

class LabelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite's setup runs again when the tests are repeated in one process; the static flag
        // keeps the table from being registered twice.
        static bool s_fRegistered = false;
        if (!s_fRegistered) {
            AfxRegisterResources(&HOST_TABLE);
            s_fRegistered = true;
        }
    }
    // A fatal failure here skips the test's body, which would otherwise use a label without a
    // window.
    void SetUp() override { ASSERT_TRUE(m_host.Create()); }

    // The label painted with this text and the standard label font plus nStyle.
    QImage Paint(const char* pszText, UINT nStyle = 0) {
        CLabel& label = m_host.m_label;
        label.SetWindowText(pszText);
        // Style bits add up over calls: nStyle 0 puts the text back to the left but leaves bold or
        // italic from an earlier call on.
        label.SetTextFont("Verdana", 14, RGB(0, 0, 0), nStyle);
        // The host's template lacks WS_VISIBLE; grab() paints the widget into an image without its
        // being on screen.
        return label.m_hWnd->grab().toImage();
    }

    // Declared before the host, so it is in place before the dialog exists and goes after it; a
    // message box raised by painting is recorded instead of blocking the run.
    MessageBoxRecorder m_boxes;
    CLabelHost m_host;
};

// The label's attributes as one readable line.
std::string Describe(const CLabel& l) {
    std::string s;
    for (auto [f, name] : {std::pair{l.m_fBold, "bold "},
                           {l.m_fItalic, "italic "},
                           {l.m_fUnderline, "underline "},
                           {l.m_fStrikeOut, "strikeout "},
                           {l.m_fAntialias, "antialias "}})
        if (f)
            s += name;
    // Exactly one alignment flag may be set. A sum of 0 or 2, say centre and right together, reads
    // as broken and matches no expected text.
    int nAligns = int(l.m_fAlignLeft) + int(l.m_fAlignCenter) + int(l.m_fAlignRight);
    s += nAligns != 1       ? "broken alignment"
         : l.m_fAlignCenter ? "centre"
         : l.m_fAlignRight  ? "right"
                            : "left";
    return s;
}

TEST(LabelStyle, DefaultsAreBlackEightPixelLeftAlignedSansSerif) {
    CLabel label;
    EXPECT_EQ(Describe(label), "left");
    EXPECT_EQ(label.m_strFaceName, "MS Sans Serif");
    EXPECT_EQ(label.m_nFontHeight, 8);
    EXPECT_EQ(label.m_crText, RGB(0, 0, 0));
    EXPECT_FALSE(label.m_fBackColorSet);
}

TEST(LabelStyle, AttributesSwitchOnlyOnAndAlignmentIsAlwaysReplaced) {
    struct Case {
        std::vector<UINT> calls; // SetTextStyle arguments, in order
        std::string expected;
    };
    // The rules behind the rows: attributes gather over the calls, the last call alone decides the
    // alignment, centre wins over right when both bits are given, and no alignment bit means left.
    // So bold and centre followed by 0x00 gives "bold left". The last row's bits change nothing.
    const Case cases[] = {
        {{0x00}, "left"},
        {{LABEL_BOLD}, "bold left"},
        {{0x1F}, "bold italic underline strikeout antialias left"},
        {{LABEL_CENTER}, "centre"},
        {{LABEL_RIGHT}, "right"},
        {{LABEL_CENTER | LABEL_RIGHT}, "centre"},
        {{LABEL_RIGHT, LABEL_CENTER}, "centre"},
        {{LABEL_BOLD | LABEL_CENTER, 0x00}, "bold left"},
        {{LABEL_ITALIC, LABEL_UNDERLINE | LABEL_RIGHT}, "italic underline right"},
        {{0x40 | 0x100 | 0x8000}, "left"},
    };
    for (const Case& c : cases) {
        // A new label for each case, since no call switches an attribute off again.
        CLabel label;
        for (UINT nStyle : c.calls)
            label.SetTextStyle(nStyle);
        EXPECT_EQ(Describe(label), c.expected) << "after " << c.calls.size() << " call(s)";
    }
}

TEST(LabelStyle, SetTextFontCopiesTheFontAndAppliesTheBits) {
    CLabel label;
    label.SetTextFont("Verdana", 23, RGB(1, 2, 3), LABEL_BOLD | LABEL_CENTER);
    // Style 0 takes the centring away but not the bold, while face, height and colour are replaced
    // outright: 23 becomes 14.
    label.SetTextFont("Verdana", 14, RGB(0, 0, 0), 0);
    EXPECT_EQ(Describe(label), "bold left");
    EXPECT_EQ(label.m_strFaceName, "Verdana");
    EXPECT_EQ(label.m_nFontHeight, 14);
    EXPECT_EQ(label.m_crText, RGB(0, 0, 0));
}

TEST_F(LabelTest, BindingMakesTheLabelTakeItsOwnClicks) {
    // The template gives the static SS_LEFT only, so this bit must have come from binding the
    // label.
    EXPECT_TRUE(m_host.m_label.GetStyle() & SS_NOTIFY);
    EXPECT_FALSE(m_host.m_label.m_hWnd->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(LabelTest, PaintsItsBackColourBehindTheText) {
    m_host.m_label.SetBackColor(BACK);
    QImage image = Paint("Throughput");
    // The far corner is clear of the text, which starts at the top left and is much shorter than
    // the label's 200 x 41 pixels.
    EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), toRgb(BACK));
    EXPECT_FALSE(FindInk(image, toRgb(BACK)).Empty());
}

TEST_F(LabelTest, WithoutBackColourFollowsTheButtonFaceAtEachPaint) {
    const QPalette saved = QApplication::palette();
    // Two faces in turn, so a colour kept from the first paint fails on the second. The text is
    // empty to leave pixel (0, 0) to the background.
    for (QColor face : {QColor(0x12, 0x34, 0x56), QColor(0x65, 0x43, 0x21)}) {
        QPalette palette = saved;
        palette.setColor(QPalette::Button, face);
        QApplication::setPalette(palette);
        QImage image = Paint("");
        EXPECT_EQ(image.pixel(0, 0), face.rgb());
    }
    // The palette belongs to the whole application. The loop uses EXPECT, which does not return
    // early, so a mismatch cannot skip this and leave later tests with the changed colour.
    QApplication::setPalette(saved);
}

TEST_F(LabelTest, EmptyTextPaintsOnlyTheBackground) {
    m_host.m_label.SetBackColor(BACK);
    EXPECT_TRUE(FindInk(Paint(""), toRgb(BACK)).Empty());
}

TEST_F(LabelTest, TextStartsAtTheTopOnTheSideOfItsAlignment) {
    struct Case {
        UINT nStyle;
        const char* side;
    };
    const Case cases[] = {{0, "left"}, {LABEL_CENTER, "centre"}, {LABEL_RIGHT, "right"}};
    m_host.m_label.SetBackColor(BACK);
    for (const Case& c : cases) {
        QImage image = Paint("Elapsed", c.nStyle);
        Ink ink = FindInk(image, toRgb(BACK));
        ASSERT_FALSE(ink.Empty()) << c.side;
        // With the label 200 pixels wide, left ink must start by column 4, right ink must reach
        // column 195, and the middle of centred ink must lie from 96 to 104.
        int nSlack = 4; // side bearings of the glyphs
        EXPECT_LE(ink.top, nSlack) << c.side;
        if (std::string(c.side) == "left") {
            EXPECT_LE(ink.left, nSlack);
        } else if (std::string(c.side) == "right") {
            EXPECT_GE(ink.right, image.width() - 1 - nSlack);
        } else {
            int nMiddle = (ink.left + ink.right) / 2;
            EXPECT_NEAR(nMiddle, image.width() / 2, nSlack);
        }
    }
}

TEST_F(LabelTest, AmpersandIsDrawnLiterally) {
    m_host.m_label.SetBackColor(BACK);
    Ink plain = FindInk(Paint("AB"), toRgb(BACK));
    Ink withAmpersand = FindInk(Paint("A&B"), toRgb(BACK));
    // "&" taken as a prefix would draw "AB" with B underlined: as wide, one row lower.
    EXPECT_GT(withAmpersand.Width(), plain.Width() + 4);
    EXPECT_EQ(withAmpersand.bottom, plain.bottom);
}

TEST_F(LabelTest, LongTextWrapsAtWordsAndBoldIsHeavier) {
    m_host.m_label.SetBackColor(BACK);
    Ink oneLine = FindInk(Paint("Download"), toRgb(BACK));
    Ink wrapped = FindInk(Paint("Download Download Download Download"), toRgb(BACK));
    // Half as much height again cannot come from one line of the same word: if one line's ink is
    // 10 rows high, the wrapped text needs more than 15.
    EXPECT_GT(wrapped.Height(), oneLine.Height() * 3 / 2);

    // Stays in force through the next Paint, whose style 0 does not clear it. The same word must
    // then have over a quarter more ink.
    m_host.m_label.SetTextStyle(LABEL_BOLD);
    Ink bold = FindInk(Paint("Download"), toRgb(BACK));
    EXPECT_GT(bold.pixels, oneLine.pixels * 5 / 4);
}

TEST_F(LabelTest, FontThatCannotBeMadeIsReportedAndNoTextDrawn) {
    CLabel& label = m_host.m_label;
    label.SetBackColor(BACK);
    label.SetWindowText("Progress");
    label.SetTextFont("A face name far longer than any font description holds", 14, 0, 0);
    // Grabbed directly, because Paint would put Verdana back in place of the face name under test.
    QImage image = label.m_hWnd->grab().toImage();
    EXPECT_TRUE(FindInk(image, toRgb(BACK)).Empty());
    // One paint gives one report. The check is fatal because the next line reads the first
    // recorded call.
    ASSERT_EQ(m_boxes.Texts(), std::vector<std::string>{"Font could not be created!"});
    EXPECT_EQ(m_boxes.m_calls[0].nType, MB_OK);
}

} // namespace
