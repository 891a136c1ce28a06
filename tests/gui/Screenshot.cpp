// vt_screenshot OUTPUT.png [LIST_URL]: renders the idle main window offscreen and writes its
// image. The window fetches its site list from LIST_URL when given, else from the build's
// setting. Message boxes are printed instead of shown, so nothing waits for a person.
#include "control/SiteListUrl.h"
#include "platform/gui/MessageBox.h"
#include "res/Resources.h"
#include "ui/TesterDlg.h"

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [LIST_URL]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    AfxRegisterResources(VeltranoResources());
    SetMessageBoxFunc([](const MessageBoxCall& call) {
        std::fprintf(stderr, "message box: %s\n", call.strText.c_str());
        return int(IDOK);
    });
    if (argc == 3) {
        SetSiteListUrlForTesting(argv[2]);
    }
    CTesterDlg dlg;
    if (!dlg.Create()) {
        std::fprintf(stderr, "the main window could not be made\n");
        return 1;
    }
    QImage image = dlg.m_hWnd->grab().toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
