// Start/Stop of a test and its progress display.
#include "ui/TesterDlg.h"

void CTesterDlg::OnStartStop() {}

void CTesterDlg::OnTimerTick(UINT_PTR nIDEvent) {
    CDialog::OnTimer(nIDEvent);
}
