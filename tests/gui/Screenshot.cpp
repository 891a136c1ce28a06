// vt_screenshot OUTPUT.png [LIST_URL [SITE]]: renders the main window offscreen and writes its
// image. The window fetches its site list from LIST_URL when given, else from where the program
// would. Without SITE the window is shown idle. With SITE it runs a whole test of the site of
// that name, as a person would (choose it, press Start), and shows the window as the test ends:
// the last figures, with the completion message over the banner. Other message
// boxes are printed instead of shown and end the tool with status 1.
#include "platform/gui/MessageBox.h"
#include "res/Resource.h"
#include "res/Resources.h"
#include "sitelist/SiteListUrl.h"
#include "ui/TesterDlg.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr int TEST_DEADLINE_MS = 300000; // a whole test of the local site's 1 GiB file, with room
constexpr const char* COMPLETED = "Download completed";

// The message box as the toolkit draws it, with a thin frame.
QImage drawBox(const MessageBoxCall& call) {
    QString text = QString::fromStdString(call.strText).replace("\r\n", "\n");
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(call.strCaption), text,
                    QMessageBox::Ok);
    box.show();
    QImage image = box.grab().toImage();
    QPainter painter(&image);
    painter.setPen(QColor(0x60, 0x60, 0x60));
    painter.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

// Chooses the site named strSite and presses Start; returns once the test has ended, with the
// completion box's image, or nothing (the reason printed).
std::optional<QImage> runTest(CTesterDlg& dlg, const std::string& strSite) {
    int nItem = -1;
    for (int i = 0; i < dlg.m_cboSites.GetCount(); ++i) {
        std::string strName;
        dlg.m_cboSites.GetLBText(i, strName);
        nItem = strName == strSite ? i : nItem;
    }
    if (nItem < 0) {
        std::fprintf(stderr, "no site named \"%s\" in the list\n", strSite.c_str());
        return std::nullopt;
    }
    dlg.m_cboSites.SetCurSel(nItem);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SITES, CBN_SELCHANGE));

    // Every way a test ends shows a message box; a refusal does so before Start returns.
    std::optional<QImage> boxImage;
    bool fEnded = false;
    QEventLoop loop;
    SetMessageBoxFunc([&](const MessageBoxCall& call) {
        if (call.strText.rfind(COMPLETED, 0) == 0)
            boxImage = drawBox(call);
        else
            std::fprintf(stderr, "message box: %s\n", call.strText.c_str());
        fEnded = true;
        loop.quit();
        return int(IDOK);
    });
    QTimer::singleShot(TEST_DEADLINE_MS, &loop, [&]() {
        std::fprintf(stderr, "the test did not end within %d s\n", TEST_DEADLINE_MS / 1000);
        fEnded = true;
        loop.quit();
    });
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_STARTSTOP, BN_CLICKED));
    if (!fEnded)
        loop.exec();
    return boxImage;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [LIST_URL [SITE]]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AfxRegisterResources(VeltranoResources());
    SetMessageBoxFunc([](const MessageBoxCall& call) {
        std::fprintf(stderr, "message box: %s\n", call.strText.c_str());
        return int(IDOK);
    });
    if (argc >= 3)
        SetSiteListUrlForTesting(argv[2]);
    CTesterDlg dlg;
    if (!dlg.Create()) {
        std::fprintf(stderr, "the main window could not be made\n");
        return 1;
    }
    std::optional<QImage> boxImage;
    if (argc == 4) {
        boxImage = runTest(dlg, argv[3]);
        if (!boxImage)
            return 1;
    }
    QImage image = dlg.m_hWnd->grab().toImage();
    if (boxImage) {
        QPainter painter(&image);
        // Over the banner, where it hides none of the window's texts.
        constexpr int BANNER_HEIGHT = 94;
        painter.drawImage((image.width() - boxImage->width()) / 2,
                          std::max(0, (BANNER_HEIGHT - boxImage->height()) / 2), *boxImage);
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
