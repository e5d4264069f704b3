// Starts klemmbit.exe, finds its window and checks it from outside against the control table:
// the frame, the icon resource, every control's class, styles, place, text and font, the Tab
// order, a few real clicks and keys, the failure message's modality, and the exit on WM_CLOSE.
//
// Usage: win_inspector.exe [gtest flags] PATH\TO\klemmbit.exe
// The suites run in the order written: the keyboard test needs the window as it starts, with no
// control focused, and the last one closes the program.

#include "panel/operator_window.h"
#include "platform/text/text_cp1252.h"
#include "tests/win32/window_probe.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "resources/klemmbit-icon.xpm"

namespace {

constexpr DWORD StartTimeoutMs = 60000;
constexpr DWORD ReactionTimeoutMs = 10000;
constexpr DWORD ExitTimeoutMs = 20000;
// The system's class for dialogs, which message boxes share. A search by it finds any dialog of a
// thread, so the tests also check title, text and buttons.
constexpr char MessageBoxClass[] = "#32770";
// A name no port has, so connecting fails and the failure message shows.
constexpr char MissingPort[] = "KEINPORT";

// Set by main before the tests run. ProgramSession::SetUp then fills program and mainWindow, and
// every test built on Klemmbit uses that one running program.
std::string programPath;
Program program;
HWND mainWindow = nullptr;

// The display's DPI the run is meant for (wine-run.sh sets the prefix's LogPixels from it).
int expectedDpi() {
    char value[16] = {};
    const DWORD length = GetEnvironmentVariableA("KLEMMBIT_WINE_DPI", value, sizeof(value));
    // The call returns 0 for a missing variable and, when the buffer is too small, the size it
    // would need. So 15 characters still fit, while 16 give 17 and fall back to 96 like a missing
    // value.
    return length > 0 && length < sizeof(value) ? std::atoi(value) : 96;
}

// Pixels of the 96-DPI layout at the run's DPI.
int atDpi(int pixelsAt96) { return MulDiv(pixelsAt96, expectedDpi(), 96); }

class ProgramSession : public ::testing::Environment {
public:
    void SetUp() override {
        // A start that fails says how, so that a rare failure under Wine can be told apart from
        // a program that started and ended, or never showed its window.
        const bool started = startProgram(programPath, program);
        const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
        ASSERT_TRUE(started) << "cannot start " << programPath << ": CreateProcess error " << startError;
        WaitForInputIdle(program.process, StartTimeoutMs);
        mainWindow = waitForWindow(program, std::string(WindowLayout::Title), StartTimeoutMs);
        DWORD exitCode = StillRunning;
        if (mainWindow == nullptr) GetExitCodeProcess(program.process, &exitCode);
        ASSERT_NE(mainWindow, nullptr) << "no visible window titled " << WindowLayout::Title << "; the program "
                                       << (exitCode == StillRunning ? std::string("still runs")
                                                                    : "ended with code " + std::to_string(exitCode));
        waitUntil([] { return inspectChildren(mainWindow).size() >= ControlTable.size(); }, StartTimeoutMs);

        std::printf("%s\n", describe(inspectFrame(mainWindow)).c_str());
        for (const ChildReport& child : inspectChildren(mainWindow)) std::printf("%s\n", describe(child).c_str());
        std::fflush(stdout);
    }

    void TearDown() override {
        if (program.process == nullptr) return;
        // A zero timeout only polls: WAIT_TIMEOUT means the process still lives, as when a gtest
        // filter left out KlemmbitExit. Killing it keeps the run from leaving a program behind,
        // and 99 tells this end from a normal exit.
        if (WaitForSingleObject(program.process, 0) == WAIT_TIMEOUT) TerminateProcess(program.process, 99);
        CloseHandle(program.process);
        program = Program{};
    }
};

// Fixture for the tests on the shared program. Each alias of it gives a group of tests its own
// suite name, but the window is not reset in between: a tick or a focus that one test leaves is
// what the next one finds. The order of the suites therefore matters.
class Klemmbit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mainWindow, nullptr) << "the program showed no window"; }

    static bool running() { return WaitForSingleObject(program.process, 0) == WAIT_TIMEOUT; }

    static HWND control(int id) { return GetDlgItem(mainWindow, id); }

    // The message carries no pointers, so it works across processes, and SendMessage returns only
    // after the program's thread has answered. For the toggle, a push-like check box, the check
    // state is its pressed look.
    static bool ticked(int id) { return SendMessageA(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

    // In screen coordinates, as a mouse click needs them. Edges at 100 and 161 give 130, which is
    // well inside the control.
    static POINT centreOf(int id) {
        RECT rect;
        GetWindowRect(control(id), &rect);
        return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    }

    // GetFocus would only see this process's own thread, hence the query by thread id. The call
    // fails unless cbSize is set. Null means that the thread has no focused window or that the
    // query failed.
    static HWND focusedWindow() {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        return GetGUIThreadInfo(program.threadId, &info) ? info.hwndFocus : nullptr;
    }

    // Activation of another process's window takes effect later, so this waits for it. The
    // assertion ends only this helper, not the test that calls it; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    static void bringToFront() {
        if (GetForegroundWindow() != mainWindow) SetForegroundWindow(mainWindow);
        ASSERT_TRUE(waitUntil([] { return GetForegroundWindow() == mainWindow; }, ReactionTimeoutMs))
            << "the window never became the foreground window";
    }
};

