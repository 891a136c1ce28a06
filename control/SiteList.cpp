// The site list of the main window: start-up and the Sites box.
#include "ui/TesterDlg.h"

BOOL CTesterDlg::InitSiteList() {
    return TRUE;
}

void CTesterDlg::OnSelchangeSites() {}
