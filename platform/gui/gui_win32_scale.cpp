// Display scaling in the Win32 backend.
// The layout is in pixels at 96 DPI. The program is aware of each monitor's DPI (its manifest):
// at any other DPI every edge of the layout and the font are scaled by DPI/96, and a move to a
// monitor with another DPI lays the window out afresh. The per-window DPI functions are looked up
// at run time: Windows before 10 (1607) lacks them, and there the program uses the system's DPI.
#include "platform/gui/gui_win32_parts.h"

#include <windows.h>

#include <vector>

namespace gui_win32 {

namespace {

constexpr int BaseDpi = 96;

template <typename Function>
Function user32Function(const char* name) {
    HMODULE user32 = GetModuleHandleA("user32.dll");
    FARPROC found = user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
    // Through the generic function type, which the compiler lets any function pointer become.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// As Windows 10 declares them; the headers of the oldest Windows the program runs on don't.
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);

struct DpiFunctions {
    GetDpiForWindowFunction forWindow;
    AdjustWindowRectExForDpiFunction adjustFrame;
    GetSystemMetricsForDpiFunction metrics;
};

// Looked up once, by the GUI thread only: a guarded local static would pull in the C++ runtime's
// locking and exceptions, some 40 KiB.
DpiFunctions theDpiFunctions{};
bool dpiFunctionsLooked = false;

const DpiFunctions& dpiFunctions() {
    if (!dpiFunctionsLooked) {
        theDpiFunctions = {
            user32Function<GetDpiForWindowFunction>("GetDpiForWindow"),
            user32Function<AdjustWindowRectExForDpiFunction>("AdjustWindowRectExForDpi"),
            user32Function<GetSystemMetricsForDpiFunction>("GetSystemMetricsForDpi"),
        };
        dpiFunctionsLooked = true;
    }
    return theDpiFunctions;
}

int metricAt(int index, int dpi) {
    const auto metrics = dpiFunctions().metrics;
    return metrics != nullptr ? metrics(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

HFONT theOwnFont = nullptr;  // made for theDpi; nullptr while the stock font is the one
HICON theIcons[2] = {};      // big and small, at the sizes theDpi asks for

HFONT stockFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

}  // namespace

int theDpi = BaseDpi;  // what the window is laid out for
std::vector<Placement> thePlacements;

// The DPI the stock GUI font is made for.
int systemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : BaseDpi;
}

int dpiOf(HWND hwnd) {
    const auto forWindow = dpiFunctions().forWindow;
    const UINT dpi = forWindow != nullptr ? forWindow(hwnd) : 0;
    return dpi != 0 ? static_cast<int>(dpi) : systemDpi();
}

int scaled(int pixelsAt96, int dpi) { return MulDiv(pixelsAt96, dpi, BaseDpi); }

// The frame around a client area of the given size.
RECT frameAround(int clientWidth, int clientHeight, int dpi) {
    RECT frame{0, 0, clientWidth, clientHeight};
    const auto adjustFrame = dpiFunctions().adjustFrame;
    if (adjustFrame == nullptr || !adjustFrame(&frame, FrameStyle, FALSE, 0, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&frame, FrameStyle, FALSE, 0);
    return frame;
}

// The edges are scaled, not the sizes: controls that meet at 96 DPI meet at every DPI, and those
// apart stay apart.
RECT placedAt(const Placement& place, int dpi) {
    return {scaled(place.x, dpi), scaled(place.y, dpi), scaled(place.x + place.width, dpi),
            scaled(place.y + place.height, dpi)};
}

HFONT currentFont() { return theOwnFont != nullptr ? theOwnFont : stockFont(); }

// The stock GUI font as it would be made for this DPI: the stock one itself at the system's DPI.
void makeFontFor(int dpi) {
    HFONT made = nullptr;
    const int system = systemDpi();
    LOGFONTA font{};
    if (dpi != system && GetObjectA(stockFont(), sizeof(font), &font) == sizeof(font)) {
        font.lfHeight = MulDiv(font.lfHeight, dpi, system);
        font.lfWidth = MulDiv(font.lfWidth, dpi, system);
        made = CreateFontIndirectA(&font);
    }
    HFONT old = theOwnFont;
    theOwnFont = made;
    for (const Placement& place : thePlacements)
        SendMessageA(GetDlgItem(theWindow, place.id), WM_SETFONT, reinterpret_cast<WPARAM>(currentFont()), TRUE);
    if (old != nullptr) DeleteObject(old);
}

// The icon's own images at the sizes this DPI asks for, rather than others scaled by Windows.
void setIconsFor(int dpi) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    const int sizes[2][2] = {{metricAt(SM_CXICON, dpi), metricAt(SM_CYICON, dpi)},
                             {metricAt(SM_CXSMICON, dpi), metricAt(SM_CYSMICON, dpi)}};
    const WPARAM kinds[2] = {ICON_BIG, ICON_SMALL};
    for (int i = 0; i < 2; ++i) {
        auto icon = static_cast<HICON>(
            LoadImageA(instance, MAKEINTRESOURCEA(theIconResource), IMAGE_ICON, sizes[i][0], sizes[i][1], 0));
        SendMessageA(theWindow, WM_SETICON, kinds[i], reinterpret_cast<LPARAM>(icon));
        if (theIcons[i] != nullptr) DestroyIcon(theIcons[i]);
        theIcons[i] = icon;
    }
}

void layOutFor(int dpi) {
    theDpi = dpi;
    for (const Placement& place : thePlacements) {
        const RECT rect = placedAt(place, dpi);
        SetWindowPos(GetDlgItem(theWindow, place.id), nullptr, rect.left, rect.top, rect.right - rect.left,
                     rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    makeFontFor(dpi);
    setIconsFor(dpi);
    InvalidateRect(theWindow, nullptr, TRUE);
}

// Only once the window and its controls are gone.
void forgetScaling() {
    if (theOwnFont != nullptr) DeleteObject(theOwnFont);
    theOwnFont = nullptr;
    for (HICON& icon : theIcons) {
        if (icon != nullptr) DestroyIcon(icon);
        icon = nullptr;
    }
    thePlacements.clear();
    theDpi = BaseDpi;
}

}  // namespace gui_win32