// ---- The frame ----

using KlemmbitFrame = Klemmbit;

TEST_F(KlemmbitFrame, HasTheTitleAndExactClientSize) {
    const FrameReport frame = inspectFrame(mainWindow);
    EXPECT_EQ(frame.title, std::string(WindowLayout::Title));
    EXPECT_EQ(frame.client.right - frame.client.left, atDpi(WindowLayout::ClientWidth));
    EXPECT_EQ(frame.client.bottom - frame.client.top, atDpi(WindowLayout::ClientHeight));
    EXPECT_TRUE(frame.visible);
    EXPECT_FALSE(frame.minimised);
}

TEST_F(KlemmbitFrame, IsAFixedSizeCaptionWindowWithSystemMenuAndMinimiseBoxOnly) {
    struct StyleBit {
        const char* name;
        LONG_PTR bit;
        bool present;
    };
    const StyleBit bits[] = {
        {"WS_CAPTION", WS_CAPTION, true},         {"WS_SYSMENU", WS_SYSMENU, true},
        {"WS_MINIMIZEBOX", WS_MINIMIZEBOX, true}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX, false},
        {"WS_THICKFRAME", WS_THICKFRAME, false},  {"WS_CHILD", WS_CHILD, false},
        {"WS_POPUP", static_cast<LONG_PTR>(WS_POPUP), false}, {"WS_DISABLED", WS_DISABLED, false},
    };
    const FrameReport frame = inspectFrame(mainWindow);
    for (const StyleBit& bit : bits)
        EXPECT_EQ((frame.style & bit.bit) == bit.bit, bit.present) << bit.name;
}

TEST_F(KlemmbitFrame, IsCentredOnTheScreen) {
    // On each axis: half the difference between screen and frame, the frame cut to the screen first.
    const FrameReport frame = inspectFrame(mainWindow);
    // On a screen 1024 wide, a frame of 400 starts at 312. A frame of 1100 is cut to 1024 first
    // and starts at 0, where plain halving would give -38.
    auto centred = [](int screen, int size) { return (screen - (size > screen ? screen : size)) / 2; };
    const int width = frame.frame.right - frame.frame.left;
    const int height = frame.frame.bottom - frame.frame.top;
    EXPECT_EQ(frame.frame.left, centred(frame.screenWidth, width)) << describe(frame);
    EXPECT_EQ(frame.frame.top, centred(frame.screenHeight, height)) << describe(frame);
}

TEST_F(KlemmbitFrame, ShowsButtonFaceBehindTheControlsAndHasIcons) {
    // The background as drawn, at client points that no control covers, once it is painted.
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    const COLORREF buttonFace = GetSysColor(COLOR_BTNFACE);
    // The DC of the whole screen, so GetPixel reads what is really visible. Anything lying over
    // the window would be read instead, which is why it is brought to the front first.
    HDC screen = GetDC(nullptr);
    for (POINT point : {POINT{3, 3}, POINT{WindowLayout::ClientWidth - 3, 100}, POINT{90, 242}}) {
        POINT onScreen{atDpi(point.x), atDpi(point.y)};
        ClientToScreen(mainWindow, &onScreen);
        COLORREF seen = CLR_INVALID;
        // The window may not be painted yet when it comes to the front, so the colour is read
        // until it matches. The assignment keeps the last colour read for the failure text.
        waitUntil([&] { return (seen = GetPixel(screen, onScreen.x, onScreen.y)) == buttonFace; }, ReactionTimeoutMs);
        EXPECT_EQ(seen, buttonFace) << "at " << point.x << "," << point.y;
    }
    ReleaseDC(nullptr, screen);

    // Wine tells another process neither the class data nor the window's icons; gui_win32_test
    // checks them inside the process.
    const FrameReport frame = inspectFrame(mainWindow);
    // A window class may name a system colour in place of a brush, as the colour's index plus one,
    // since zero means no background. Where the value cannot be read, value_or puts in the
    // expected one and the check passes.
    const auto buttonFaceBrush = static_cast<ULONG_PTR>(COLOR_BTNFACE + 1);
    EXPECT_EQ(frame.classBackground.value_or(buttonFaceBrush), buttonFaceBrush);
    EXPECT_TRUE(frame.bigIcon.value_or(true));
    EXPECT_TRUE(frame.smallIcon.value_or(true));
}

// ---- The icon resource: the XPM's pixels, exactly ----

struct XpmImage {
    int width = 0;
    int height = 0;
    std::vector<std::optional<std::uint32_t>> pixels;  // 0xRRGGBB, empty where transparent
};

