#pragma once
// CLabel: a static text control that paints itself. It draws its window text on a solid
// background in a font, colour and alignment of its own. It never repaints on its own
// initiative: whoever changes its text or look invalidates it.
#include "platform/gui/Dc.h"

#include <string>

// Style bits of SetTextStyle and SetTextFont. 0x40 and the bits above 0x80 mean nothing.
inline constexpr UINT LABEL_BOLD = 0x01; // weight 900
inline constexpr UINT LABEL_ITALIC = 0x02;
inline constexpr UINT LABEL_UNDERLINE = 0x04;
inline constexpr UINT LABEL_STRIKEOUT = 0x08;
inline constexpr UINT LABEL_ANTIALIAS = 0x10;
inline constexpr UINT LABEL_CENTER = 0x20; // wins over LABEL_RIGHT
inline constexpr UINT LABEL_RIGHT = 0x80;  // neither bit: left-aligned

class CLabel : public CStatic {
public:
    CLabel() = default;
    ~CLabel() override = default;

    // Copies the face name, the height (the font's cell height in pixels) and the text
    // colour, then applies nStyle as SetTextStyle does. Does not repaint.
    void SetTextFont(const char* pszFaceName, int nHeight, COLORREF crText, UINT nStyle);
    // The background colour from now on (else the current button-face colour). Does not
    // repaint.
    void SetBackColor(COLORREF crBack);
    // Switches on the attributes whose bits (0x01-0x10) are given and leaves the others as
    // they were; replaces the alignment: centre for 0x20, else right for 0x80, else left.
    // Does not repaint.
    void SetTextStyle(UINT nStyle);

    static const MessageMap* GetThisMessageMap();
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    bool m_fBold = false;
    bool m_fItalic = false;
    bool m_fUnderline = false;
    bool m_fStrikeOut = false;
    bool m_fAntialias = false;
    bool m_fBackColorSet = false;
    bool m_fAlignCenter = false; // exactly one of the three alignment flags is set
    bool m_fAlignLeft = true;
    bool m_fAlignRight = false;
    std::string m_strFaceName = "MS Sans Serif";
    COLORREF m_crText = RGB(0, 0, 0);
    COLORREF m_crBack = 0; // only when m_fBackColorSet
    int m_nFontHeight = 8;

protected:
    // Makes the control notify (SS_NOTIFY), so that it takes mouse clicks itself instead of
    // letting them through to the dialog.
    void PreSubclassWindow() override;
    void OnPaint();
};
