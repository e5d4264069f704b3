// The Win32 backend's input: the event queue the window procedure fills, and the keys the dialog
// manager would answer otherwise than a dialog box does.
#include "platform/gui/gui.h"

#include "platform/gui/gui_win32_parts.h"

#include <windows.h>

#include <deque>

namespace gui_win32 {

namespace {

std::deque<gui::Event> pending;

// The dialog manager answers Shift+Tab only from a control: with the focus on the window itself
// (at start, and after the window is activated again) it would do nothing.
bool isShiftTabWithNoControlFocused(const MSG& message) {
    return theWindow != nullptr && message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
           (GetKeyState(VK_SHIFT) & 0x8000) != 0 && GetFocus() == theWindow;
}

void focusLastControl() {
    HWND first = GetNextDlgTabItem(theWindow, nullptr, FALSE);
    HWND last = first != nullptr ? GetNextDlgTabItem(theWindow, first, TRUE) : nullptr;
    if (last != nullptr) SetFocus(last);
}

// Enter would make the dialog manager send IDOK, which here is the first check box's number, as
// if that box had been clicked. Instead, as in a dialog box, it presses the focused push button;
// on any other control it does nothing.
bool isEnterOnTheWindow(const MSG& message) {
    return theWindow != nullptr && message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
           (message.hwnd == theWindow || IsChild(theWindow, message.hwnd));
}

// Escape would make the dialog manager send IDCANCEL, which here is the second check box's
// number, as if that box had been clicked. The window has nothing to cancel: Escape does nothing.
bool isEscapeOnTheWindow(const MSG& message) {
    return theWindow != nullptr && (message.message == WM_KEYDOWN || message.message == WM_CHAR) &&
           message.wParam == VK_ESCAPE && (message.hwnd == theWindow || IsChild(theWindow, message.hwnd));
}

void pressFocusedPushButton() {
    HWND focus = GetFocus();
    if (focus == nullptr || !IsChild(theWindow, focus)) return;
    char className[16] = {};
    GetClassNameA(focus, className, sizeof(className));
    const LONG_PTR type = GetWindowLongPtrA(focus, GWL_STYLE) & BS_TYPEMASK;
    if (lstrcmpiA(className, "Button") == 0 && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
        SendMessageA(focus, BM_CLICK, 0, 0);
}

}  // namespace

void queueEvent(gui::EventKind kind, int control) {
    pending.push_back({kind, control});
    // When the event arose inside a message sent from another thread (BM_CLICK or WM_CLOSE from
    // another program), GetMessage would go on waiting for a posted message; this is one.
    PostMessageA(theWindow, WM_NULL, 0, 0);
}

void forgetInput() { pending.clear(); }

}  // namespace gui_win32

namespace gui {

using namespace gui_win32;

Event waitEvent() {
    MSG message;
    while (pending.empty()) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) return {EventKind::CloseRequest, 0};
        if (isShiftTabWithNoControlFocused(message)) {
            focusLastControl();
            continue;
        }
        if (isEnterOnTheWindow(message)) {
            pressFocusedPushButton();
            continue;
        }
        if (isEscapeOnTheWindow(message)) continue;
        // The dialog manager gives the window Tab and Shift+Tab through the WS_TABSTOP controls,
        // and Space and Enter on buttons, as in any dialog box.
        if (theWindow != nullptr && IsDialogMessageA(theWindow, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    const Event event = pending.front();
    pending.pop_front();
    return event;
}

}  // namespace gui
