/*
 * Handles the window side of the main dialog: it binds the controls, gives the labels their look,
 * paints the background and the small logo, and opens the About box from the system menu or from a
 * click in the top left corner. OnInitDialog sets up the menu, the icons and the labels before it
 * calls InitSiteList, whose result it returns. Messages reach their handlers through the map, but
 * PreTranslateMessage sees key presses first and turns Enter into the command that a click on
 * Start/Stop sends.
 */
#include "ui/TesterDlg.h"

#include "ui/AboutDlg.h"

namespace {
constexpr COLORREF WHITE = RGB(255, 255, 255);
constexpr COLORREF BLACK = RGB(0, 0, 0);
constexpr const char* LABEL_FACE = "Verdana";
constexpr int LABEL_HEIGHT = 14;
constexpr int TITLE_HEIGHT = 23;
constexpr int ABOUT_CORNER = 48; // pixels: a click above and left of this opens the About box
constexpr int SMALL_LOGO_X = 300;
constexpr int SMALL_LOGO_CX = 428; // the block copied from the small logo bitmap
constexpr int SMALL_LOGO_CY = 62;
} // namespace

CTesterDlg::CTesterDlg(CWnd* pParent) : CDialog(IDD_TESTER_DIALOG, pParent) {
    m_hIcon = LoadIcon(IDR_MAINFRAME);
}

CTesterDlg::~CTesterDlg() {
    // Members are destroyed in reverse order of declaration, which would delete the run before the
    // site entries and after the labels. Doing it by hand frees the entries first and ends the run
    // while the labels still exist.
    for (auto& pEntry : m_sites) {
        pEntry->pszName.reset();
        pEntry->pszUrl.reset();
        pEntry.reset();
    }
    m_sites.clear();
    m_pRun.reset();
}

const MessageMap* CTesterDlg::GetThisMessageMap() {
    static constexpr MessageEntry entries[] = {
        OnMessage<&CTesterDlg::OnSysCommand>(WM_SYSCOMMAND),
        OnMessage<&CTesterDlg::OnPaint>(WM_PAINT),
        OnCommand<&CTesterDlg::OnSelchangeSites>(IDC_SITES, CBN_SELCHANGE),
        OnCommand<&CTesterDlg::OnStartStop>(IDC_STARTSTOP, BN_CLICKED),
        OnMessage<&CTesterDlg::OnTimerTick>(WM_TIMER),
        OnMessage<&CTesterDlg::OnLButtonDown>(WM_LBUTTONDOWN),
        OnMessage<&CTesterDlg::OnEraseBkgnd>(WM_ERASEBKGND),
    };
    static constexpr MessageMap map{&CDialog::GetThisMessageMap, entries, std::size(entries)};
    return &map;
}

void CTesterDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TITLE, m_lblTitle);
    DDX_Control(pDX, IDC_URL_CAPTION, m_lblUrlCaption);
    DDX_Control(pDX, IDC_URL, m_lblUrl);
    DDX_Control(pDX, IDC_THROUGHPUT_CAPTION, m_lblThroughputCaption);
    DDX_Control(pDX, IDC_SITES, m_cboSites);
    DDX_Control(pDX, IDC_THROUGHPUT, m_lblThroughput);
    DDX_Control(pDX, IDC_PROGRESS_CAPTION, m_lblProgressCaption);
    DDX_Control(pDX, IDC_PROGRESS, m_lblProgress);
    DDX_Control(pDX, IDC_ELAPSED_CAPTION, m_lblElapsedCaption);
    DDX_Control(pDX, IDC_ELAPSED, m_lblElapsed);
    DDX_Control(pDX, IDC_SITES_CAPTION, m_lblSitesCaption);
    DDX_Control(pDX, IDC_URL_EDIT, m_editUrl);
}

BOOL CTesterDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        std::string strAboutMenu = LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            // OnSysCommand compares after clearing the low four bits, so IDM_ABOUT can match only
            // if its own low four bits are zero.
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUT, strAboutMenu.c_str());
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    CLabel* labels[] = {
        &m_lblTitle,      &m_lblUrlCaption,      &m_lblUrl,      &m_lblThroughputCaption,
        &m_lblThroughput, &m_lblProgressCaption, &m_lblProgress, &m_lblElapsedCaption,
        &m_lblElapsed,    &m_lblSitesCaption};
    for (CLabel* pLabel : labels) {
        pLabel->SetBackColor(WHITE);
        if (pLabel == &m_lblTitle)
            pLabel->SetTextFont(LABEL_FACE, TITLE_HEIGHT, BLACK, LABEL_BOLD);
        else
            pLabel->SetTextFont(LABEL_FACE, LABEL_HEIGHT, BLACK, 0);
    }

    return InitSiteList();
}

// Style 0 switches nothing off: a label made bold earlier stays bold, and only its face, height,
// colour and alignment are reset.
void CTesterDlg::RefreshLabel(CLabel& label) {
    label.SetTextFont(LABEL_FACE, LABEL_HEIGHT, BLACK, 0);
    label.InvalidateRect(nullptr, TRUE);
}

void CTesterDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // Windows uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off before
    // the comparison.
    if ((nID & 0xFFF0) == IDM_ABOUT) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CTesterDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon and rounds an odd gap up: a client width of 37 with a 32-pixel icon
        // gives (37 - 32 + 1) / 2 = 3.
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
        return;
    }
    // The small logo goes under the banner, which covers the top of the window; only the
    // bitmap's own 120 x 28 pixels of the copied block are drawn.
    CPaintDC dc(this);
    CBitmap bitmap;
    bitmap.LoadBitmap(IDB_SMALL_LOGO);
    CDC memDC;
    memDC.CreateCompatibleDC(&dc);
    CBitmap* pOldBitmap = memDC.SelectObject(&bitmap);
    dc.BitBlt(SMALL_LOGO_X, 0, SMALL_LOGO_CX, SMALL_LOGO_CY, &memDC, 0, 0, SRCCOPY);
    // A bitmap should not be deleted while it is selected into a device context, so the old one
    // goes back in first.
    memDC.SelectObject(pOldBitmap);
    bitmap.DeleteObject();
    memDC.DeleteDC();
}

BOOL CTesterDlg::OnEraseBkgnd(CDC* pDC) {
    CRect rect;
    GetClientRect(&rect);
    CBrush brush;
    brush.CreateSolidBrush(WHITE);
    pDC->FillRect(&rect, &brush);
    brush.DeleteObject();
    return FALSE;
}

void CTesterDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    if (point.x < ABOUT_CORNER && point.y < ABOUT_CORNER) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    }
    CDialog::OnLButtonDown(nFlags, point);
}

BOOL CTesterDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN) {
        if (pMsg->wParam == VK_RETURN)
            PostMessage(WM_COMMAND, MAKEWPARAM(IDC_STARTSTOP, BN_CLICKED), 0);
        // FALSE lets the key go on to normal dispatch. CDialog is bypassed for key presses only;
        // other messages still reach it below.
        return FALSE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}
