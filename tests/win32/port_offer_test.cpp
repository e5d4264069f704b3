// The port entry's list and tooltip in the Win32 backend, driven in this process through
// platform/gui/gui.h with choices of the test's own: what the list shows (a greyed line when there
// is nothing to pick), that picking sets the entry's text, and what the tooltip asks for.
#include "panel/operator_window.h"
#include "platform/gui/gui.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

gui::WindowId window = gui::NoWindow;
HWND mainWindow = nullptr;
std::vector<gui::Choice> offered;
int listings = 0;

std::vector<gui::Choice> choices() {
    ++listings;
    return offered;
}
std::string tooltip(std::string_view text) { return "ganz: " + std::string(text); }

HWND entry() { return GetDlgItem(mainWindow, PortEntry); }

std::string entryText() {
    char text[256] = {};
    GetWindowTextA(entry(), text, sizeof(text));
    return text;
}

// What the popup menu showed, read from inside its own modal loop by a timer.
struct MenuSeen {
    std::vector<std::string> lines;  // a separator reads as ""
    std::vector<bool> greyed;
    std::vector<bool> separators;
    std::vector<std::string> submenuLines;  // of the last line that has a submenu
    std::vector<bool> submenuGreyed;
    bool pick = false;  // Return on the selected line, else `keys`, else close the menu
    std::vector<std::pair<UINT, WPARAM>> keys;  // posted to the open menu, in order
};
MenuSeen seen;

void readLines(HMENU menu, std::vector<std::string>& lines, std::vector<bool>& greyed, std::vector<bool>* separators) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char line[256] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), line, sizeof(line), MF_BYPOSITION);
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        lines.push_back(line);
        greyed.push_back((state & MF_GRAYED) != 0);
        if (separators != nullptr) separators->push_back((state & MF_SEPARATOR) != 0);
    }
}

VOID CALLBACK readMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menuWindow = FindWindowA("#32768", nullptr);
    if (menuWindow == nullptr || !IsWindowVisible(menuWindow)) return;
    KillTimer(nullptr, timer);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
    readLines(menu, seen.lines, seen.greyed, &seen.separators);
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (HMENU submenu = GetSubMenu(menu, i)) {
            seen.submenuLines.clear();
            seen.submenuGreyed.clear();
            readLines(submenu, seen.submenuLines, seen.submenuGreyed, nullptr);
        }
    if (seen.pick) PostMessageA(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    for (const auto& [message, key] : seen.keys) PostMessageA(menuWindow, message, key, 0);
    if (!seen.pick && seen.keys.empty()) EndMenu();
}

// Down in the entry; returns once the list has closed again.
void openListByDown(bool pick) {
    seen = MenuSeen{};
    seen.pick = pick;
    SetTimer(nullptr, 0, 100, readMenu);
    SendMessageA(entry(), WM_KEYDOWN, VK_DOWN, 0);
}

// The entry's context menu, as a right click on it opens it; the keys go to the open menu.
// Returns once the menu has closed again.
void openContextMenu(std::vector<std::pair<UINT, WPARAM>> keys) {
    seen = MenuSeen{};
    seen.keys = std::move(keys);
    RECT rect{};
    GetWindowRect(entry(), &rect);
    SetTimer(nullptr, 0, 100, readMenu);
    SendMessageA(entry(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(entry()), MAKELPARAM(rect.left + 5, rect.top + 5));
}

bool putOnClipboard(const std::string& text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    bool placed = false;
    if (!text.empty()) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        if (memory != nullptr) {
            std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            placed = SetClipboardData(CF_TEXT, memory) != nullptr;
            if (!placed) GlobalFree(memory);
        }
    } else {
        placed = true;
    }
    CloseClipboard();
    return placed;
}

std::string clipboardText() {
    if (!OpenClipboard(nullptr)) return "(unreadable)";
    std::string text;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const auto* bytes = static_cast<const char*>(GlobalLock(data))) text = bytes;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

