#pragma once
// The application object. Its start-up hook runs the main window modally and then ends the
// program: closing the window, in any way, ends the process.
#include "platform/gui/App.h"

class CTesterApp : public CWinApp {
public:
    CTesterApp() : CWinApp(nullptr) {}
    ~CTesterApp() override = default;

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // Runs the main window until it closes; returns FALSE, so no message loop follows.
    BOOL InitInstance() override;
};
