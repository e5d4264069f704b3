// The Win32 backend's port entry: what it offers, with choices fetched afresh, and a tooltip made
// from its text.
#include "platform/gui/gui.h"

#include "platform/gui/gui_win32_parts.h"
#include "platform/text/text_cp1252.h"

#include <windows.h>

#include <commctrl.h>

#include <iterator>
#include <string>
#include <vector>

namespace gui_win32 {

namespace {

struct Offer {
    HWND entry = nullptr;
    gui::ChoiceSource source = nullptr;
    std::string menuItem;
    std::string noChoices;
    gui::TooltipSource tooltip = nullptr;
    HWND tooltipWindow = nullptr;
    std::string tooltipBytes;  // the text the tooltip shows, kept while it shows
    bool subclassed = false;
};
Offer theOffer;
constexpr UINT_PTR OfferSubclass = 0x4B42;  // "KB"

// Menu items number their choices from 1; 0 is what TrackPopupMenu returns when nothing was
// picked, and the entry's own items come after every number a choice can have.
constexpr UINT FirstEditItem = 0x8000;

std::string menuText(const std::string& utf8) {
    std::string bytes;
    for (char c : toCp1252(utf8)) {
        if (c == '&') bytes += '&';  // a plain ampersand, not a mnemonic
        bytes += c;
    }
    return bytes;
}

// The whole list, read now; with nothing to pick, one greyed line says so.
std::vector<gui::Choice> appendChoices(HMENU menu) {
    std::vector<gui::Choice> choices = theOffer.source();
    for (std::size_t i = 0; i < choices.size() && i + 1 < FirstEditItem; ++i)
        AppendMenuA(menu, MF_STRING, i + 1, menuText(choices[i].label).c_str());
    if (choices.empty()) AppendMenuA(menu, MF_STRING | MF_GRAYED, 0, menuText(theOffer.noChoices).c_str());
    return choices;
}

// Picking sets the entry's text as typing would (the change is reported, the cursor goes to the end).
void pickChoice(const std::vector<gui::Choice>& choices, UINT picked) {
    if (picked == 0 || picked > choices.size() || theOffer.entry == nullptr) return;
    SetWindowTextA(theOffer.entry, toCp1252(choices[picked - 1].text).c_str());
    SetFocus(theOffer.entry);
    const LRESULT length = SendMessageA(theOffer.entry, WM_GETTEXTLENGTH, 0, 0);
    SendMessageA(theOffer.entry, EM_SETSEL, static_cast<WPARAM>(length), length);
}

UINT trackMenu(HMENU menu, POINT at) {
    SetForegroundWindow(theWindow);  // else the menu would not close when the operator clicks elsewhere
    return static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                            at.x, at.y, 0, theWindow, nullptr));
}

// The list alone as a popup menu at a screen point, as a drop-down list opens.
void showChoiceMenu(POINT at, bool byKeyboard) {
    if (theOffer.source == nullptr || theWindow == nullptr) return;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    const std::vector<gui::Choice> choices = appendChoices(menu);
    // A menu opened by key starts with its first line selected, as a drop-down list does.
    if (byKeyboard && !choices.empty()) PostMessageA(theWindow, WM_KEYDOWN, VK_DOWN, 0);
    const UINT picked = trackMenu(menu, at);
    DestroyMenu(menu);
    pickChoice(choices, picked);
}

// The edit control's own context menu, item for item, with the message each item sends it: a
// menu of the control's own can't be added to, so the entry's is made here as it makes it.
struct EditItem {
    const char* text;  // UTF-8, "&" before the mnemonic
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
constexpr EditItem EditItems[] = {
    {"&R\u00fcckg\u00e4ngig", WM_UNDO, 0, 0},  {nullptr, 0, 0, 0},
    {"&Ausschneiden", WM_CUT, 0, 0},          {"&Kopieren", WM_COPY, 0, 0},
    {"&Einf\u00fcgen", WM_PASTE, 0, 0},        {"&L\u00f6schen", WM_CLEAR, 0, 0},
    {nullptr, 0, 0, 0},                       {"Alles &markieren", EM_SETSEL, 0, -1},
};

bool editItemEnabled(HWND entry, UINT message) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(entry, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const bool selection = start != end;
    switch (message) {
    case WM_UNDO: return SendMessageA(entry, EM_CANUNDO, 0, 0) != 0;
    case WM_CUT:
    case WM_COPY:
    case WM_CLEAR: return selection;
    case WM_PASTE: return IsClipboardFormatAvailable(CF_TEXT) != FALSE;
    default: break;
    }
    // Select all: unless all is selected already.
    const auto length = static_cast<DWORD>(GetWindowTextLengthA(entry));
    return (start != 0 || end != length) && length > 0;
}

// The entry's context menu: its own items, and below them the list as a submenu, as the
// entry's menu on the other platform has it.
void showEntryMenu(POINT at) {
    HWND entry = theOffer.entry;
    HMENU menu = CreatePopupMenu();
    HMENU list = CreatePopupMenu();
    if (menu == nullptr || list == nullptr) {
        if (menu != nullptr) DestroyMenu(menu);
        if (list != nullptr) DestroyMenu(list);
        return;
    }
    SetFocus(entry);  // as the edit control does: its items act on the focused entry's selection
    for (UINT i = 0; i < std::size(EditItems); ++i) {
        const EditItem& item = EditItems[i];
        if (item.text == nullptr) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const UINT state = editItemEnabled(entry, item.message) ? MF_ENABLED : MF_GRAYED;
        AppendMenuA(menu, MF_STRING | state, FirstEditItem + i, toCp1252(item.text).c_str());
    }
    const std::vector<gui::Choice> choices = appendChoices(list);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(list), menuText(theOffer.menuItem).c_str());
    const UINT picked = trackMenu(menu, at);
    DestroyMenu(menu);  // and the list with it
    if (picked >= FirstEditItem && picked - FirstEditItem < std::size(EditItems)) {
        const EditItem& item = EditItems[picked - FirstEditItem];
        SendMessageA(entry, item.message, item.wParam, item.lParam);
        return;
    }
    pickChoice(choices, picked);
}

