// Message tables: lookup and command routing; and the application's wait cursor.
#include "platform/gui/App.h"

#include <QCursor>
#include <QGuiApplication>

namespace {
int g_nWaitCursor = 0; // the nesting depth
} // namespace

const MessageMap* CCmdTarget::GetThisMessageMap() {
    // With no entries and no base function, this map ends the walk in FindMessageEntry.
    static constexpr MessageMap map{nullptr, nullptr, 0};
    return &map;
}

const MessageEntry* CCmdTarget::FindMessageEntry(UINT nMessage, UINT nID, UINT nCode) const {
    // Goes from the most derived class's map towards the base, so a derived entry hides a base one
    // for the same message.
    for (const MessageMap* pMap = GetMessageMap(); pMap != nullptr;
         pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (std::size_t i = 0; i < pMap->nEntries; ++i) {
            const MessageEntry& e = pMap->pEntries[i];
            if (e.nMessage != nMessage)
                continue;
            // Only WM_COMMAND is told apart by nID and nCode; other messages match on their number
            // alone.
            if (nMessage == WM_COMMAND && (e.nID != nID || e.nCode != nCode))
                continue;
            return &e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, UINT nCode) {
    const MessageEntry* e = FindMessageEntry(WM_COMMAND, nID, nCode);
    if (e == nullptr)
        return FALSE;
    // The thunk's result is dropped: TRUE means that an entry was found and run.
    e->pfnThunk(this, MAKEWPARAM(nID, nCode), 0);
    return TRUE;
}

int AfxGetWaitCursorCount() {
    return g_nWaitCursor;
}

CWaitCursor::CWaitCursor() {
    ++g_nWaitCursor;
    // Qt stacks override cursors, so each push needs its own restore in the destructor.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

CWaitCursor::~CWaitCursor() {
    if (g_nWaitCursor > 0) {
        --g_nWaitCursor;
        QGuiApplication::restoreOverrideCursor();
    }
}
