#pragma once
// The program's resources as tables: dialog templates, strings and images. The program
// registers its tables once at start-up; lookups search the registered tables in order.
#include "platform/gui/WinDefs.h"

#include <span>
#include <string>

struct IconData;
using HICON = const IconData*;

enum class DlgItemKind { Button, ComboBox, Edit, Static };

// One control of a dialog template. Rectangles are in dialog units: the layer converts them
// with base units 6 x 13 (x * 6 / 4 and y * 13 / 8 pixels, rounded to nearest).
struct DlgItemTemplate {
    int nID; // -1 for controls the program never addresses
    DlgItemKind kind;
    const char* pszText; // caption or initial text
    UINT nImageID;       // SS_BITMAP and SS_ICON statics: the image resource
    int x, y, cx, cy;
    DWORD dwStyle;
    DWORD dwExStyle;
};

struct DlgTemplate {
    UINT nID;
    const char* pszCaption;
    int x, y, cx, cy; // the client area, in dialog units
    DWORD dwStyle;
    DWORD dwExStyle;
    const char* pszFaceName; // the template font; the layer uses the toolkit's UI font, sized
    int nPointSize;          // so that its line matches the 13-pixel base unit
    std::span<const DlgItemTemplate> items; // template order = tab order = z-order (first on top)
};

enum class ImageKind { Bitmap, Icon };

// An image file in the toolkit's resource system (":/..."). An icon may have several entries
// with the same id, one per size.
struct ImageResource {
    UINT nID;
    ImageKind kind;
    const char* pszPath;
};

struct StringResource {
    UINT nID;
    const char* pszText;
};

struct ResourceTable {
    std::span<const DlgTemplate* const> dialogs;
    std::span<const StringResource> strings;
    std::span<const ImageResource> images;
};

// Adds a table to the lookups. The table must outlive every lookup.
void AfxRegisterResources(const ResourceTable* pTable);

const DlgTemplate* FindDialogTemplate(UINT nID); // nullptr when there is none
std::string LoadString(UINT nID);                // "" when there is none
HICON LoadIcon(UINT nID);                        // nullptr when there is none

// Dialog units to pixels with the base units 6 x 13.
CRect MapDialogRect(int x, int y, int cx, int cy);
