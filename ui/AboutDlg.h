#pragma once
// The About box: template 100 with the application icon, the name and version, one more
// line and OK. OK, Enter, Esc and the close box end it through the dialog's standard
// handling; it has no handlers of its own.
#include "platform/gui/Dialog.h"
#include "res/Resource.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
    ~CAboutDlg() override = default;
};
