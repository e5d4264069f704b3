// The GTK backend's event stream: events for the program in a queue, and the operator's input
// for the window held while a command runs, so every click is handled in order and once.
#include "platform/gui_gtk_parts.h"

#include <gdk/gdkx.h>

#include <deque>

namespace gui_gtk {

namespace {

std::deque<gui::Event> theQueue;

// Input for the window that arrived while a command ran (or while the screen was brought up to
// date before it). It is handed to GTK only once that command has run, one event at a time, so
// each click is handled with the state its own click produced. What the operator did to the
// window while a message was on screen is dropped, as the message is modal; clicks made before
// it appeared still count.
std::deque<GdkEvent*> theHeldInput;
bool holdingInput = false;
struct ModalSpan {
    guint32 shown;
    guint32 dismissed;
};
std::vector<ModalSpan> theModalSpans;  // X server times, for the input held meanwhile
guint32 theMessageShownAt = 0;


bool isOperatorInput(const GdkEvent* event) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_DELETE:
    // The pointer's comings and goings belong to the same stream: a button counts a release as a
    // click only while the pointer is in it, so a crossing (the end of a press's grab, say) must
    // not overtake a release that is held.
    case GDK_MOTION_NOTIFY:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
        return true;
    default: break;
    }
    return false;
}

// The window itself or one of its controls.
bool isForTheWindow(const GdkEvent* event) {
    return theWindow != nullptr && event->any.window != nullptr &&
           gdk_window_get_toplevel(event->any.window) == gtk_widget_get_window(theWindow);
}

void dispatch(GdkEvent* event) {
    // GTK drops a close request for a window while a modal message holds the grab; the operator
    // asked to close all the same, so it is kept and acted on once the message is dismissed.
    if (event->type == GDK_DELETE && theMessage != nullptr && isForTheWindow(event)) {
        post(gui::EventKind::CloseRequest, 0);
        return;
    }
    gtk_main_do_event(event);
}

bool madeWhileAMessageShowed(const GdkEvent* event) {
    const guint32 time = gdk_event_get_time(event);
    if (time == GDK_CURRENT_TIME) return false;
    for (const ModalSpan& span : theModalSpans)
        if (time >= span.shown && time <= span.dismissed) return true;
    return false;
}

guint32 serverTime(GtkWidget* widget) {
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
}

void onGdkEvent(GdkEvent* event, gpointer) {
    if (holdingInput && isOperatorInput(event) && isForTheWindow(event)) {
        theHeldInput.push_back(gdk_event_copy(event));
        return;
    }
    dispatch(event);
}

gboolean onMessageMapped(GtkWidget* dialog, GdkEvent*, gpointer) {
    theMessageShownAt = serverTime(dialog);
    return GDK_EVENT_PROPAGATE;
}

void dropHeldInput() {
    for (GdkEvent* event : theHeldInput) gdk_event_free(event);
    theHeldInput.clear();
}

}  // namespace

void post(gui::EventKind kind, int control) { theQueue.push_back({kind, control}); }

void hookInput() { gdk_event_handler_set(onGdkEvent, nullptr, nullptr); }

void messageStarts(GtkWidget* dialog) {
    theMessageShownAt = GDK_CURRENT_TIME;
    g_signal_connect(dialog, "map-event", G_CALLBACK(onMessageMapped), nullptr);
}

void messageDismissed(GtkWidget* dialog) {
    if (theMessageShownAt != GDK_CURRENT_TIME) theModalSpans.push_back({theMessageShownAt, serverTime(dialog)});
}

void forgetInput() {
    dropHeldInput();
    theQueue.clear();  // whatever the dying window reported has nobody left to act on it
}

}  // namespace gui_gtk

namespace gui {

Event waitEvent() {
    using namespace gui_gtk;
    // The last command has run: what the operator did meanwhile is handed on, in order.
    holdingInput = false;
    while (theQueue.empty()) {
        if (theHeldInput.empty()) {
            theModalSpans.clear();
            gtk_main_iteration();
            continue;
        }
        GdkEvent* event = theHeldInput.front();
        theHeldInput.pop_front();
        if (!madeWhileAMessageShowed(event)) dispatch(event);
        gdk_event_free(event);
    }
    // Bring the screen up to date before the command runs: a toggle pressed by key must look
    // pressed while a slow connect is under way, not only once it has returned. Input for the
    // window waits from now until this event's command has run.
    holdingInput = true;
    processPendingEvents();
    const Event event = theQueue.front();
    theQueue.pop_front();
    return event;
}

}  // namespace gui
