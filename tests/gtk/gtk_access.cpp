/*
 * Turns window and control numbers into the backend's own widget pointers, without adding a
 * reference, so callers must not release them.
 */
#include "tests/gtk/gtk_access.h"

#include "platform/gui/gui_gtk_parts.h"

namespace gui_gtk_access {

using namespace gui_gtk;

GtkWidget* gtkWindowWidget(gui::WindowId window) { return window == TheWindowId ? theWindow : nullptr; }

GtkWidget* gtkControlWidget(gui::WindowId window, int control) {
    const Control* found = findControl(window, control);
    return found != nullptr ? found->widget : nullptr;
}

}  // namespace gui_gtk_access
