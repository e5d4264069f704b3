#include "panel/operator_window.h"

gui::WindowId buildWindow() {
    const gui::WindowId window = gui::createWindow(
        {WindowLayout::Title, WindowLayout::ClientWidth, WindowLayout::ClientHeight, WindowLayout::IconResource});
    if (window == gui::NoWindow) return gui::NoWindow;  // no window, so no controls either
    for (const gui::ControlRow& control : ControlTable) gui::createControl(window, control);
    // A screen reader names the entry by the label beside it, which comes after it in creation
    // order, and skips the web label while it has nothing to say.
    gui::labelControl(window, PortEntry, PortLabel);
    if (WindowLayout::WebAddress.empty()) gui::hideFromAccessibility(window, WebLabel);
    return window;
}
