/*
 * Keeps a list of the registered resource tables and answers lookups by id from it. Dialog, string
 * and image-path lookups walk the tables in registration order and stop at the first match, so an
 * earlier table wins over a later one with the same id. Icons are instead built from all matching
 * entries and cached by id, so repeated loads give the same handle.
 */
#include "platform/gui/Internal.h"

#include <QCoreApplication>
#include <map>
#include <vector>

using namespace gui_detail;

namespace {

std::vector<const ResourceTable*>& tables() {
    static std::vector<const ResourceTable*> list;
    return list;
}

// Icons are loaded once and live until the toolkit shuts down, like shared system icons.
std::map<UINT, std::unique_ptr<IconData>>& iconCache() {
    static std::map<UINT, std::unique_ptr<IconData>> cache;
    return cache;
}

void clearIconCache() {
    iconCache().clear();
}

} // namespace

void AfxRegisterResources(const ResourceTable* pTable) {
    tables().push_back(pTable);
}

const DlgTemplate* FindDialogTemplate(UINT nID) {
    for (const ResourceTable* t : tables()) {
        for (const DlgTemplate* d : t->dialogs)
            if (d->nID == nID)
                return d;
    }
    return nullptr;
}

std::string LoadString(UINT nID) {
    for (const ResourceTable* t : tables()) {
        for (const StringResource& s : t->strings)
            if (s.nID == nID)
                return s.pszText;
    }
    return {};
}

const char* gui_detail::findImagePath(UINT nID, ImageKind kind) {
    for (const ResourceTable* t : tables()) {
        for (const ImageResource& i : t->images)
            if (i.nID == nID && i.kind == kind)
                return i.pszPath;
    }
    return nullptr;
}

HICON LoadIcon(UINT nID) {
    auto& cache = iconCache();
    if (auto it = cache.find(nID); it != cache.end())
        return it->second.get();
    auto pIcon = std::make_unique<IconData>();
    // No early exit here: with three entries for one id, all three files go into the one icon as
    // its sizes.
    for (const ResourceTable* t : tables()) {
        for (const ImageResource& i : t->images)
            if (i.nID == nID && i.kind == ImageKind::Icon)
                pIcon->icon.addFile(toQ(i.pszPath));
    }
    if (pIcon->icon.isNull())
        return nullptr;
    // An empty cache means this is the first icon stored, so the clean-up is registered once for
    // the batch. A failed lookup has already returned and leaves nothing cached.
    if (cache.empty())
        qAddPostRoutine(clearIconCache);
    return (cache[nID] = std::move(pIcon)).get();
}
