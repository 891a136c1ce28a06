// Dialog templates 100 (About box) and 102 (main window), in dialog units.
#include "platform/gui/WinDefs.h"
#include "res/Resource.h"
#include "res/Resources.h"

namespace {

// Shared by the captions and value fields of the main window. The title spells out its own style
// because it is centred and, lacking WS_VISIBLE, starts hidden.
constexpr DWORD LABEL = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;

// Each row gives id, kind, text, image id, x, y, width, height, style and extended style. IDC_URL
// and IDC_URL_EDIT share one rectangle (62, 81, 208 x 15): the static text shows first, as the
// edit box starts hidden and disabled, so move or resize both together. IDC_ELAPSED ends at 86 +
// 118 = 204, just short of the Start button at 205, whose rows it overlaps.
constexpr DlgItemTemplate TESTER_ITEMS[] = {
    {IDC_STARTSTOP, DlgItemKind::Button, "Start", 0, 205, 136, 62, 17,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0},
    {IDC_SITES, DlgItemKind::ComboBox, "", 0, 70, 61, 145, 74,
     WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, 0},
    {IDC_URL_EDIT, DlgItemKind::Edit, "", 0, 62, 81, 208, 15,
     WS_CHILD | WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {IDC_URL_CAPTION, DlgItemKind::Static, "URL:", 0, 30, 81, 19, 14, LABEL, 0},
    {IDC_THROUGHPUT_CAPTION, DlgItemKind::Static, "Download Throughput:", 0, 30, 104, 100, 11,
     LABEL, 0},
    {IDC_TITLE, DlgItemKind::Static, "Veltrano", 0, 0, 0, 177, 18, WS_CHILD | WS_GROUP | SS_CENTER,
     WS_EX_TRANSPARENT},
    {IDC_THROUGHPUT, DlgItemKind::Static, "Mbps", 0, 138, 104, 119, 8, LABEL, 0},
    {IDC_SITES_CAPTION, DlgItemKind::Static, "Sites:", 0, 29, 63, 31, 8, LABEL, 0},
    {IDC_PROGRESS_CAPTION, DlgItemKind::Static, "Progress:", 0, 30, 118, 45, 10, LABEL, 0},
    {IDC_PROGRESS, DlgItemKind::Static, "", 0, 86, 119, 131, 8, LABEL, 0},
    {IDC_ELAPSED_CAPTION, DlgItemKind::Static, "Elapsed:", 0, 30, 133, 47, 8, LABEL, 0},
    {IDC_ELAPSED, DlgItemKind::Static, "", 0, 86, 133, 118, 8, LABEL, 0},
    {IDC_STATIC, DlgItemKind::Static, "", IDB_BANNER, 0, 0, 285, 58,
     WS_CHILD | WS_VISIBLE | SS_BITMAP, 0},
    {IDC_URL, DlgItemKind::Static, "Static", 0, 62, 81, 208, 15, LABEL, 0},
};

// The width of 285 matches the banner's, which fills the top 58 units; the visible controls begin
// at 61, below it.
constexpr DlgTemplate TESTER_DIALOG = {
    IDD_TESTER_DIALOG,
    "Veltrano",
    0,
    0,
    285,
    162,
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS,
    WS_EX_APPWINDOW,
    "MS Shell Dlg",
    8,
    TESTER_ITEMS,
};

// The three statics share IDC_STATIC, so an id can't tell them apart. VELTRANO_VERSION_SHORT has
// to be a string literal, since it is joined to the text before it at compile time.
constexpr DlgItemTemplate ABOUT_ITEMS[] = {
    {IDC_STATIC, DlgItemKind::Static, "", IDR_MAINFRAME, 11, 17, 20, 20,
     WS_CHILD | WS_VISIBLE | SS_ICON, 0},
    {IDC_STATIC, DlgItemKind::Static, "Veltrano Version " VELTRANO_VERSION_SHORT, 0, 40, 10, 119, 8,
     WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | WS_GROUP, 0},
    {IDC_STATIC, DlgItemKind::Static, "Download throughput tester", 0, 40, 25, 119, 8,
     WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP, 0},
    {int(IDOK), DlgItemKind::Button, "OK", 0, 178, 7, 50, 16,
     WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 0},
};

// Unlike the main window it has no WS_VISIBLE, so the template alone does not show it.
constexpr DlgTemplate ABOUT_DIALOG = {
    IDD_ABOUTBOX,
    "About Veltrano",
    0,
    0,
    235,
    55,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS,
    0,
    "MS Shell Dlg",
    8,
    ABOUT_ITEMS,
};

// A new template must be listed here as well to be part of the table.
constexpr const DlgTemplate* DIALOGS[] = {&ABOUT_DIALOG, &TESTER_DIALOG};

constexpr StringResource STRINGS[] = {
    {IDS_ABOUTBOX, "&About Veltrano..."},
};

// The icon's id appears three times, once per image size, so an id is not a unique key here. The
// ":/" paths name files compiled into the program, which open only after their registration has
// run.
constexpr ImageResource IMAGES[] = {
    {IDR_MAINFRAME, ImageKind::Icon, ":/veltrano/icon-16.png"},
    {IDR_MAINFRAME, ImageKind::Icon, ":/veltrano/icon-32.png"},
    {IDR_MAINFRAME, ImageKind::Icon, ":/veltrano/icon-48.png"},
    {IDB_SMALL_LOGO, ImageKind::Bitmap, ":/veltrano/logo-small.png"},
    {IDB_BANNER, ImageKind::Bitmap, ":/veltrano/banner.png"},
};

constexpr ResourceTable TABLE = {DIALOGS, STRINGS, IMAGES};

} // namespace

// Made by the resource compiler from veltrano.qrc; registers the image files.
int qInitResources_veltrano();

// The function-local static runs the registration once, on the first call, before the table is
// handed out.
const ResourceTable* VeltranoResources() {
    // Calling the registration from here also keeps its object file in every link.
    static const int s_nRegistered = qInitResources_veltrano();
    (void)s_nRegistered;
    return &TABLE;
}
