// The port entry's list and tooltip in the Win32 backend, driven in this process through
// platform/gui.h with choices of the test's own: what the list shows (a greyed line when there
// is nothing to pick), that picking sets the entry's text, and what the tooltip asks for.
#include "panel/operator_window.h"
#include "platform/gui.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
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
    std::vector<std::string> lines;
    std::vector<bool> greyed;
    bool pick = false;  // Return on the selected line, else close the menu
};
MenuSeen seen;

VOID CALLBACK readMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND menuWindow = FindWindowA("#32768", nullptr);
    if (menuWindow == nullptr || !IsWindowVisible(menuWindow)) return;
    KillTimer(nullptr, timer);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char line[256] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), line, sizeof(line), MF_BYPOSITION);
        seen.lines.push_back(line);
        seen.greyed.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0);
    }
    if (seen.pick) PostMessageA(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
    else EndMenu();
}

// Down in the entry; returns once the list has closed again.
void openListByDown(bool pick) {
    seen = MenuSeen{};
    seen.pick = pick;
    SetTimer(nullptr, 0, 100, readMenu);
    SendMessageA(entry(), WM_KEYDOWN, VK_DOWN, 0);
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

TEST(PortOfferWin32, TheTooltipIsMadeFromTheWholeText) {
    const std::string longName(70, 'x');
    SetWindowTextA(entry(), longName.c_str());
    // The tooltip window asks the entry for its text, as it does before it shows.
    HWND tip = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM found) -> BOOL {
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