std::pair<DWORD, DWORD> selection() {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(entry(), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

TEST(PortOfferWin32, TheListShowsTheChoicesAndPickingSetsTheText) {
    offered = {{"COM3", "COM3 (USB-SERIAL CH340)"}, {"COM10", "COM10"}};
    SetWindowTextA(entry(), "nothing");
    const int before = listings;
    openListByDown(true);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"COM3 (USB-SERIAL CH340)", "COM10"}));
    EXPECT_EQ(seen.greyed, (std::vector<bool>{false, false}));
    EXPECT_EQ(entryText(), "COM3") << "the first line is selected when the list opens by key";
    EXPECT_EQ(listings, before + 1) << "the list is read when it opens";
}

TEST(PortOfferWin32, NothingToPickSaysSoAndSetsNothing) {
    offered = {};
    SetWindowTextA(entry(), "COM1");
    openListByDown(true);
    EXPECT_EQ(seen.lines, std::vector<std::string>{"Keine Schnittstellen gefunden"});
    EXPECT_EQ(seen.greyed, std::vector<bool>{true});
    EXPECT_EQ(entryText(), "COM1");
}

// The entry's own items stay, in the order and with the keys the edit control's own menu has,
// each greyed where it has nothing to act on; below them, the list as a submenu.
TEST(PortOfferWin32, TheContextMenuKeepsTheEntrysOwnItemsAndHasTheListBelowThem) {
    const std::vector<std::string> lines = {"&R\xFC" "ckg\xE4ngig", "", "&Ausschneiden", "&Kopieren",
                                            "&Einf\xFCgen", "&L\xF6schen", "", "Alles &markieren", "",
                                            "Schnittstellen"};
    const std::vector<bool> separators = {false, true, false, false, false, false, true, false, true, false};
    struct Case {
        const char* situation;
        const char* text;
        int selectionStart;
        int selectionEnd;
        const char* clipboard;
        bool typedBefore;  // something to undo
        // Undo, Cut, Copy, Paste, Delete, Select all
        std::vector<bool> greyed;
    };
    const Case cases[] = {
        {"nothing selected, nothing to paste", "COM7", 4, 4, "", false, {true, true, true, true, true, false}},
        {"a part selected, text to paste", "COM7", 0, 3, "COM3", false, {true, false, false, false, false, false}},
        {"all selected", "COM7", 0, -1, "COM3", false, {true, false, false, false, false, true}},
        {"empty", "", 0, 0, "", false, {true, true, true, true, true, true}},
        {"after typing", "COM7", 4, 4, "", true, {false, true, true, true, true, false}},
    };
    offered = {{"COM3", "COM3 (USB-SERIAL CH340)"}, {"COM10", "COM10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.situation);
        SetWindowTextA(entry(), c.text);  // leaves nothing to undo
        if (c.typedBefore) {
            SendMessageA(entry(), EM_SETSEL, 3, 4);
            SendMessageA(entry(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("7"));
        }
        SendMessageA(entry(), EM_SETSEL, static_cast<WPARAM>(c.selectionStart), c.selectionEnd);
        ASSERT_TRUE(putOnClipboard(c.clipboard));
        const int before = listings;
        openContextMenu({});
        EXPECT_EQ(seen.lines, lines);
        EXPECT_EQ(seen.separators, separators);
        std::vector<bool> itemsGreyed;  // a separator's state is the system's affair
        for (std::size_t i = 0; i < seen.greyed.size() && i < seen.separators.size(); ++i)
            if (!seen.separators[i]) itemsGreyed.push_back(seen.greyed[i]);
        std::vector<bool> greyed = c.greyed;
        greyed.push_back(false);  // the list
        EXPECT_EQ(itemsGreyed, greyed);
        EXPECT_EQ(seen.submenuLines, (std::vector<std::string>{"COM3 (USB-SERIAL CH340)", "COM10"}));
        EXPECT_EQ(seen.submenuGreyed, (std::vector<bool>{false, false}));
        EXPECT_EQ(listings, before + 1) << "the list is read when the menu opens";
        EXPECT_EQ(GetFocus(), entry()) << "the items act on the entry, which has the focus";
    }

    offered = {};
    openContextMenu({});
    EXPECT_EQ(seen.submenuLines, std::vector<std::string>{"Keine Schnittstellen gefunden"});
    EXPECT_EQ(seen.submenuGreyed, std::vector<bool>{true});
}

TEST(PortOfferWin32, EachContextMenuItemDoesWhatTheEntrysOwnDoes) {
    struct Case {
        const char* item;
        char key;  // its mnemonic
        const char* text;
        int selectionStart;
        int selectionEnd;
        const char* clipboardBefore;
        const char* textAfter;
        std::pair<DWORD, DWORD> selectionAfter;
        const char* clipboardAfter;
    };
    const Case cases[] = {
        {"Undo", 'r', "COM7", 4, 4, "", "COM7", {4, 4}, ""},  // the typing below is taken back
        {"Cut", 'a', "COM17", 0, 4, "", "7", {0, 0}, "COM1"},
        {"Copy", 'k', "COM17", 3, 5, "", "COM17", {3, 5}, "17"},
        {"Paste", 'e', "COM", 3, 3, "12", "COM12", {5, 5}, "12"},
        {"Paste over the selection", 'e', "COM99", 3, 5, "4", "COM4", {4, 4}, "4"},
        {"Delete", 'l', "COM17", 4, 5, "x", "COM1", {4, 4}, "x"},
        {"Select all", 'm', "COM17", 2, 2, "x", "COM17", {0, 5}, "x"},
    };
    offered = {{"COM3", "COM3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        SetWindowTextA(entry(), c.text);
        if (c.key == 'r') {
            SendMessageA(entry(), EM_SETSEL, 4, 4);
            SendMessageA(entry(), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("9"));
            ASSERT_EQ(entryText(), "COM79");
        }
        SendMessageA(entry(), EM_SETSEL, static_cast<WPARAM>(c.selectionStart), c.selectionEnd);
        ASSERT_TRUE(putOnClipboard(c.clipboardBefore));
        openContextMenu({{WM_CHAR, static_cast<WPARAM>(c.key)}});
        EXPECT_EQ(entryText(), c.textAfter);
        EXPECT_EQ(selection(), c.selectionAfter);
        EXPECT_EQ(clipboardText(), c.clipboardAfter);
    }
}

TEST(PortOfferWin32, PickingFromTheContextMenusListSetsTheText) {
    offered = {{"COM3", "COM3 (USB-SERIAL CH340)"}, {"COM10", "COM10"}};
    SetWindowTextA(entry(), "nothing");
    // Up selects the last line, the list's; Right opens it on its first line.
    openContextMenu({{WM_KEYDOWN, VK_UP}, {WM_KEYDOWN, VK_RIGHT}, {WM_KEYDOWN, VK_DOWN}, {WM_KEYDOWN, VK_RETURN}});
    EXPECT_EQ(entryText(), "COM10");
    EXPECT_EQ(selection(), (std::pair<DWORD, DWORD>{5, 5})) << "the cursor goes to the end, as after typing";
}

TEST(PortOfferWin32, TheTooltipIsMadeFromTheWholeText) {
    const std::string longName(70, 'x');
    SetWindowTextA(entry(), longName.c_str());
    // The tooltip window asks the entry for its text, as it does before it shows.
    HWND tip = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM found) CALLBACK -> BOOL {
            char name[64] = {};
            GetClassNameA(hwnd, name, sizeof(name));
            if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0) return TRUE;
            *reinterpret_cast<HWND*>(found) = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&tip));
    ASSERT_NE(tip, nullptr) << "the entry has no tooltip";
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = tip;
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(entry());
    info.hdr.code = TTN_GETDISPINFOA;
    SendMessageA(entry(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    ASSERT_NE(info.lpszText, nullptr);
    EXPECT_EQ(std::string(info.lpszText), "ganz: " + longName);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gui::initialize()) return 1;
    window = buildWindow();
    if (window == gui::NoWindow) return 1;
    mainWindow = FindWindowA(nullptr, "Klemmbit");
    gui::offerChoices(window, PortEntry, choices, {"Schnittstellen", "Keine Schnittstellen gefunden"});
    gui::explainText(window, PortEntry, tooltip);
    const int result = RUN_ALL_TESTS();
    gui::destroyWindow(window);
    gui::shutdown();
    return result;
}