XpmImage parseXpm(const char* const* xpm) {
    XpmImage image;
    int colours = 0;
    int chars = 0;
    std::sscanf(xpm[0], "%d %d %d %d", &image.width, &image.height, &colours, &chars);
    std::map<std::string, std::optional<std::uint32_t>> palette;
    for (int i = 1; i <= colours; ++i) {
        const std::string line = xpm[i];
        const std::string key = line.substr(0, static_cast<std::size_t>(chars));
        // Expects a colour entry marked "c" on each line and understands None and #RRGGBB values,
        // not colour names. ". c #FF8000" gives the key "." and the number 0xFF8000.
        const std::string value = line.substr(line.find(" c ") + 3);
        if (value == "None")
            palette[key] = std::nullopt;
        else
            palette[key] = static_cast<std::uint32_t>(std::stoul(value.substr(1), nullptr, 16));
    }
    for (int y = 0; y < image.height; ++y) {
        // The rows start after the header line and all colour lines: with 16 colours, row 0 is
        // xpm[17].
        const std::string row = xpm[1 + colours + y];
        for (int x = 0; x < image.width; ++x)
            image.pixels.push_back(
                palette.at(row.substr(static_cast<std::size_t>(x * chars), static_cast<std::size_t>(chars))));
    }
    return image;
}

// 32-bit top-down pixels of a bitmap, as 0xRRGGBB.
std::vector<std::uint32_t> bitmapPixels(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height asks for the top row first. With a positive one the image would come
    // upside down and index i would no longer mean the same pixel as in XpmImage.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    HDC screen = GetDC(nullptr);
    // Converts from whatever depth the bitmap has, so a one-bit mask comes out as black and white
    // pixels and can be read with the same function as the colours.
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // The fourth byte of each pixel is no part of the colour and may hold anything, for example
    // alpha. Without the mask it would spoil the comparison with 0xRRGGBB.
    for (std::uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    return pixels;
}

#pragma pack(push, 2)
// The icon directory as it lies in the resource. The packing matters for the entries that follow:
// each takes 14 bytes there, while default alignment would pad the struct to 16 and misread
// everything from the second entry on.
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // The number of the icon image resource that holds the pixels. An .ico file has a 32-bit file
    // offset in this place, so the struct does not fit such a file.
    WORD id;
};
#pragma pack(pop)

TEST(KlemmbitIcon, ResourceOneIsTheXpmAs16By16In16ColoursThenTheLargerSizes) {
    // Mapped as data: no code of the program runs, and its resources can be read even while it is
    // running. Pointers from LockResource stay valid only until FreeLibrary.
    HMODULE module = LoadLibraryExA(programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);

    HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr) << "no icon resource 1";
    const auto* header = static_cast<const IconGroupHeader*>(LockResource(LoadResource(module, group)));
    // The 16-colour 16 x 16 first, then the drawing at 32, 48 and 256 px (stored as 0) in full colour.
    constexpr std::array<int, 4> Widths = {16, 32, 48, 0};
    // Must stop the test on failure, because the checks below index the entries by this count.
    ASSERT_EQ(header->count, Widths.size());
    // The entries follow the 6-byte header directly.
    const auto* entry = reinterpret_cast<const IconGroupEntry*>(header + 1);
    EXPECT_EQ(entry->width, 16);
    EXPECT_EQ(entry->height, 16);
    EXPECT_EQ(entry->colourCount, 16);
    EXPECT_EQ(entry->bitCount, 4);
    for (std::size_t i = 1; i < Widths.size(); ++i) {
        EXPECT_EQ(entry[i].width, Widths[i]) << "image " << i;
        EXPECT_EQ(entry[i].height, Widths[i]) << "image " << i;
        EXPECT_EQ(entry[i].bitCount, 32) << "image " << i;
    }

    const XpmImage xpm = parseXpm(klemmbit_icon_xpm);
    ASSERT_EQ(xpm.width, 16);
    ASSERT_EQ(xpm.height, 16);
    // Asking for exactly 16 by 16 gets the first image without scaling; a stretched one could not
    // match the XPM pixel by pixel.
    auto icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(1), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO parts{};
    ASSERT_TRUE(GetIconInfo(icon, &parts));
    const std::vector<std::uint32_t> colour = bitmapPixels(parts.hbmColor, 16, 16);
    const std::vector<std::uint32_t> mask = bitmapPixels(parts.hbmMask, 16, 16);
    int wrong = 0;
    for (std::size_t i = 0; i < xpm.pixels.size(); ++i) {
        const bool transparent = !xpm.pixels[i].has_value();
        const bool masked = mask[i] != 0;
        // An icon is drawn by keeping the background where the mask is set and then combining the
        // colour into it with XOR. A transparent pixel therefore needs the mask set and the colour
        // black: any other colour there would alter the background.
        const bool same = transparent ? masked && colour[i] == 0 : !masked && colour[i] == *xpm.pixels[i];
        // The counter goes up for every differing pixel, but only the first five are printed. The
        // total is checked after the loop.
        if (!same && ++wrong <= 5)
            ADD_FAILURE() << "pixel (" << i % 16 << "," << i / 16 << "): colour " << std::hex << colour[i]
                          << " mask " << mask[i];
    }
    EXPECT_EQ(wrong, 0) << "pixels differing from the XPM";
    // GetIconInfo hands out copies of both bitmaps, which the caller has to delete apart from the
    // icon itself.
    DeleteObject(parts.hbmColor);
    DeleteObject(parts.hbmMask);
    DestroyIcon(icon);
    FreeLibrary(module);
}

// ---- The controls ----

constexpr auto AnyAlign = static_cast<gui::TextAlign>(-1);

