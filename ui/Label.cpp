/*
 * Keeps the look of a label in plain fields and applies it when Windows asks for a repaint. The
 * setters only store values; OnPaint reads them to fill the background, build a font and draw the
 * window text, so a new look shows only once the label is invalidated. Before the window is taken
 * over, its style is changed so that it reports mouse clicks.
 */
#include "ui/Label.h"

#include "platform/gui/MessageBox.h"

const MessageMap* CLabel::GetThisMessageMap() {
    static constexpr MessageEntry entries[] = {
        OnMessage<&CLabel::OnPaint>(WM_PAINT),
    };
    static constexpr MessageMap map{&CWnd::GetThisMessageMap, entries, std::size(entries)};
    return &map;
}

void CLabel::SetTextFont(const char* pszFaceName, int nHeight, COLORREF crText, UINT nStyle) {
    m_strFaceName = pszFaceName;
    m_nFontHeight = nHeight;
    m_crText = crText;
    SetTextStyle(nStyle);
}

void CLabel::SetBackColor(COLORREF crBack) {
    m_crBack = crBack;
    m_fBackColorSet = true;
}

void CLabel::SetTextStyle(UINT nStyle) {
    if (nStyle & LABEL_BOLD)
        m_fBold = true;
    if (nStyle & LABEL_ITALIC)
        m_fItalic = true;
    if (nStyle & LABEL_UNDERLINE)
        m_fUnderline = true;
    if (nStyle & LABEL_STRIKEOUT)
        m_fStrikeOut = true;
    if (nStyle & LABEL_ANTIALIAS)
        m_fAntialias = true;
    // Clearing all three first leaves exactly one set after the branch below.
    m_fAlignCenter = false;
    m_fAlignLeft = false;
    m_fAlignRight = false;
    if (nStyle & LABEL_CENTER)
        m_fAlignCenter = true;
    else if (nStyle & LABEL_RIGHT)
        m_fAlignRight = true;
    else
        m_fAlignLeft = true;
}

void CLabel::PreSubclassWindow() {
    if ((GetStyle() & SS_NOTIFY) == 0) {
        ModifyStyle(0, SS_NOTIFY);
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CStatic::PreSubclassWindow();
}

void CLabel::OnPaint() {
    CFont font; // deleted after painting has ended
    CPaintDC dc(this);
    std::string strText = GetWindowText();
    CRect rect;
    GetClientRect(&rect);
    dc.FillSolidRect(&rect, m_fBackColorSet ? m_crBack : GetSysColor(COLOR_BTNFACE));
    dc.SetTextColor(m_crText);
    dc.SetBkMode(TRANSPARENT);
    // A fresh font for every paint; nothing is kept between paints.
    BOOL fMade = font.CreateFont(
        m_nFontHeight, 0, 0, 0, m_fBold ? FW_BLACK : FW_NORMAL, m_fItalic, m_fUnderline,
        m_fStrikeOut, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS, CLIP_CHARACTER_PRECIS,
        m_fAntialias ? ANTIALIASED_QUALITY : DEFAULT_QUALITY, 0, m_strFaceName.c_str());
    if (fMade) {
        UINT nAlign = m_fAlignCenter ? DT_CENTER : m_fAlignRight ? DT_RIGHT : DT_LEFT;
        CFont* pOldFont = dc.SelectObject(&font);
        // DT_NOPREFIX draws an ampersand as it is instead of underlining the next character, which
        // matters for text such as URLs.
        dc.DrawText(strText, &rect, nAlign | DT_WORDBREAK | DT_NOPREFIX);
        // The font has to leave the device context before it is destroyed, since GDI does not
        // delete a font that is still selected.
        dc.SelectObject(pOldFont);
    } else {
        AfxMessageBox("Font could not be created!", MB_OK);
    }
}
