#pragma once
// What the parts of the GTK backend share (not for the program; the GTK tests read the widgets
// through it, in tests/gtk/gtk_access.cpp):
//   gui_gtk.cpp        the window, its controls and the message
//   gui_gtk_input.cpp  the event queue, and the operator's input held while a command runs
//   gui_gtk_offer.cpp  what the port entry offers: choices and a tooltip
//   gui_gtk_place.cpp  where the window appears
//
//   findControl          a control by window and number; nullptr when there is none
//   post                 queue an event for waitEvent
//   processPendingEvents let GTK handle what is pending, without waiting
//   hookInput            route GDK's events through the input ordering (once)
//   messageStarts        a message is about to show; input for the window made while it is on
//                        screen is dropped
//   messageDismissed     the message has gone
//   forgetInput          the window is gone: its held input and queued events too
//   forgetOffer          the window is gone: so is what its entry offered
//   centreOnScreen       place a window that is realized but not yet shown in the middle of the
//                        screen, allowing for the frame the window manager will give it

#include "platform/gui/gui.h"

#include <gtk/gtk.h>

#include <vector>

namespace gui_gtk {

// There is only one window, so its number is a constant.
inline constexpr gui::WindowId TheWindowId = 1;

struct Control {
    int id;
    gui::TextAlign align;
    GtkWidget* widget;
    gulong userHandler;  // blocked while code sets the control, so that raises no event
};

extern GtkWidget* theWindow;
extern std::vector<Control> theControls;

Control* findControl(gui::WindowId window, int id);
void post(gui::EventKind kind, int control);
void processPendingEvents();

void hookInput();
void messageStarts(GtkWidget* dialog);
void messageDismissed();
void forgetInput();

void forgetOffer();

void centreOnScreen(GtkWindow* window, int clientWidth, int clientHeight);

}  // namespace gui_gtk