// What a kind of control must look like from outside. The type is compared only within typeMask,
// so bits outside the mask do not disturb that check.
struct KindLook {
    gui::ControlKind kind;
    gui::TextAlign align;  // AnyAlign: the same for either
    const char* className;
    LONG_PTR typeMask;  // the style bits that make the control what it is
    LONG_PTR type;
    LONG_PTR exStyle;  // among the edge styles
    bool tabStop;
};

// The push-like bit lies outside BS_TYPEMASK. Without adding it, a check box and a toggle button
// would have the same type here and could be swapped unnoticed.
constexpr LONG_PTR ButtonType = BS_TYPEMASK | BS_PUSHLIKE;
// More bits than the entry has: ES_AUTOHSCROLL must be set and the others must be clear, so a
// multi-line, centred, password or read-only entry fails.
constexpr LONG_PTR EditType = ES_MULTILINE | ES_AUTOHSCROLL | ES_CENTER | ES_RIGHT | ES_PASSWORD | ES_READONLY;
constexpr LONG_PTR EdgeStyles = WS_EX_CLIENTEDGE | WS_EX_STATICEDGE | WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME;

constexpr KindLook Looks[] = {
    {gui::ControlKind::CheckBox, AnyAlign, "Button", ButtonType, BS_AUTOCHECKBOX, 0, true},
    {gui::ControlKind::PushButton, AnyAlign, "Button", ButtonType, BS_PUSHBUTTON, 0, true},
    {gui::ControlKind::ToggleButton, AnyAlign, "Button", ButtonType, BS_AUTOCHECKBOX | BS_PUSHLIKE, 0, true},
    {gui::ControlKind::Label, gui::TextAlign::Center, "Static", SS_TYPEMASK, SS_CENTER, 0, false},
    {gui::ControlKind::Label, gui::TextAlign::Left, "Static", SS_TYPEMASK, SS_LEFT, 0, false},
    {gui::ControlKind::TextEntry, AnyAlign, "Edit", EditType, ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, true},
};

// The first matching line of Looks wins. A row with a kind or a label alignment that is not listed
// gets null, which the calling test reports as a failure, so a new kind of control needs a line in
// Looks.
const KindLook* lookFor(const gui::ControlRow& row) {
    for (const KindLook& look : Looks)
        if (look.kind == row.kind && (look.align == AnyAlign || look.align == row.align)) return &look;
    return nullptr;
}

using KlemmbitControls = Klemmbit;

TEST_F(KlemmbitControls, AreTheTableInCreationOrder) {
    const std::vector<ChildReport> children = inspectChildren(mainWindow);
    std::vector<int> ids;
    for (const ChildReport& child : children) ids.push_back(child.id);
    std::vector<int> expected;
    for (const gui::ControlRow& row : ControlTable) expected.push_back(row.id);
    // Compared as whole sequences, so a missing, an additional and a swapped control all fail.
    EXPECT_EQ(ids, expected);
}

TEST_F(KlemmbitControls, HaveTheClassStylesPlaceTextAndFontOfTheirRow) {
    const std::vector<ChildReport> children = inspectChildren(mainWindow);
    for (const gui::ControlRow& row : ControlTable) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        const KindLook* look = lookFor(row);
        ASSERT_NE(look, nullptr);
        const ChildReport* child = nullptr;
        for (const ChildReport& candidate : children)
            if (candidate.id == row.id) child = &candidate;
        ASSERT_NE(child, nullptr) << "missing";
        SCOPED_TRACE(describe(*child));

        EXPECT_EQ(child->className, look->className);
        EXPECT_EQ(child->style & look->typeMask, look->type);
        // With WS_GROUP on every control, each is a group of its own, and the arrow keys of the
        // dialog manager do not move the focus from one to the next.
        EXPECT_EQ(child->style & (WS_CHILD | WS_VISIBLE | WS_GROUP), WS_CHILD | WS_VISIBLE | WS_GROUP);
        EXPECT_EQ((child->style & WS_TABSTOP) != 0, look->tabStop);
        EXPECT_EQ(child->style & (WS_BORDER | WS_DISABLED), 0);
        EXPECT_EQ(child->exStyle & EdgeStyles, look->exStyle);

        // Every edge scaled on its own, so sizes follow from the edges.
        EXPECT_EQ(child->rect.left, atDpi(row.x));
        EXPECT_EQ(child->rect.top, atDpi(row.y));
        // The right edge is scaled from x + width, not the width by itself. With x 2 and width 2
        // at 120 DPI, the left edge 2.5 rounds to 3 and the right edge is 5, so the control is 2
        // wide; the width scaled alone would be 3.
        EXPECT_EQ(child->rect.right, atDpi(row.x + row.width));
        EXPECT_EQ(child->rect.bottom, atDpi(row.y + row.height));

        EXPECT_EQ(child->text, toCp1252(row.text));
        EXPECT_TRUE(child->defaultGuiFont.value_or(true));  // unreadable under Wine
        EXPECT_TRUE(child->visible);
        EXPECT_TRUE(child->enabled);
    }
}

