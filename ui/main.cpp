// The veltrano executable: the application object and the entry into the window toolkit.
#include "res/Resources.h"
#include "ui/TesterApp.h"

#include <cstdio>

// The one application object, built before main runs.
CTesterApp theApp;

// Said, with status 1, when there is no display to open a window on: none named, or the one
// named cannot be opened.
constexpr const char* NO_DISPLAY =
    "veltrano: no display: set DISPLAY or WAYLAND_DISPLAY, or use veltrano-cli";

int main(int argc, char* argv[]) {
    if (!AfxDisplayAvailable(argc, argv)) {
        std::fprintf(stderr, "%s\n", NO_DISPLAY);
        return 1;
    }
    AfxSetNoDisplayMessage(NO_DISPLAY);
    AfxRegisterResources(VeltranoResources());
    AfxSetDesktopEntryId(VELTRANO_APP_ID); // the name of res/*.desktop
    return AfxWinMain(argc, argv);
}
