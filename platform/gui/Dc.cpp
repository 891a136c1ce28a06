#include "platform/gui/Internal.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <cstring>

using namespace gui_detail;

namespace {

// Faces that programs name and the free face this layer draws in their place, ahead of the
// named face itself (which stays the fallback when the free one is missing).
//
// "Verdana": DejaVu Sans Condensed (package fonts-dejavu-extra). At the labels' 14-pixel cell,
// Verdana's proportions make the widest progress figure, "4096.00M of 4096.00M(100.00%)",
// 202 pixels wide (measured with Veranda, a free face built to Verdana's metrics, and with
// DejaVu Sans, the usual fallback), more than the 197 pixels of the progress label, so it
// would wrap and be clipped. The condensed face draws it in 181 pixels, keeps the design of
// DejaVu Sans and leaves the window's geometry and the label's font rules as they are. It is
// preferred even where Verdana is installed, so that every figure reads whole on every machine.
struct FaceSubstitute {
    const char* pszFace;
    const char* pszSubstitute;
};
constexpr FaceSubstitute FACE_SUBSTITUTES[] = {
    {"Verdana", "DejaVu Sans Condensed"},
};

QStringList familiesFor(const std::string& strFace) {
    for (const FaceSubstitute& s : FACE_SUBSTITUTES)
        if (QString::compare(toQ(strFace), toQ(s.pszFace), Qt::CaseInsensitive) == 0)
            return {toQ(s.pszSubstitute), toQ(strFace)};
    return {toQ(strFace)};
}

// The toolkit font for a description. A positive height is the character cell: the pixel
// size is scaled so that ascent + descent come out at that height.
QFont makeFont(const CFont& f) {
    QFont font;
    font.setFamilies(familiesFor(f.m_strFaceName));
    font.setWeight(QFont::Weight(std::clamp(f.m_nWeight <= 0 ? FW_NORMAL : f.m_nWeight, 1, 1000)));
    font.setItalic(f.m_fItalic);
    font.setUnderline(f.m_fUnderline);
    font.setStrikeOut(f.m_fStrikeOut);
    font.setStyleStrategy(f.m_fAntialias ? QFont::PreferAntialias : QFont::PreferDefault);
    if (f.m_nHeight > 0) {
        font.setPixelSize(f.m_nHeight);
        int nCell = QFontMetrics(font).height();
        if (nCell > 0 && nCell != f.m_nHeight)
            font.setPixelSize(std::max(1, (f.m_nHeight * f.m_nHeight + nCell / 2) / nCell));
    } else if (f.m_nHeight < 0) {
        font.setPixelSize(-f.m_nHeight);
    }
    return font;
}

QRect toRect(const CRect& rc) {
    return QRect(rc.left, rc.top, rc.Width(), rc.Height());
}

} // namespace

// ---- objects ----------------------------------------------------------------------------

BOOL CFont::CreateFont(int nHeight, int, int, int, int nWeight, BYTE bItalic, BYTE bUnderline,
                       BYTE cStrikeOut, BYTE, BYTE, BYTE, BYTE nQuality, BYTE,
                       const char* lpszFacename) {
    constexpr std::size_t FACE_NAME_MAX = 31;
    m_fCreated = false;
    if (lpszFacename == nullptr || std::strlen(lpszFacename) > FACE_NAME_MAX)
        return FALSE;
    m_strFaceName = lpszFacename;
    m_nHeight = nHeight;
    m_nWeight = nWeight;
    m_fItalic = bItalic != 0;
    m_fUnderline = bUnderline != 0;
    m_fStrikeOut = cStrikeOut != 0;
    m_fAntialias = nQuality == ANTIALIASED_QUALITY;
    m_fCreated = true;
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
    m_crColor = crColor;
    m_fCreated = true;
    return TRUE;
}

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    const char* pszPath = findImagePath(nIDResource, ImageKind::Bitmap);
    if (pszPath == nullptr)
        return FALSE;
    QPixmap pixmap(toQ(pszPath));
    if (pixmap.isNull())
        return FALSE;
    m_pData = std::make_unique<BitmapData>();
    m_pData->pixmap = pixmap;
    return TRUE;
}

void CBitmap::DeleteObject() {
    m_pData.reset();
}

// ---- CDC --------------------------------------------------------------------------------