POINT belowEntry() {
    RECT rect{};
    GetWindowRect(theOffer.entry, &rect);
    return {rect.left, rect.bottom};
}

bool keyHeld(int key) { return (GetKeyState(key) & 0x8000) != 0; }

LRESULT CALLBACK offerEntryProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_KEYDOWN:
        // Down or F4 alone open the list, as in a drop-down list.
        if ((wParam == VK_DOWN || wParam == VK_F4) && !keyHeld(VK_SHIFT) && !keyHeld(VK_CONTROL) && !keyHeld(VK_MENU)) {
            showChoiceMenu(belowEntry(), true);
            return 0;
        }
        break;
    case WM_SYSKEYDOWN:
        // Alt+Down too, the drop-down list's own key.
        if (wParam == VK_DOWN) {
            showChoiceMenu(belowEntry(), true);
            return 0;
        }
        break;
    case WM_CONTEXTMENU: {
        if (theOffer.source == nullptr || theWindow == nullptr) break;
        // Shift+F10 and the menu key give no point: the menu opens under the entry then.
        POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (lParam == -1) at = belowEntry();
        showEntryMenu(at);
        return 0;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header->hwndFrom == theOffer.tooltipWindow && header->code == TTN_GETDISPINFOA && theOffer.tooltip != nullptr) {
            auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
            const int length = GetWindowTextLengthA(hwnd);
            std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
            text.resize(static_cast<std::size_t>(GetWindowTextA(hwnd, text.data(), length + 1)));
            theOffer.tooltipBytes = toCp1252(theOffer.tooltip(fromCp1252(text)));
            info->lpszText = theOffer.tooltipBytes.data();
            return 0;
        }
        break;
    }
    default: break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

bool subclassEntry(HWND entry) {
    if (theOffer.entry != nullptr && theOffer.entry != entry) return false;  // one entry offers
    theOffer.entry = entry;
    if (!theOffer.subclassed) theOffer.subclassed = SetWindowSubclass(entry, offerEntryProc, OfferSubclass, 0) != FALSE;
    return theOffer.subclassed;
}


}  // namespace

// The window and its entry are going; so is what they offered.
void forgetOffer() {
    if (theOffer.entry != nullptr && theOffer.subclassed) RemoveWindowSubclass(theOffer.entry, offerEntryProc, OfferSubclass);
    if (theOffer.tooltipWindow != nullptr) DestroyWindow(theOffer.tooltipWindow);
    theOffer = Offer{};
}

}  // namespace gui_win32

namespace gui {

using namespace gui_win32;

void offerChoices(WindowId window, int control, ChoiceSource source, const ChoiceWording& wording) {
    HWND entry = controlAt(window, control);
    if (entry == nullptr || source == nullptr || !subclassEntry(entry)) return;
    theOffer.source = source;
    theOffer.menuItem = std::string(wording.menuItem);
    theOffer.noChoices = std::string(wording.noChoices);
}

void explainText(WindowId window, int control, TooltipSource source) {
    HWND entry = controlAt(window, control);
    if (entry == nullptr || source == nullptr || theOffer.tooltipWindow != nullptr || !subclassEntry(entry)) return;
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, theWindow, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    if (tip == nullptr) return;
    // The text is asked for each time the tooltip shows, from the entry, whose text it is.
    TOOLINFOA tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = entry;
    tool.uId = reinterpret_cast<UINT_PTR>(entry);
    tool.lpszText = LPSTR_TEXTCALLBACKA;
    if (SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool)) == FALSE) {
        DestroyWindow(tip);
        return;
    }
    // Wide enough for a long name, broken into lines rather than running off the screen.
    SendMessageA(tip, TTM_SETMAXTIPWIDTH, 0, 400);
    theOffer.tooltipWindow = tip;
    theOffer.tooltip = source;
}

}  // namespace gui