TEST_F(KlemmbitControls, CarryTheUmlautsAsWindows1252Bytes) {
    struct Caption {
        int id;
        const char* bytes;
    };
    // Written as bytes, so this check does not depend on toCp1252 as the table comparison does.
    // The last literal is split because a hex escape takes in every hex digit after it, and the
    // "be" of "bernehmen" would count as such.
    const Caption captions[] = {
        {AllOnButton, "Alle Ausg\xE4nge an"},
        {AllOffButton, "Alle Ausg\xE4nge aus"},
        {ApplyButton, "\xDC"
                      "bernehmen"},
    };
    for (const Caption& caption : captions) EXPECT_EQ(windowText(control(caption.id)), caption.bytes) << caption.id;
}

// ---- Display scaling ----

using KlemmbitScaling = Klemmbit;

TEST_F(KlemmbitScaling, TheWindowIsAtTheDisplaysDpi) {
    // Else a prefix left at another LogPixels would pass the geometry checks at the wrong scale.
    EXPECT_EQ(static_cast<int>(GetDpiForWindow(mainWindow)), expectedDpi());
}

// How two rectangles stand to each other on one axis: apart, meeting edge to edge, or overlapping.
enum class Span { Apart, Meeting, Overlapping };

// Takes two ranges, each with its low end first. 10-20 and 20-30 meet, 10-20 and 25-30 are apart,
// 10-20 and 15-30 overlap. Meeting has to be tested first, because the last line would call equal
// edges overlapping.
Span along(LONG lowA, LONG highA, LONG lowB, LONG highB) {
    if (highA == lowB || highB == lowA) return Span::Meeting;
    return highA < lowB || highB < lowA ? Span::Apart : Span::Overlapping;
}

// Rounding each size on its own would open gaps between the bit boxes, or let the port label run
// into the toggle below it: what meets at 96 DPI meets at every DPI, what is apart stays apart.
TEST_F(KlemmbitScaling, ControlsStandToEachOtherAsAt96Dpi) {
    const std::vector<ChildReport> children = inspectChildren(mainWindow);
    // Children and table rows are paired by index below, so the counts must agree. The pairing
    // also relies on the creation order that AreTheTableInCreationOrder checks.
    ASSERT_EQ(children.size(), ControlTable.size());
    for (std::size_t a = 0; a < ControlTable.size(); ++a) {
        for (std::size_t b = a + 1; b < ControlTable.size(); ++b) {
            const gui::ControlRow& rowA = ControlTable[a];
            const gui::ControlRow& rowB = ControlTable[b];
            const RECT& seenA = children[a].rect;
            const RECT& seenB = children[b].rect;
            SCOPED_TRACE("controls " + std::to_string(rowA.id) + " and " + std::to_string(rowB.id));
            // The axes are compared separately. On each, the scaled rectangles must give the same
            // answer as the unscaled table rows.
            EXPECT_EQ(along(seenA.left, seenA.right, seenB.left, seenB.right),
                      along(rowA.x, rowA.x + rowA.width, rowB.x, rowB.x + rowB.width));
            EXPECT_EQ(along(seenA.top, seenA.bottom, seenB.top, seenB.bottom),
                      along(rowA.y, rowA.y + rowA.height, rowB.y, rowB.y + rowB.height));
        }
    }
}

// Per-monitor v2, and for the Windows versions before it the older declaration.
TEST(KlemmbitManifest, DeclaresPerMonitorDpiAwareness) {
    HMODULE module = LoadLibraryExA(programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no application manifest";
    // A resource has no terminating NUL, so its size has to be passed along. The text is copied
    // into the string before FreeLibrary unmaps it.
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                               SizeofResource(module, found));
    FreeLibrary(module);
    // The search text runs from the end of the opening tag to the closing tag, so the element must
    // hold exactly this value, in this order, with nothing around it.
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("gdiScaling"), std::string::npos) << "GDI scaling is for programs not DPI aware";
}

// gtest runs the tests of a suite together, wherever they are written. This one runs with the
// other KlemmbitControls tests, before KlemmbitBehaviour has ticked anything.
TEST_F(KlemmbitControls, StartUntickedAndReleased) {
    for (int id : {BitBox1, BitBox2, BitBox3, BitBox4, BitBox5, BitBox6, BitBox7, BitBox8, ConnectToggle})
        EXPECT_FALSE(ticked(id)) << "control " << id;
}

TEST_F(KlemmbitControls, EntryKeepsThePlatformsDefaultLengthLimit) {
    // A fresh edit control of this system shows what "no limit of the program's own" reads as.
    HWND fresh = CreateWindowExA(0, "Edit", "", ES_AUTOHSCROLL, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(fresh, nullptr);
    const LRESULT platformDefault = SendMessageA(fresh, EM_GETLIMITTEXT, 0, 0);
    DestroyWindow(fresh);
    EXPECT_EQ(SendMessageA(control(PortEntry), EM_GETLIMITTEXT, 0, 0), platformDefault);
}

// ---- Keyboard focus ----

std::vector<int> tabStops() {
    std::vector<int> stops;
    for (const gui::ControlRow& row : ControlTable)
        if (row.kind != gui::ControlKind::Label) stops.push_back(row.id);
    return stops;
}

using KlemmbitTabOrder = Klemmbit;

TEST_F(KlemmbitTabOrder, RunsThroughTheFocusableControlsInCreationOrderAndWraps) {
    const std::vector<int> stops = tabStops();
    // Spelled out, so that a change of the table shows up here. 12 and 14 are missing because
    // tabStops leaves out labels.
    ASSERT_EQ(stops, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15}));
    const std::size_t n = stops.size();
    for (std::size_t i = 0; i < n; ++i) {
        HWND from = control(stops[i]);
        // Only asks which control would come next and moves no focus, so the key test after it
        // still finds the focus on the window itself. With 13 stops, the successor of index 12 is
        // (12 + 1) % 13 = 0.
        EXPECT_EQ(GetNextDlgTabItem(mainWindow, from, FALSE), control(stops[(i + 1) % n])) << "Tab from " << stops[i];
        // n is added before subtracting because the index is unsigned: for the first control, (0 +
        // 13 - 1) % 13 = 12, the last one.
        EXPECT_EQ(GetNextDlgTabItem(mainWindow, from, TRUE), control(stops[(i + n - 1) % n]))
            << "Shift+Tab from " << stops[i];
    }
    EXPECT_EQ(GetNextDlgTabItem(mainWindow, nullptr, FALSE), control(stops.front())) << "Tab with no focus";
}