CDC::CDC() : m_pData(std::make_unique<PainterData>()) {}

CDC::~CDC() = default;

BOOL CDC::CreateCompatibleDC(CDC*) {
    m_pData->painter.reset();
    m_pData->pBitmap = nullptr;
    return TRUE;
}

void CDC::DeleteDC() {
    m_pData->painter.reset();
    m_pData->pBitmap = nullptr;
    m_pData->pFont = nullptr;
}

CFont* CDC::SelectObject(CFont* pFont) {
    CFont* pOld = m_pData->pFont;
    m_pData->pFont = pFont;
    return pOld;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    CBitmap* pOld = m_pData->pBitmap;
    m_pData->pBitmap = pBitmap;
    return pOld;
}

COLORREF CDC::SetTextColor(COLORREF crColor) {
    return std::exchange(m_pData->crText, crColor);
}

COLORREF CDC::SetBkColor(COLORREF crColor) {
    return std::exchange(m_pData->crBack, crColor);
}

int CDC::SetBkMode(int nBkMode) {
    return std::exchange(m_pData->nBkMode, nBkMode);
}

void CDC::FillSolidRect(const CRect* lpRect, COLORREF crColor) {
    if (m_pData->painter)
        m_pData->painter->fillRect(toRect(*lpRect), toColor(crColor));
}

void CDC::FillRect(const CRect* lpRect, CBrush* pBrush) {
    if (m_pData->painter && pBrush != nullptr && pBrush->m_fCreated)
        m_pData->painter->fillRect(toRect(*lpRect), toColor(pBrush->m_crColor));
}

int CDC::DrawText(const std::string& str, CRect* lpRect, UINT nFormat) {
    if (!m_pData->painter)
        return 0;
    QPainter& p = *m_pData->painter;
    QRect rect = toRect(*lpRect);
    int flags = Qt::AlignTop;
    flags |= (nFormat & DT_CENTER)  ? Qt::AlignHCenter
             : (nFormat & DT_RIGHT) ? Qt::AlignRight
                                    : Qt::AlignLeft;
    if (nFormat & DT_WORDBREAK)
        flags |= Qt::TextWordWrap;
    if ((nFormat & DT_NOPREFIX) == 0)
        flags |= Qt::TextShowMnemonic;
    if (m_pData->pFont != nullptr && m_pData->pFont->IsCreated())
        p.setFont(makeFont(*m_pData->pFont));
    QString text = toQ(str);
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
    QRect bound = p.boundingRect(rect, flags, text);
    if (m_pData->nBkMode == OPAQUE)
        p.fillRect(bound, toColor(m_pData->crBack));
    p.setPen(toColor(m_pData->crText));
    p.drawText(rect, flags, text);
    p.restore();
    return bound.height();
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD) {
    if (!m_pData->painter || pSrcDC == nullptr || pSrcDC->m_pData->pBitmap == nullptr ||
        !pSrcDC->m_pData->pBitmap->m_pData)
        return FALSE;
    const QPixmap& pixmap = pSrcDC->m_pData->pBitmap->m_pData->pixmap;
    QRect src = QRect(xSrc, ySrc, nWidth, nHeight).intersected(pixmap.rect());
    if (!src.isEmpty())
        m_pData->painter->drawPixmap(QPoint(x + src.x() - xSrc, y + src.y() - ySrc), pixmap, src);
    return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (!m_pData->painter || hIcon == nullptr)
        return FALSE;
    int n = GetSystemMetrics(SM_CXICON);
    hIcon->icon.paint(&*m_pData->painter, QRect(x, y, n, n));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    if (pWnd != nullptr && pWnd->m_hWnd != nullptr)
        m_pData->painter.emplace(pWnd->m_hWnd);
}

CPaintDC::~CPaintDC() {
    m_pData->painter.reset();
}

COLORREF GetSysColor(int nIndex) {
    QColor c = nIndex == COLOR_BTNFACE ? QApplication::palette().color(QPalette::Button)
                                       : QApplication::palette().color(QPalette::Window);
    return RGB(c.red(), c.green(), c.blue());
}

int GetSystemMetrics(int nIndex) {
    constexpr int ICON_SIZE = 32;
    return nIndex == SM_CXICON || nIndex == SM_CYICON ? ICON_SIZE : 0;
}
