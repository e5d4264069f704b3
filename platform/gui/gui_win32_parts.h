#pragma once
// What the parts of the Win32 backend share (not for the program or the tests):
//   gui_win32.cpp        the window, its controls and the message
//   gui_win32_input.cpp  the event queue, and the keys the dialog manager would get wrong
//   gui_win32_offer.cpp  what the port entry offers: the list, its menus and a tooltip
//   gui_win32_scale.cpp  display scaling: the layout, the font and the icons at the window's DPI
//
//   controlAt      a control by window and number; nullptr when there is none
//   queueEvent     queue an event for waitEvent
//   forgetInput    the window is gone: so are its queued events
//   forgetOffer    the window is gone: so is what its entry offered
//   systemDpi      the DPI the stock GUI font is made for
//   dpiOf          the DPI a window is shown at
//   scaled         a length at 96 DPI, at another DPI
//   frameAround    the window's frame around a client area of a size
//   placedAt       a control's rectangle at a DPI
//   currentFont    the font the controls get at the window's DPI
//   makeFontFor    make that font for a DPI and give it to every control
//   setIconsFor    the window's icons at the sizes a DPI asks for
//   layOutFor      lay the window out afresh for a DPI
//   forgetScaling  the window and its controls are gone: so are their font, icons and places

#include "platform/gui/gui.h"

#include <windows.h>

#include <vector>

namespace gui_win32 {

// There is one window; its number stands for the handle kept here.
inline constexpr gui::WindowId TheWindowId = 1;
inline constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

extern HWND theWindow;
extern int theIconResource;  // the icon the window shows, as the program's resources number it

HWND controlAt(gui::WindowId window, int control);

void queueEvent(gui::EventKind kind, int control);
void forgetInput();

void forgetOffer();

// A control's place at 96 DPI, kept to lay it out again at another DPI.
struct Placement {
    int id;
    int x;
    int y;
    int width;
    int height;
};

extern int theDpi;  // what the window is laid out for
extern std::vector<Placement> thePlacements;

int systemDpi();
int dpiOf(HWND hwnd);
int scaled(int pixelsAt96, int dpi);
RECT frameAround(int clientWidth, int clientHeight, int dpi);
RECT placedAt(const Placement& place, int dpi);
HFONT currentFont();
void makeFontFor(int dpi);
void setIconsFor(int dpi);
void layOutFor(int dpi);
void forgetScaling();

}  // namespace gui_win32
