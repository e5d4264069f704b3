// The Win32 backend driven in this process, through platform/gui/gui.h, on the window built from the
// control table. Covers what only the window's own process can see: fonts and class data, which
// USER32 notifications become events and which changes raise none, and whom the failure message
// belongs to and which windows it disables.

#include "panel/operator_window.h"
#include "platform/gui/gui.h"
#include "tests/win32/window_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD ReactionTimeoutMs = 10000;

gui::WindowId window = gui::NoWindow;
HWND mainWindow = nullptr;

HWND findOwnWindow() {
    const Program self{nullptr, GetCurrentProcessId(), GetCurrentThreadId()};
    return waitForWindow(self, std::string(WindowLayout::Title), ReactionTimeoutMs);
}

// Everything the backend reports up to a close request posted now, the request itself left out.
// The posted request is a marker: anything raised by what the test did came before it.
std::vector<gui::Event> eventsSoFar() {
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
    std::vector<gui::Event> events;
    for (gui::Event event = gui::waitEvent(); event.kind != gui::EventKind::CloseRequest; event = gui::waitEvent())
        events.push_back(event);
    return events;
}

std::vector<int> activations(const std::vector<gui::Event>& events) {
    std::vector<int> controls;
    for (const gui::Event& event : events)
        if (event.kind == gui::EventKind::Activation) controls.push_back(event.control);
    return controls;
}

HWND control(int id) { return GetDlgItem(mainWindow, id); }

bool switchForeground(HWND to) {
    SetForegroundWindow(to);
    return waitUntil([&] { return GetForegroundWindow() == to; }, ReactionTimeoutMs);
}

class BuiltWindow : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(gui::initialize());
        window = buildWindow();
        ASSERT_NE(window, gui::NoWindow);
        mainWindow = findOwnWindow();
        ASSERT_NE(mainWindow, nullptr);
        eventsSoFar();  // whatever creating the controls may have raised
    }
    void TearDown() override {
        if (window != gui::NoWindow) gui::destroyWindow(window);
        gui::shutdown();
    }
};

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mainWindow, nullptr); }
};

// ---- What the window's own process sees ----

using Win32Look = Win32Backend;

TEST_F(Win32Look, EveryControlUsesTheStockDefaultGuiFont) {
    const auto stock = reinterpret_cast<LRESULT>(GetStockObject(DEFAULT_GUI_FONT));
    for (const gui::ControlRow& row : ControlTable)
        EXPECT_EQ(SendMessageA(control(row.id), WM_GETFONT, 0, 0), stock) << "control " << row.id;
}

