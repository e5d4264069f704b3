// controls_window: the floor for the operator window: a GTK 3 window of the same client size with
// the same fifteen standard controls at the same places (taken from the program's control table),
// and no logic: no style, no icon, no centring, no handlers. Built without the C++ runtime.
#include "panel/operator_window.h"

#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "GTK window with fifteen controls");
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, WindowLayout::ClientWidth, WindowLayout::ClientHeight);
    gtk_container_add(GTK_CONTAINER(window), fixed);
    for (const gui::ControlRow& row : ControlTable) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(row.text.size()), row.text.data());
        GtkWidget* widget = nullptr;
        switch (row.kind) {
        case gui::ControlKind::CheckBox: widget = gtk_check_button_new_with_label(text); break;
        case gui::ControlKind::PushButton: widget = gtk_button_new_with_label(text); break;
        case gui::ControlKind::ToggleButton: widget = gtk_toggle_button_new_with_label(text); break;
        case gui::ControlKind::Label: widget = gtk_label_new(text); break;
        case gui::ControlKind::TextEntry:
            widget = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(widget), text);
            gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
            break;
        }
        gtk_widget_set_size_request(widget, row.width, row.height);
        gtk_fixed_put(GTK_FIXED(fixed), widget, row.x, row.y);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
