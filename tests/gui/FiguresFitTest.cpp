// The main window's figures read whole: the widest text each figure label can be given, in the
// label's own font and place, shows on one line with nothing cut off, checked on grabbed
// images against the same text drawn in a label with room to spare.
#include "GuiTest.h"
#include "engine/Progress.h"
#include "ui/TesterDlg.h"

#include <gtest/gtest.h>

namespace {

// The pixels of `part` that differ from those at the same place in `whole`.
long DifferingPixels(const QImage& part, const QImage& whole) {
    const QImage a = part.convertToFormat(QImage::Format_RGB32);
    const QImage b = whole.convertToFormat(QImage::Format_RGB32);
    long nDiffering = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            nDiffering += x >= b.width() || y >= b.height() || a.pixel(x, y) != b.pixel(x, y);
    return nDiffering;
}

constexpr DWORD MAX_BYTES = 0xFFFFFFFE; // the largest size a test can have (0xFFFFFFFF: none)
constexpr DWORD MAX_TICKS = 0xFFFFFFFF; // the longest elapsed time, in milliseconds
constexpr int LINE_HEIGHT = 14;         // the label font's cell

class FiguresFit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dlg.Create()); // no list: its message is recorded
    }

    // The label as the window shows it after a tick gave it this text.
    QImage Shown(CLabel& label, const std::string& text) {
        label.SetWindowText(text);
        m_dlg.RefreshLabel(label);
        return label.m_hWnd->grab().toImage();
    }
    // The same text in the same font and colours, drawn by the window's URL label, which has
    // room to spare (312 x 24 pixels) for any figure.
    QImage Reference(const std::string& text) { return Shown(m_dlg.m_lblUrl, text); }

    MessageBoxRecorder m_boxes;
    CTesterDlg m_dlg;
};

TEST_F(FiguresFit, WidestFiguresShowWholeOnOneLine) {
    // All bytes of the largest test counted: after one millisecond (the widest throughput)
    // and after the longest time a tick count can span (the widest seconds).
    const ProgressFigures fastest = ComputeProgress(MAX_BYTES, MAX_BYTES, 1);
    const ProgressFigures longest = ComputeProgress(MAX_BYTES, MAX_BYTES, MAX_TICKS);
    struct Case {
        CLabel* pLabel;
        std::string text;
    };
    const Case cases[] = {
        {&m_dlg.m_lblProgress,
         FormatProgress(fastest.dReceivedMB, fastest.dTotalMB, fastest.fPercent)},
        {&m_dlg.m_lblProgress, FormatProgress(1024.0, 1024.0, 100.0f)}, // a 1 GiB test
        {&m_dlg.m_lblThroughput, FormatThroughput(fastest.fThroughput)},
        {&m_dlg.m_lblElapsed, FormatElapsed(longest.fSeconds)},
    };
    ASSERT_EQ(cases[0].text, "4096.00M of 4096.00M(100.00%)");
    for (const Case& c : cases) {
        const QImage shown = Shown(*c.pLabel, c.text);
        const QImage reference = Reference(c.text);
        const Ink ink = FindInk(reference, qRgb(255, 255, 255));
        ASSERT_FALSE(ink.Empty()) << c.text;
        // One line, as wide as the label at most.
        EXPECT_LT(ink.bottom, LINE_HEIGHT) << c.text;
        EXPECT_LT(ink.right, shown.width()) << c.text << ": " << ink.Width() << " pixels of ink";
        // The label shows that very line: its pixels are the reference's.
        EXPECT_EQ(DifferingPixels(shown, reference), 0) << c.text;
        // Below the label's bottom edge, at most the last row of a descender ("p" in "Mbps"):
        // its 13 pixels hold all but the last row of the font's 14-pixel cell.
        EXPECT_LE(ink.bottom, shown.height()) << c.text;
    }
}

} // namespace
