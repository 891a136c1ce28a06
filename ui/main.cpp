// The veltrano executable: the application object and the entry into the window toolkit.
#include "res/Resources.h"
#include "ui/TesterApp.h"

#include <cstdio>

// The one application object, built before main runs.
CTesterApp theApp;

int main(int argc, char* argv[]) {
    if (!AfxDisplayAvailable(argc, argv)) {
        std::fputs("veltrano: no display: set DISPLAY or WAYLAND_DISPLAY, or use veltrano-cli\n",
                   stderr);
        return 1;
    }
    AfxRegisterResources(VeltranoResources());
    AfxSetDesktopEntryId(VELTRANO_APP_ID); // the name of res/*.desktop
    return AfxWinMain(argc, argv);
}