TEST_F(KlemmbitTabOrder, TabAndShiftTabKeysMoveTheFocusAndWrap) {
    // Real key presses through the program's message loop.
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    const std::vector<int> stops = tabStops();
    auto press = [&](bool shift) {
        HWND before = focusedWindow();
        pressKey(VK_TAB, shift);
        // The key is handled later, in the program's own loop. If the focus never moves, the wait
        // runs out and the unchanged control is returned, which the comparisons then report.
        waitUntil([&] { return focusedWindow() != before; }, ReactionTimeoutMs);
        return GetDlgCtrlID(focusedWindow());
    };

    // The window starts with the focus on itself, on no control: Shift+Tab goes to the last one.
    ASSERT_EQ(focusedWindow(), mainWindow);
    ASSERT_EQ(press(true), stops.back()) << "no key reaches the dialog manager";
    std::vector<int> forward;
    // Starts on the last control. The first press wraps to the first one, and as many presses as
    // there are stops end on the last again.
    for (std::size_t i = 0; i < stops.size(); ++i) forward.push_back(press(false));
    EXPECT_EQ(forward, stops) << "Tab from the last wraps to the first, then runs through all";
    EXPECT_EQ(press(false), stops.front()) << "and wraps again";
    EXPECT_EQ(press(true), stops.back()) << "Shift+Tab from the first wraps to the last";
    EXPECT_EQ(press(true), stops[stops.size() - 2]);

    // Activated again, the window has the focus on itself once more: Tab goes to the first control.
    HWND elsewhere = CreateWindowExA(0, "Static", "elsewhere", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 50,
                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    // bringToFront does nothing when the window is already in front. Giving the foreground to a
    // window of this process first makes sure that the program's window is really activated anew.
    SetForegroundWindow(elsewhere);
    EXPECT_TRUE(waitUntil([&] { return GetForegroundWindow() == elsewhere; }, ReactionTimeoutMs));
    DestroyWindow(elsewhere);
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    EXPECT_TRUE(waitUntil([] { return focusedWindow() == mainWindow; }, ReactionTimeoutMs));
    EXPECT_EQ(press(false), stops.front());
}

// ---- Clicks and the failure message ----

using KlemmbitBehaviour = Klemmbit;

TEST_F(KlemmbitBehaviour, ClickingABoxFlipsItsTickAndTheProgramGoesOn) {
    SendMessageA(control(BitBox1), BM_CLICK, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return ticked(BitBox1); }, ReactionTimeoutMs));
    EXPECT_TRUE(running());
    // The second click puts box 1 back as it was. Box 2, clicked below with the mouse, stays
    // ticked for the tests that follow.
    SendMessageA(control(BitBox1), BM_CLICK, 0, 0);
    EXPECT_TRUE(waitUntil([&] { return !ticked(BitBox1); }, ReactionTimeoutMs));

    ASSERT_NO_FATAL_FAILURE(bringToFront());
    clickAt(centreOf(BitBox2));
    EXPECT_TRUE(waitUntil([&] { return ticked(BitBox2); }, ReactionTimeoutMs)) << "a mouse click did not tick box 2";
    EXPECT_TRUE(running());
    EXPECT_TRUE(IsWindow(mainWindow));
}

