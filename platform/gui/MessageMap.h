#pragma once
// Message tables: each class that handles window messages or commands lists them in a static
// table of entries (message, or control id + notification) -> member function, chained to its
// base class's table. The layer looks a message up from the most derived table towards the
// base and calls the first match.
//
//   const MessageMap* CMyDlg::GetThisMessageMap() {
//       static constexpr MessageEntry entries[] = {
//           OnMessage<&CMyDlg::OnPaint>(WM_PAINT),
//           OnCommand<&CMyDlg::OnGo>(IDC_GO, BN_CLICKED),
//       };
//       static constexpr MessageMap map{&CDialog::GetThisMessageMap, entries, std::size(entries)};
//       return &map;
//   }
//
// Handler signatures, by message:
//   WM_PAINT, commands:   void ()
//   WM_ERASEBKGND:        BOOL (CDC*)
//   WM_SYSCOMMAND:        void (UINT nID, LPARAM lParam)
//   WM_TIMER:             void (UINT_PTR nIDEvent)
//   WM_LBUTTONDOWN:       void (UINT nFlags, CPoint point)   (client coordinates)
#include "platform/gui/WinDefs.h"

#include <cstddef>
#include <type_traits>

class CCmdTarget;
class CDC;

struct MessageEntry {
    UINT nMessage; // WM_...
    UINT nCode;    // notification code, WM_COMMAND only
    UINT nID;      // control or command id, WM_COMMAND only
    LRESULT (*pfnThunk)(CCmdTarget*, WPARAM, LPARAM);
};

struct MessageMap {
    const MessageMap* (*pfnGetBaseMap)(); // nullptr for the root table
    const MessageEntry* pEntries;
    std::size_t nEntries;
};

// Base of every object that owns a message table: windows and the application.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }

    // The entry for a message (for WM_COMMAND: with this id and notification code) in this
    // object's table chain, or nullptr.
    const MessageEntry* FindMessageEntry(UINT nMessage, UINT nID = 0, UINT nCode = 0) const;

    // Calls the handler for a command if this object's table has one; TRUE if it had.
    BOOL OnCmdMsg(UINT nID, UINT nCode);
};

namespace gui_detail {
template <class> struct MemberOf;
template <class C, class R, class... A> struct MemberOf<R (C::*)(A...)> { using Class = C; };
template <class> inline constexpr bool ALWAYS_FALSE = false;

template <auto pfn> LRESULT Thunk(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) {
    using C = typename MemberOf<decltype(pfn)>::Class;
    using F = decltype(pfn);
    C* p = static_cast<C*>(pTarget);
    if constexpr (std::is_same_v<F, void (C::*)()>) {
        (p->*pfn)();
        return 0;
    } else if constexpr (std::is_same_v<F, BOOL (C::*)(CDC*)>) {
        return (p->*pfn)(reinterpret_cast<CDC*>(wParam));
    } else if constexpr (std::is_same_v<F, void (C::*)(UINT, LPARAM)>) {
        (p->*pfn)(static_cast<UINT>(wParam), lParam);
        return 0;
    } else if constexpr (std::is_same_v<F, void (C::*)(UINT_PTR)>) {
        (p->*pfn)(static_cast<UINT_PTR>(wParam));
        return 0;
    } else if constexpr (std::is_same_v<F, void (C::*)(UINT, CPoint)>) {
        (p->*pfn)(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    } else {
        static_assert(ALWAYS_FALSE<F>, "unsupported handler signature");
    }
}
} // namespace gui_detail

// A table entry routing a window message to a member.
template <auto pfn> constexpr MessageEntry OnMessage(UINT nMessage) {
    return {nMessage, 0, 0, &gui_detail::Thunk<pfn>};
}

// A table entry routing a command (a control's notification, or a command id) to a member.
template <auto pfn> constexpr MessageEntry OnCommand(UINT nID, UINT nCode = BN_CLICKED) {
    return {WM_COMMAND, nCode, nID, &gui_detail::Thunk<pfn>};
}
