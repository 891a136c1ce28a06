#pragma once
// The application object. Its start-up hook runs the main window modally and then ends the
// program: closing the window, in any way, ends the process.
#include "platform/gui/App.h"
#include "res/Resource.h"

class CTesterApp : public CWinApp {
public:
    // Named with the display name, so that every message box is captioned alike whatever the
    // executable's file is called.
    CTesterApp() : CWinApp(APP_DISPLAY_NAME) {}
    ~CTesterApp() override = default;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // Runs the main window until it closes; returns FALSE, so no message loop follows.
    BOOL InitInstance() override;
};
