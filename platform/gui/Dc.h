#pragma once
// Drawing: device contexts over the toolkit's painter, fonts, brushes, bitmaps and icons.
// A paint context exists only inside a WM_PAINT (or WM_ERASEBKGND) handler of its window.
#include "platform/gui/Wnd.h"

#include <memory>
#include <string>

// A font description; CreateFont checks it and CDC::SelectObject makes the toolkit font from
// it. Heights are in pixels: a positive height is the character cell (ascent + descent), a
// negative one the em height, 0 the toolkit's default size. "Verdana" is drawn in DejaVu Sans
// Condensed, a narrower free face, where that is installed (see FACE_SUBSTITUTES in Dc.cpp).
class CFont {
public:
    // FALSE, and no font, when the description cannot make a font: a null face name or one
    // longer than 31 bytes. Every other argument is accepted as given.
    BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                    BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                    BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily,
                    const char* lpszFacename);
    BOOL IsCreated() const { return m_fCreated; }
    void DeleteObject() { m_fCreated = false; }

    std::string m_strFaceName;
    int m_nHeight = 0;
    int m_nWeight = FW_NORMAL;
    bool m_fItalic = false;
    bool m_fUnderline = false;
    bool m_fStrikeOut = false;
    bool m_fAntialias = false;

private:
    bool m_fCreated = false;
};

class CBrush {
public:
    CBrush() = default;
    BOOL CreateSolidBrush(COLORREF crColor);
    void DeleteObject() { m_fCreated = false; }
    COLORREF m_crColor = 0;
    bool m_fCreated = false;
};

struct BitmapData;

// A bitmap loaded from the program's resources.
class CBitmap {
public:
    CBitmap();
    ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    BOOL LoadBitmap(UINT nIDResource); // FALSE when there is no such bitmap
    void DeleteObject();

    // The toolkit side; used by platform/gui only.
    std::unique_ptr<BitmapData> m_pData;
};

struct PainterData;

// A drawing context: a painter on a window during its paint, or a memory context holding a
// selected bitmap as the source of BitBlt. Text colour black, background mode OPAQUE with a
// white background colour and the window's font until changed.
class CDC {
public:
    CDC();
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Makes this a memory context; select a bitmap into it to use it as a BitBlt source.
    BOOL CreateCompatibleDC(CDC* pDC);
    void DeleteDC();

    CFont* SelectObject(CFont* pFont);       // returns the previous font object, maybe nullptr
    CBitmap* SelectObject(CBitmap* pBitmap); // memory contexts; returns the previous bitmap

    COLORREF SetTextColor(COLORREF crColor);
    COLORREF SetBkColor(COLORREF crColor);
    int SetBkMode(int nBkMode); // TRANSPARENT or OPAQUE

    void FillSolidRect(const CRect* lpRect, COLORREF crColor);
    void FillRect(const CRect* lpRect, CBrush* pBrush);
    // Draws text in the rectangle, from its top, clipped to it. Format: DT_LEFT, DT_CENTER or
    // DT_RIGHT, with DT_WORDBREAK (wrap at word boundaries) and DT_NOPREFIX (without it "&x"
    // underlines x and "&&" shows one "&"). Returns the height of the text drawn.
    int DrawText(const std::string& str, CRect* lpRect, UINT nFormat);
    // Copies a block from the bitmap selected into pSrcDC; only the part that lies inside the
    // bitmap is copied, the rest of the block is left as it is.
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc,
                DWORD dwRop);
    // Draws the icon at the standard icon size (SM_CXICON x SM_CYICON).
    BOOL DrawIcon(int x, int y, HICON hIcon);

    // The toolkit side; used by platform/gui only.
    std::unique_ptr<PainterData> m_pData;
};

// The paint context of a window inside its WM_PAINT handler: begins painting on construction
// and ends it on destruction.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;
};

// The current colour of a system element (COLOR_BTNFACE), read from the toolkit's palette.
COLORREF GetSysColor(int nIndex);
// SM_CXICON, SM_CYICON: the standard icon size in pixels.
int GetSystemMetrics(int nIndex);
