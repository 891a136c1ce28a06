#pragma once
// Ids of the program's resources and of the controls in its dialog templates.
#include "platform/base/Types.h"

// The application's display name: the caption of every message box, the desktop entry's Name.
inline constexpr const char* APP_DISPLAY_NAME = "Veltrano";

inline constexpr UINT IDD_ABOUTBOX = 100;      // the About box
inline constexpr UINT IDS_ABOUTBOX = 101;      // "&About Veltrano..."
inline constexpr UINT IDD_TESTER_DIALOG = 102; // the main window
inline constexpr UINT IDR_MAINFRAME = 128;     // the application icon
inline constexpr UINT IDB_SMALL_LOGO = 130;    // 120 x 28
inline constexpr UINT IDB_BANNER = 131;        // 428 x 94

// The About entry of the window menu (the system's own entries use the low four bits).
inline constexpr UINT IDM_ABOUT = 0x0010;

// Controls of the main window.
inline constexpr int IDC_STARTSTOP = 1000;
inline constexpr int IDC_SITES = 1001;
inline constexpr int IDC_URL_CAPTION = 1002;
inline constexpr int IDC_THROUGHPUT_CAPTION = 1003;
inline constexpr int IDC_TITLE = 1004;
inline constexpr int IDC_THROUGHPUT = 1005;
inline constexpr int IDC_PROGRESS_CAPTION = 1006;
inline constexpr int IDC_PROGRESS = 1007;
inline constexpr int IDC_ELAPSED = 1008;
inline constexpr int IDC_ELAPSED_CAPTION = 1009;
inline constexpr int IDC_SITES_CAPTION = 1010;
inline constexpr int IDC_URL = 1011;
inline constexpr int IDC_URL_EDIT = 1012;

inline constexpr int IDC_STATIC = -1;
