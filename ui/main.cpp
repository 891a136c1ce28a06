// The veltrano executable: the application object and the entry into the window toolkit.
#include "res/Resources.h"
#include "ui/TesterApp.h"

// The one application object, built before main runs.
CTesterApp theApp;

int main(int argc, char* argv[]) {
    AfxRegisterResources(VeltranoResources());
    AfxSetDesktopEntryId(VELTRANO_APP_ID); // the name of res/*.desktop
    return AfxWinMain(argc, argv);
}
