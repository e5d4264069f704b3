#pragma once
// Test-only access to the GTK backend's widgets, so the tests can read allocations and focus and
// send real events. Defined in platform/gui/gui_gtk.cpp; nothing in the program uses it.
//
//   gtkWindowWidget   the GtkWindow of a window number; nullptr when there is none
//   gtkControlWidget  the widget of a control number; nullptr when there is none

#include "platform/gui/gui.h"

#include <gtk/gtk.h>

namespace gui_gtk_access {

GtkWidget* gtkWindowWidget(gui::WindowId window);
GtkWidget* gtkControlWidget(gui::WindowId window, int control);

}  // namespace gui_gtk_access