TEST_F(Win32Look, ClassHasButtonFaceArrowAndIconsAndTheWindowItsOwnIcons) {
    EXPECT_EQ(GetClassLongPtrA(mainWindow, GCLP_HBRBACKGROUND), static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    EXPECT_EQ(GetClassLongPtrA(mainWindow, GCLP_HCURSOR),
              reinterpret_cast<ULONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
    EXPECT_NE(GetClassLongPtrA(mainWindow, GCLP_HICON), 0u);
    EXPECT_NE(GetClassLongPtrA(mainWindow, GCLP_HICONSM), 0u);
    EXPECT_NE(SendMessageA(mainWindow, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageA(mainWindow, WM_GETICON, ICON_SMALL, 0), 0);
}

// The .ico holds several sizes: the caption shows its own 16 x 16 image, not the big one shrunk.
TEST_F(Win32Look, SmallIconsAreTheIconsOwnSmallImage) {
    const auto width = [](ULONG_PTR handle) {
        ICONINFO parts{};
        if (handle == 0 || !GetIconInfo(reinterpret_cast<HICON>(handle), &parts)) return 0;
        BITMAP colour{};
        GetObjectA(parts.hbmColor, sizeof(colour), &colour);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        return static_cast<int>(colour.bmWidth);
    };
    const int small = GetSystemMetrics(SM_CXSMICON);
    EXPECT_EQ(width(GetClassLongPtrA(mainWindow, GCLP_HICONSM)), small);
    EXPECT_EQ(width(static_cast<ULONG_PTR>(SendMessageA(mainWindow, WM_GETICON, ICON_SMALL, 0))), small);
    EXPECT_EQ(width(static_cast<ULONG_PTR>(SendMessageA(mainWindow, WM_GETICON, ICON_BIG, 0))),
              GetSystemMetrics(SM_CXICON));
}

// ---- Events ----

using Win32Events = Win32Backend;

TEST_F(Win32Events, AClickActivatesTheControlWithItsTickAlreadyFlipped) {
    for (const gui::ControlRow& row : ControlTable) {
        if (row.kind == gui::ControlKind::Label || row.kind == gui::ControlKind::TextEntry) continue;
        SCOPED_TRACE("control " + std::to_string(row.id));
        const bool flips = row.kind != gui::ControlKind::PushButton;
        const bool before = gui::isTicked(window, row.id);

        SendMessageA(control(row.id), BM_CLICK, 0, 0);
        EXPECT_EQ(activations(eventsSoFar()), std::vector<int>{row.id});
        EXPECT_EQ(gui::isTicked(window, row.id), flips ? !before : before);
        gui::setTicked(window, row.id, before);
    }
}

TEST_F(Win32Events, ChangesFromCodeRaiseNoEvent) {
    for (int id : {BitBox1, BitBox5, BitBox8, ConnectToggle}) {
        gui::setTicked(window, id, true);
        EXPECT_TRUE(gui::isTicked(window, id)) << id;
        gui::setTicked(window, id, false);
        EXPECT_FALSE(gui::isTicked(window, id)) << id;
    }
    gui::setText(window, ConnectToggle, Captions::Disconnect);
    gui::setText(window, ConnectToggle, Captions::Connect);
    gui::setText(window, PortEntry, "COM7");  // the entry notifies its parent of this; it is no event
    gui::setText(window, PortEntry, WindowLayout::DefaultPortName);
    EXPECT_TRUE(eventsSoFar().empty());
}

TEST_F(Win32Events, TypingInTheEntryIsAnOtherEventOnly) {
    SendMessageA(control(PortEntry), WM_CHAR, 'X', 0);
    const std::vector<gui::Event> events = eventsSoFar();
    EXPECT_FALSE(events.empty());
    EXPECT_TRUE(activations(events).empty());
    EXPECT_NE(gui::getText(window, PortEntry).find('X'), std::string::npos);
    gui::setText(window, PortEntry, WindowLayout::DefaultPortName);
}

TEST_F(Win32Events, EnterPressesTheFocusedPushButtonOnly) {
    // Never a made-up click on the first check box, whose number the dialog manager's IDOK shares.
    struct Case {
        int focus;
        std::vector<int> activated;
    };
    const Case cases[] = {
        {ApplyButton, {ApplyButton}}, {AllOnButton, {AllOnButton}}, {ConnectToggle, {}},
        {BitBox1, {}},                {BitBox3, {}},                {PortEntry, {}},
    };
    ASSERT_TRUE(switchForeground(mainWindow));
    for (const Case& c : cases) {
        SCOPED_TRACE("focus on control " + std::to_string(c.focus));
        SetFocus(control(c.focus));
        PostMessageA(control(c.focus), WM_KEYDOWN, VK_RETURN, 0);
        PostMessageA(control(c.focus), WM_KEYUP, VK_RETURN, 0);
        EXPECT_EQ(activations(eventsSoFar()), c.activated);
        EXPECT_FALSE(gui::isTicked(window, BitBox1));
        EXPECT_FALSE(gui::isTicked(window, ConnectToggle));
    }
}

TEST_F(Win32Events, EscapeDoesNothing) {
    // The dialog manager would turn Escape into IDCANCEL, the second check box's number, as if
    // that box had been clicked. The window has nothing to cancel.
    ASSERT_TRUE(switchForeground(mainWindow));
    for (int focus : {BitBox2, BitBox1, ApplyButton, ConnectToggle, PortEntry}) {
        SCOPED_TRACE("focus on control " + std::to_string(focus));
        SetFocus(control(focus));
        PostMessageA(control(focus), WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageA(control(focus), WM_CHAR, VK_ESCAPE, 0);
        PostMessageA(control(focus), WM_KEYUP, VK_ESCAPE, 0);
        EXPECT_EQ(activations(eventsSoFar()), std::vector<int>{});
        EXPECT_FALSE(gui::isTicked(window, BitBox2));
        EXPECT_TRUE(IsWindowVisible(mainWindow));
    }
}

TEST_F(Win32Events, CloseRequestLeavesTheWindowStanding) {
    PostMessageA(mainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);  // the close box and Alt+F4 end up here
    const gui::Event event = gui::waitEvent();
    EXPECT_EQ(event.kind, gui::EventKind::CloseRequest);
    EXPECT_TRUE(IsWindow(mainWindow));
    EXPECT_TRUE(IsWindowVisible(mainWindow));
}

TEST_F(Win32Events, AnEventRaisedFromAnotherThreadEndsTheWait) {
    // A close request sent from another thread is handled inside GetMessage, and nothing is posted
    // or repainted after it that would end GetMessage by itself.
    // Nothing may be left that ends a wait by itself: no message waiting, no part of a window to
    // paint, no blinking caret and no pointer resting on a control (their timers would end the
    // wait), and whatever events those raised taken.
    SetFocus(control(BitBox1));
    RECT frame{};
    GetWindowRect(mainWindow, &frame);
    SetCursorPos(frame.right + 20, frame.bottom + 20);
    const auto drain = [] {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    };
    drain();
    eventsSoFar();
    drain();

    HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> nudged{false};
    std::thread closer([&] {
        SendMessageA(mainWindow, WM_CLOSE, 0, 0);
        // Only if the wait did not end: a posted message wakes it, and the test fails below.
        if (WaitForSingleObject(returned, ReactionTimeoutMs) == WAIT_TIMEOUT) {
            nudged = true;
            PostMessageA(mainWindow, WM_NULL, 0, 0);
        }
    });
    const gui::Event event = gui::waitEvent();
    const bool neededNudge = nudged;
    SetEvent(returned);
    closer.join();
    CloseHandle(returned);
    EXPECT_EQ(event.kind, gui::EventKind::CloseRequest);
    EXPECT_FALSE(neededNudge) << "the wait went on after the event was raised";
}

// ---- Texts cross to USER32 as Windows-1252 ----

using Win32Texts = Win32Backend;

TEST_F(Win32Texts, RoundTripAndReachUser32AsWindows1252) {
    struct Case {
        const char* utf8;
        std::string bytes;  // what GetWindowTextA reads
        const char* readBack;
    };
    const Case cases[] = {
        {"Trennen", "Trennen", "Trennen"},
        {"Ger\u00e4t \u00dcbersicht", "Ger\xE4t \xDC" "bersicht", "Ger\u00e4t \u00dcbersicht"},
        {"\u20ac 5", "\x80 5", "\u20ac 5"},
        {"\u03a9", "?", "?"},  // no Windows-1252 byte for it
        {"", "", ""},
        {"COM12345678901234567890123456789012345678901234567890123456789012345",
         "COM12345678901234567890123456789012345678901234567890123456789012345",
         "COM12345678901234567890123456789012345678901234567890123456789012345"},
    };
    for (int id : {ConnectToggle, PortEntry}) {
        for (const Case& text : cases) {
            SCOPED_TRACE(std::string("control ") + std::to_string(id) + ": " + text.utf8);
            gui::setText(window, id, text.utf8);
            EXPECT_EQ(windowText(control(id)), text.bytes);
            EXPECT_EQ(gui::getText(window, id), text.readBack);
        }
    }
    gui::setText(window, ConnectToggle, Captions::Connect);
    gui::setText(window, PortEntry, WindowLayout::DefaultPortName);
    eventsSoFar();
}

// ---- The failure message: owner and disabled windows ----

struct MessageSeen {
    bool found = false;
    HWND owner = nullptr;
    bool mainEnabled = true;
    bool otherEnabled = true;
    std::string title;
    std::string text;
    std::vector<int> buttons;
    bool icon = false;
};

// Shows the message; another thread looks at it and presses OK.
MessageSeen showAndDismiss(const char* title, const char* text, HWND other) {
    MessageSeen seen;
    const DWORD thread = GetCurrentThreadId();
    std::thread watcher([&] {
        HWND box = nullptr;
        seen.found = waitUntil(
            [&] {
                const std::vector<HWND> boxes = ownWindows(thread, "#32770");
                box = boxes.empty() ? nullptr : boxes.front();
                return box != nullptr;
            },
            ReactionTimeoutMs);
        if (!seen.found) return;
        seen.owner = GetWindow(box, GW_OWNER);
        seen.mainEnabled = IsWindowEnabled(mainWindow) != FALSE;
        seen.otherEnabled = IsWindowEnabled(other) != FALSE;
        seen.title = windowText(box);
        for (const ChildReport& child : inspectChildren(box)) {
            if (!child.visible) continue;
            if (child.className == "Button") seen.buttons.push_back(child.id);
            if (child.className == "Static" && !child.text.empty()) seen.text = child.text;
            if (SendMessageA(child.hwnd, STM_GETICON, 0, 0) != 0) seen.icon = true;
        }
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    gui::showMessage(window, title, text, {});
    watcher.join();
    return seen;
}

using Win32Message = Win32Backend;

TEST_F(Win32Message, IsOwnedAndDisablesTheThreadsOtherWindowsAsTheForegroundDecides) {
    struct Case {
        const char* name;
        bool mainInFront;     // else the other window is
        bool otherEnabled;    // before the message
        bool ownedByMain;
        bool otherEnabledWhileShown;
    };
    const Case cases[] = {
        {"window in front", true, true, true, false},
        {"other window in front", false, true, false, true},
        {"other window already disabled", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND other = CreateWindowExA(0, "Static", "Anderes Fenster", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                     100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(other, nullptr);
        EnableWindow(other, c.otherEnabled);
        ASSERT_TRUE(switchForeground(c.mainInFront ? mainWindow : other));

        const MessageSeen seen = showAndDismiss("Fehler", "Konnte nicht mit 'Ger\u00e4t' verbinden...", other);
        ASSERT_TRUE(seen.found) << "no message box";
        EXPECT_EQ(seen.owner, c.ownedByMain ? mainWindow : nullptr);
        EXPECT_FALSE(seen.mainEnabled) << "the window must take no input while the message shows";
        EXPECT_EQ(seen.otherEnabled, c.otherEnabledWhileShown);
        EXPECT_EQ(seen.title, "Fehler");
        EXPECT_EQ(seen.text, "Konnte nicht mit 'Ger\xE4t' verbinden...");
        EXPECT_EQ(seen.buttons, std::vector<int>{IDOK}) << "OK only";
        EXPECT_FALSE(seen.icon);

        // Afterwards every window is as it was.
        EXPECT_TRUE(IsWindowEnabled(mainWindow));
        EXPECT_EQ(IsWindowEnabled(other) != FALSE, c.otherEnabled);
        DestroyWindow(other);
    }
    eventsSoFar();
}

// ---- Display scaling: the window at each DPI a monitor may have ----

using Win32Scaling = Win32Backend;

int systemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

int atDpi(int pixelsAt96, int dpi) { return MulDiv(pixelsAt96, dpi, 96); }

LOGFONTA fontOf(HFONT font) {
    LOGFONTA described{};
    EXPECT_EQ(GetObjectA(font, sizeof(described), &described), static_cast<int>(sizeof(described)));
    return described;
}

HFONT fontOfControl(int id) { return reinterpret_cast<HFONT>(SendMessageA(control(id), WM_GETFONT, 0, 0)); }

int iconWidth(LRESULT handle) {
    ICONINFO parts{};
    if (handle == 0 || !GetIconInfo(reinterpret_cast<HICON>(handle), &parts)) return 0;
    BITMAP colour{};
    GetObjectA(parts.hbmColor, sizeof(colour), &colour);
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    return static_cast<int>(colour.bmWidth);
}

// Every caption, measured in the font its control draws with, fits inside the control: a check
// box's beside its tick mark, a button's inside its edges, a label's and the entry's as it is.
void expectCaptionsFit(int dpi) {
    for (const gui::ControlRow& row : ControlTable) {
        HWND hwnd = control(row.id);
        const std::string text = windowText(hwnd);
        if (text.empty()) continue;
        SCOPED_TRACE("control " + std::to_string(row.id) + " \"" + text + "\" at " + std::to_string(dpi) + " DPI");
        HDC dc = GetDC(hwnd);
        HGDIOBJ before = SelectObject(dc, fontOfControl(row.id));
        SIZE extent{};
        ASSERT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent));
        SelectObject(dc, before);
        ReleaseDC(hwnd, dc);

        int chrome = 0;
        if (row.kind == gui::ControlKind::CheckBox) chrome = GetSystemMetricsForDpi(SM_CXMENUCHECK, static_cast<UINT>(dpi));
        if (row.kind == gui::ControlKind::PushButton || row.kind == gui::ControlKind::ToggleButton)
            chrome = 2 * GetSystemMetricsForDpi(SM_CXEDGE, static_cast<UINT>(dpi));
        RECT room{};
        GetClientRect(hwnd, &room);
        EXPECT_LE(extent.cx + chrome, room.right) << "text " << extent.cx << " px, beside it " << chrome << " px";
        EXPECT_LE(extent.cy, room.bottom);
    }
}

TEST_F(Win32Scaling, CaptionsFitAtTheDpiTheWindowStartedWith) { expectCaptionsFit(static_cast<int>(GetDpiForWindow(mainWindow))); }

// The system tells a window it moved to a monitor with another DPI, suggesting a frame: the
// window takes it, lays its controls out for that DPI, makes the stock font's equivalent for it
// (freeing the one it made before) and loads its icons at the sizes that DPI asks for.
TEST_F(Win32Scaling, AMoveToAnotherDpiLaysTheWindowOutAfresh) {
    const int startDpi = static_cast<int>(GetDpiForWindow(mainWindow));
    RECT startFrame{};
    GetWindowRect(mainWindow, &startFrame);
    const HFONT stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    const LOGFONTA stockFont = fontOf(stock);
    // The frame around the client area as the system draws it. Wine draws it at the system's DPI
    // whatever the window's, so the test suggests frames of that kind, as Windows would for a
    // frame drawn at the new DPI.
    RECT startClient{};
    GetClientRect(mainWindow, &startClient);
    const LONG frameWidth = (startFrame.right - startFrame.left) - startClient.right;
    const LONG frameHeight = (startFrame.bottom - startFrame.top) - startClient.bottom;
    POINT clientCorner{0, 0};
    ClientToScreen(mainWindow, &clientCorner);
    const LONG frameLeft = clientCorner.x - startFrame.left;
    const LONG frameTop = clientCorner.y - startFrame.top;

    HFONT previous = nullptr;  // a font the window made, which must be gone once replaced
    for (int dpi : {120, 144, 192, 96, startDpi}) {
        SCOPED_TRACE(std::to_string(dpi) + " DPI");
        const LONG width = atDpi(WindowLayout::ClientWidth, dpi) + frameWidth;
        const LONG height = atDpi(WindowLayout::ClientHeight, dpi) + frameHeight;
        RECT suggested{40, 30, 40 + width, 30 + height};
        SendMessageA(mainWindow, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));

        // Below the smallest frame the system allows at its own DPI (as with 96 DPI on a system at
        // 192 under Wine) it widens the frame; Windows' limit would be that of the new DPI.
        if (width >= GetSystemMetrics(SM_CXMINTRACK)) {
            RECT frame{};
            GetWindowRect(mainWindow, &frame);
            EXPECT_TRUE(EqualRect(&frame, &suggested)) << "frame (" << frame.left << "," << frame.top << ")-("
                                                       << frame.right << "," << frame.bottom << ")";
            RECT client{};
            GetClientRect(mainWindow, &client);
            EXPECT_EQ(client.right, atDpi(WindowLayout::ClientWidth, dpi));
            EXPECT_EQ(client.bottom, atDpi(WindowLayout::ClientHeight, dpi));
            POINT corner{0, 0};
            ClientToScreen(mainWindow, &corner);
            EXPECT_EQ(corner.x, suggested.left + frameLeft);
            EXPECT_EQ(corner.y, suggested.top + frameTop);
        }

        for (const ChildReport& child : inspectChildren(mainWindow)) {
            const gui::ControlRow& row = ControlTable[static_cast<std::size_t>(child.id - 1)];
            SCOPED_TRACE(describe(child));
            EXPECT_EQ(child.rect.left, atDpi(row.x, dpi));
            EXPECT_EQ(child.rect.top, atDpi(row.y, dpi));
            EXPECT_EQ(child.rect.right, atDpi(row.x + row.width, dpi));
            EXPECT_EQ(child.rect.bottom, atDpi(row.y + row.height, dpi));
        }

        const HFONT font = fontOfControl(BitBox1);
        for (const gui::ControlRow& row : ControlTable) EXPECT_EQ(fontOfControl(row.id), font) << row.id;
        if (dpi == systemDpi()) {
            EXPECT_EQ(font, stock) << "at the system's DPI the stock font is the one";
        } else {
            const LOGFONTA made = fontOf(font);
            EXPECT_EQ(made.lfHeight, MulDiv(stockFont.lfHeight, dpi, systemDpi()));
            EXPECT_STREQ(made.lfFaceName, stockFont.lfFaceName);
            EXPECT_EQ(made.lfWeight, stockFont.lfWeight);
        }
        if (previous != nullptr && previous != font) {
            EXPECT_EQ(GetObjectType(previous), 0u) << "the old font leaks";
        }
        previous = font != stock ? font : nullptr;

        EXPECT_EQ(iconWidth(SendMessageA(mainWindow, WM_GETICON, ICON_SMALL, 0)),
                  GetSystemMetricsForDpi(SM_CXSMICON, static_cast<UINT>(dpi)));
        EXPECT_EQ(iconWidth(SendMessageA(mainWindow, WM_GETICON, ICON_BIG, 0)),
                  GetSystemMetricsForDpi(SM_CXICON, static_cast<UINT>(dpi)));
        // Below the system's DPI Wine picks its bitmap MS Sans Serif made for the system's DPI,
        // wider at the same height than a 96-DPI system's; Windows' Microsoft Sans Serif scales.
        if (dpi >= systemDpi()) expectCaptionsFit(dpi);
    }
    SetWindowPos(mainWindow, nullptr, startFrame.left, startFrame.top, startFrame.right - startFrame.left,
                 startFrame.bottom - startFrame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    eventsSoFar();
}

// The font at the display's own DPI: the stock one, whose height Windows makes for that DPI.
TEST_F(Win32Scaling, TheFontIsTheStockFontAtTheDisplaysDpi) {
    struct Case {
        int dpi;
        LONG height;  // MS Shell Dlg at 8 pt, as the system makes it at this DPI
    };
    const Case cases[] = {{96, -11}, {120, -14}, {144, -17}, {192, -22}};
    const int dpi = systemDpi();
    ASSERT_EQ(static_cast<int>(GetDpiForWindow(mainWindow)), dpi);
    const Case* found = nullptr;
    for (const Case& c : cases)
        if (c.dpi == dpi) found = &c;
    ASSERT_NE(found, nullptr) << "no height known for " << dpi << " DPI";
    EXPECT_EQ(fontOf(fontOfControl(BitBox1)).lfHeight, found->height);
}

// ---- Teardown, last: it destroys the window ----

using Win32Lifecycle = Win32Backend;

TEST_F(Win32Lifecycle, DestroyAndShutdownLeaveNothingAndTheWindowCanBeBuiltAgain) {
    gui::destroyWindow(window);
    EXPECT_FALSE(IsWindow(mainWindow));
    EXPECT_FALSE(gui::createControl(window, ControlTable[0])) << "no window, no controls";
    gui::shutdown();

    ASSERT_TRUE(gui::initialize());
    window = buildWindow();
    ASSERT_NE(window, gui::NoWindow) << "the class was not released, or not registered again";
    mainWindow = findOwnWindow();
    ASSERT_NE(mainWindow, nullptr);
    EXPECT_EQ(inspectChildren(mainWindow).size(), ControlTable.size());
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new BuiltWindow);
    return RUN_ALL_TESTS();
}