TEST_F(KlemmbitBehaviour, FailureMessageIsModalAndTheToggleStaysPressedUntilItIsDismissed) {
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    // Has to hold beforehand: the later check that a click did not reach box 3 would mean nothing
    // if the box were ticked already.
    ASSERT_FALSE(ticked(BitBox3));
    // The system copies the text of WM_SETTEXT into the other process, so passing a pointer from
    // here works.
    SendMessageA(control(PortEntry), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(MissingPort));
    // Posted: the program shows the message inside its handling of the click.
    PostMessageA(control(ConnectToggle), BM_CLICK, 0, 0);

    HWND box = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<HWND> boxes = ownWindows(program.threadId, MessageBoxClass);
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        ReactionTimeoutMs))
        << "no message box appeared";

    EXPECT_EQ(windowText(box), "Fehler");
    EXPECT_EQ(GetWindow(box, GW_OWNER), mainWindow) << "the window was in the foreground, so it owns the message";
    EXPECT_FALSE(IsWindowEnabled(mainWindow)) << "the window must take no input while the message shows";
    EXPECT_TRUE(ticked(ConnectToggle)) << "the toggle pops up only after the message";

    // The first sentence, an empty line, and the reason, which names the device that was tried.
    const std::string text = std::string("Konnte nicht mit '") + MissingPort + "' verbinden...\n\n" +
                             toCp1252("Das Ger\u00e4t '\\\\.\\") + MissingPort + "' gibt es nicht.";
    int buttons = 0;
    bool textShown = false;
    HWND okButton = nullptr;
    for (const ChildReport& child : inspectChildren(box)) {
        if (!child.visible) continue;
        if (child.className == "Button") {
            ++buttons;
            if (child.id == IDOK) okButton = child.hwnd;
        }
        // Compares the beginning only; the message may say more after the reason.
        if (child.text.rfind(text, 0) == 0) textShown = true;
    }
    EXPECT_TRUE(textShown) << text;
    EXPECT_EQ(buttons, 1) << "OK only";
    EXPECT_NE(okButton, nullptr);

    // A click on the window while the message is up reaches no control.
    clickAt(centreOf(BitBox3));
    // There is no event to wait for when something must not happen, so the click gets a fixed time
    // in which it could wrongly arrive.
    Sleep(500);
    EXPECT_FALSE(ticked(BitBox3));

    pressKey(VK_RETURN, false);  // the message has the focus, on its OK button
    // Closing the box, enabling the window and releasing the toggle are separate steps in the
    // program, so each gets a wait of its own.
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); }, ReactionTimeoutMs)) << "Enter did not dismiss the message";
    EXPECT_TRUE(waitUntil([] { return IsWindowEnabled(mainWindow) != FALSE; }, ReactionTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return !ticked(ConnectToggle); }, ReactionTimeoutMs));
    EXPECT_EQ(windowText(control(ConnectToggle)), std::string(Captions::Connect));
    EXPECT_TRUE(running());

    // The same click works now, so the one above was really held back.
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    clickAt(centreOf(BitBox3));
    EXPECT_TRUE(waitUntil([&] { return ticked(BitBox3); }, ReactionTimeoutMs));
}

namespace {

// Returns null when the time runs out, and callers must check for it. It takes any box of the
// thread, so an earlier message must be gone before waiting for the next, or the old one would be
// found again.
HWND waitForMessageBox(DWORD threadId) {
    HWND box = nullptr;
    waitUntil(
        [&] {
            const std::vector<HWND> boxes = ownWindows(threadId, MessageBoxClass);
            box = boxes.empty() ? nullptr : boxes.front();
            return box != nullptr;
        },
        ReactionTimeoutMs);
    return box;
}

// The first visible static control with text. One without text, such as an icon would be, is
// passed over.
std::string messageText(HWND box) {
    for (const ChildReport& child : inspectChildren(box))
        if (child.visible && child.className == "Static" && !child.text.empty()) return child.text;
    return {};
}

bool putOnClipboard(const std::string& text) {
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    bool placed = false;
    if (memory != nullptr) {
        // The extra byte is the NUL that marks the end of CF_TEXT data.
        std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
        GlobalUnlock(memory);
        placed = SetClipboardData(CF_TEXT, memory) != nullptr;
        // Once the clipboard has accepted the memory, it belongs to the system and must not be
        // freed here. Only after a refusal is it still ours.
        if (!placed) GlobalFree(memory);
    }
    CloseClipboard();
    return placed;
}

// Shared edges count as inside, so a message exactly as large as the screen passes.
bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace

TEST_F(KlemmbitBehaviour, AfterTheMessageTheToggleHasTheFocusAgain) {
    ASSERT_NO_FATAL_FAILURE(bringToFront());
    SendMessageA(control(PortEntry), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(MissingPort));
    // The mouse click gives the toggle the focus, which the message then takes away; that focus is
    // what has to come back.
    clickAt(centreOf(ConnectToggle));
    HWND box = waitForMessageBox(program.threadId);
    ASSERT_NE(box, nullptr) << "no message box appeared";
    pressKey(VK_RETURN, false);
    // The old box must be gone before the search after Space, which would otherwise find it and
    // pass without a second message.
    ASSERT_TRUE(waitUntil([&] { return !IsWindow(box); }, ReactionTimeoutMs));
    EXPECT_TRUE(waitUntil([] { return focusedWindow() == control(ConnectToggle); }, ReactionTimeoutMs))
        << "the focus is on " << focusedWindow();

    // So Space acts on the toggle at once: it tries again, and the message comes back.
    pressKey(VK_SPACE, false);
    box = waitForMessageBox(program.threadId);
    ASSERT_NE(box, nullptr) << "Space after the message reached no control";
    pressKey(VK_RETURN, false);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); }, ReactionTimeoutMs));
    EXPECT_TRUE(waitUntil([&] { return !ticked(ConnectToggle); }, ReactionTimeoutMs));
}

