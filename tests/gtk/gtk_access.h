#pragma once
// The GTK backend's widgets, for the tests: they read allocations and focus and send real events.
// Read through the backend's internal header (gtk_access.cpp); the program has no use for them.
//
//   gtkWindowWidget   the GtkWindow of a window number; nullptr when there is none
//   gtkControlWidget  the widget of a control number; nullptr when there is none

#include "platform/gui/gui.h"

#include <gtk/gtk.h>

namespace gui_gtk_access {

GtkWidget* gtkWindowWidget(gui::WindowId window);
GtkWidget* gtkControlWidget(gui::WindowId window, int control);

}  // namespace gui_gtk_access
