#pragma once
// Message boxes. Every box the program shows goes through ShowMessageBox, which tests replace
// with a recorder so that no real modal box opens.
#include "platform/gui/WinDefs.h"

#include <functional>
#include <string>

class CWnd;

struct MessageBoxCall {
    CWnd* pOwner;           // nullptr: the application box (owned by the active window)
    std::string strText;    // as given; "\r\n" is a line break
    std::string strCaption; // the application title when the caller gave none
    UINT nType;             // MB_OK with at most one MB_ICON... value
};

using MessageBoxFunc = std::function<int(const MessageBoxCall&)>;

// Shows the box modally (an OK button, the icon of nType) and returns IDOK when it is closed.
// Other windows' timers keep ticking meanwhile. Called during a paint, the toolkit's box opens
// right after that paint instead, and IDOK is returned at once.
int ShowMessageBox(const MessageBoxCall& call);

// Replaces what ShowMessageBox does; an empty function restores the toolkit's box. Returns the
// function that was in place (empty for the toolkit's box).
MessageBoxFunc SetMessageBoxFunc(MessageBoxFunc func);

// The application box: captioned with the application title.
int AfxMessageBox(const char* lpszText, UINT nType = MB_OK);