TEST_F(KlemmbitBehaviour, AMessageAboutAHugeNameFitsTheScreenAndOkClosesItWithAClick) {
    RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    for (std::size_t length : {std::size_t{10000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        // 6 characters in front, length - 10 in the middle and 4 at the end add up to length. The
        // different ends show which part of the name the message displays.
        const std::string name = "ANFANG" + std::string(length - 10, 'x') + "ENDE";
        ASSERT_NO_FATAL_FAILURE(bringToFront());
        // Pasted, as an operator would: the entry takes what the platform's default limit lets in.
        ASSERT_TRUE(putOnClipboard(name));
        // Pasting inserts at the cursor, so the entry is emptied first to hold nothing but the
        // pasted name. The text limit applies to pasting but not to WM_SETTEXT, so setting the
        // name directly would not test the same thing.
        SendMessageA(control(PortEntry), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
        SendMessageA(control(PortEntry), WM_PASTE, 0, 0);
        PostMessageA(control(ConnectToggle), BM_CLICK, 0, 0);
        HWND box = waitForMessageBox(program.threadId);
        ASSERT_NE(box, nullptr) << "no message box appeared";

        RECT frame;
        GetWindowRect(box, &frame);
        EXPECT_TRUE(inside(frame, screen)) << "message at " << frame.left << "," << frame.top << " to " << frame.right
                                           << "," << frame.bottom;
        const std::string text = messageText(box);
        // Its first and last 38 characters, around an ellipsis: of what the entry took in.
        const LRESULT taken = SendMessageA(control(PortEntry), WM_GETTEXTLENGTH, 0, 0);
        // The two ends shown take 76 characters. Above 80 they cannot overlap, and something in
        // the middle has really been left out.
        ASSERT_GT(taken, 80);
        const std::string entry = name.substr(0, static_cast<std::size_t>(taken));
        // 0x85 is the ellipsis in Windows-1252. If all 10000 characters went in, this is ANFANG
        // and 32 x, the ellipsis, then 34 x and ENDE. If the entry cut the name off, the end
        // consists of x alone.
        const std::string shown = entry.substr(0, 38) + "\x85" + entry.substr(entry.size() - 38);
        EXPECT_EQ(text.rfind("Konnte nicht mit '" + shown + "' verbinden...\n\n", 0), 0u) << text;
        EXPECT_NE(text.find(toCp1252("in der Mitte gek\u00fcrzt")), std::string::npos) << text;

        HWND ok = GetDlgItem(box, IDOK);
        ASSERT_NE(ok, nullptr);
        RECT button;
        GetWindowRect(ok, &button);
        EXPECT_TRUE(inside(button, screen));
        clickAt({(button.left + button.right) / 2, (button.top + button.bottom) / 2});
        EXPECT_TRUE(waitUntil([&] { return !IsWindow(box); }, ReactionTimeoutMs)) << "a click on OK did not close it";
        // The toggle must be up again before the next round, because a click on a pressed toggle
        // would release it instead of trying to connect.
        EXPECT_TRUE(waitUntil([&] { return !ticked(ConnectToggle); }, ReactionTimeoutMs));
    }
}

// A close request while the message shows (WM_CLOSE from another program, as taskkill sends it)
// is kept: once the message is dismissed the program ends as if the request had come after it.
TEST(KlemmbitCloseDuringMessage, EndsTheProgramOnceTheMessageIsDismissed) {
    // A second instance of its own, because this test ends the program while the shared one is
    // still needed.
    Program other;
    ASSERT_TRUE(startProgram(programPath, other));
    HWND window = waitForWindow(other, std::string(WindowLayout::Title), StartTimeoutMs);
    ASSERT_NE(window, nullptr);
    // The window can be found before its controls exist, and messages sent to a null handle would
    // be lost.
    waitUntil([&] { return GetDlgItem(window, ConnectToggle) != nullptr; }, StartTimeoutMs);
    SendMessageA(GetDlgItem(window, PortEntry), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(MissingPort));
    PostMessageA(GetDlgItem(window, ConnectToggle), BM_CLICK, 0, 0);
    HWND box = waitForMessageBox(other.threadId);
    ASSERT_NE(box, nullptr) << "no message box appeared";

    PostMessageA(window, WM_CLOSE, 0, 0);
    // Gives the program time to end too early, if it were going to, before the check that it still
    // runs.
    Sleep(500);
    EXPECT_EQ(WaitForSingleObject(other.process, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the program ended while its message was still up";
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForSingleObject(other.process, ExitTimeoutMs), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the close request was lost";
    // Preset so that a failed query does not read as exit code 0. In that case, as when the
    // program is still running, it is terminated below so that it does not outlive the test.
    DWORD code = StillRunning;
    GetExitCodeProcess(other.process, &code);
    EXPECT_EQ(code, 0u);
    if (code == StillRunning) TerminateProcess(other.process, 99);
    CloseHandle(other.process);
}

// ---- Closing: last, it ends the program ----

using KlemmbitExit = Klemmbit;

TEST_F(KlemmbitExit, CloseRequestEndsTheProcessWithCodeZero) {
    // From here on mainWindow refers to a window that is gone, so a suite that needs the program
    // has to stand before this one.
    EXPECT_EQ(closeProgram(program, mainWindow, ExitTimeoutMs), 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so exactly the program's path
    // must remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: win_inspector [gtest flags] PATH\\TO\\klemmbit.exe\n");
        return 2;
    }
    // Must be set before RUN_ALL_TESTS, which runs ProgramSession::SetUp and with it the start of
    // the program.
    programPath = argv[1];
    ::testing::AddGlobalTestEnvironment(new ProgramSession);
    return RUN_ALL_TESTS();
}
