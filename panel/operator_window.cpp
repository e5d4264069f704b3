#include "panel/operator_window.h"

gui::WindowId buildWindow() {
    const gui::WindowId window = gui::createWindow(
        {WindowLayout::Title, WindowLayout::ClientWidth, WindowLayout::ClientHeight, WindowLayout::IconResource});
    if (window == gui::NoWindow) return gui::NoWindow;  // no window, so no controls either
    for (const gui::ControlRow& control : ControlTable) gui::createControl(window, control);
    return window;
}
