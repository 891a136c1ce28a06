// Runs the window tests on the offscreen platform unless another one is asked for.
#include "res/Resources.h"
#include "sitelist/SiteListUrl.h"
#include "ui/TesterApp.h"

#include <QApplication>
#include <gtest/gtest.h>

// The application object, as the program has it: its table routes the help command.
CTesterApp theApp;

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AfxRegisterResources(VeltranoResources());
    // Windows fetch no list unless a test points them at a server: port 0 never splits.
    SetSiteListUrlForTesting("http://127.0.0.1:0/");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
