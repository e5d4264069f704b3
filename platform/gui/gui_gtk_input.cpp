// The GTK backend's event stream: events for the program in a queue, and the operator's input
// for the window held while a command runs, so every click is handled in order and once.
#include "platform/gui/gui_gtk_parts.h"

#include <deque>

namespace gui_gtk {

namespace {

std::deque<gui::Event> theQueue;

// Input for the window that arrived while a command ran (or while the screen was brought up to
// date before it). It is handed to GTK only once that command has run, one event at a time, so
// each click is handled with the state its own click produced. A click or key the operator
// started in the window while a message was on screen is dropped, as the message is modal;
// clicks made before it appeared still count.
//
// The X server reports the message's appearing (its map) in the same stream as the input, in the
// order things happened, so the input that comes after the map and before the dismissal is what
// was done while the message showed, however late the program gets round to reading it.
struct HeldEvent {
    GdkEvent* event;
    bool dropped;  // an action the operator started while a message showed
};
std::deque<HeldEvent> theHeldInput;
bool holdingInput = false;
bool aMessageShows = false;  // from the message's map to its dismissal

// Of the input made while a message showed, only what starts an action is dropped: the pointer's
// moves, comings and goings, the releases and a close request still reach GTK, so every control
// stays in step with where the pointer is and what is held down, and the close is acted on.
bool startsAnAction(const GdkEvent* event) {
    switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_KEY_PRESS:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
        return true;
    default: break;
    }
    return false;
}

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

// The pop-up list (the entry's completion, or a menu of choices) that holds the pointer now, if
// one does.
GtkWidget* openList(const GdkEvent* event) {
    GtkWidget* grab = nullptr;
    if (GdkDevice* device = gdk_event_get_device(event))
        grab = gtk_window_group_get_current_device_grab(gtk_window_get_group(GTK_WINDOW(theWindow)), device);
    if (grab == nullptr) grab = gtk_grab_get_current();
    if (grab == nullptr) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(grab);
    const bool popup = GTK_IS_WINDOW(top) && gtk_window_get_window_type(GTK_WINDOW(top)) == GTK_WINDOW_POPUP;
    return popup ? grab : nullptr;
}

bool contains(GdkWindow* window, int x, int y) {
    return x >= 0 && y >= 0 && x < gdk_window_get_width(window) && y < gdk_window_get_height(window);
}

// The window's deepest GDK window at root pixels (a control's own input window, say); nullptr off
// the window. GTK's windows inside a toplevel are its own, not the X server's, so they are
// looked up here rather than asked of the server.
GdkWindow* windowAt(double rootX, double rootY) {
    if (theWindow == nullptr || !gtk_widget_get_mapped(theWindow)) return nullptr;
    GdkWindow* window = gtk_widget_get_window(theWindow);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    x = static_cast<int>(rootX) - x;
    y = static_cast<int>(rootY) - y;
    if (!contains(window, x, y)) return nullptr;
    // Children come topmost first, as GDK itself looks for the window under the pointer.
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (GList* child = gdk_window_peek_children(window); child != nullptr; child = child->next) {
            GdkWindow* candidate = GDK_WINDOW(child->data);
            int left = 0;
            int top = 0;
            gdk_window_get_position(candidate, &left, &top);
            if (!gdk_window_is_visible(candidate) || !contains(candidate, x - left, y - top)) continue;
            window = candidate;
            x -= left;
            y -= top;
            deeper = true;
            break;
        }
    }
    return window;
}

// An open list holds the pointer, so GTK hands it a press anywhere, even on another control of
// the window, and the list only closes. The operator meant that control: once the list has
// closed, the press goes on to the control, and so does its release, which the X server gave to
// the list as well.
struct PassedOn {
    GdkWindow* to = nullptr;  // the control's window, until the release of the press passed on
    guint button = 0;
};
PassedOn thePassedOn;

void forgetPassedOn() {
    if (thePassedOn.to != nullptr) g_object_unref(thePassedOn.to);
    thePassedOn = {};
}

// The event as if it had been made over `window`.
void handOnTo(const GdkEvent* event, GdkWindow* window) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    GdkEvent* copy = gdk_event_copy(event);
    g_object_unref(copy->button.window);
    copy->button.window = GDK_WINDOW(g_object_ref(window));
    copy->button.x = copy->button.x_root - originX;
    copy->button.y = copy->button.y_root - originY;
    gtk_main_do_event(copy);
    gdk_event_free(copy);
}

// The pointer came into the control while the list held it, so GTK told only the list; a button
// takes a release for a click only when it knows the pointer is in it.
void enter(GdkWindow* window, const GdkEvent* press) {
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    GdkEvent* crossing = gdk_event_new(GDK_ENTER_NOTIFY);
    crossing->crossing.window = GDK_WINDOW(g_object_ref(window));
    crossing->crossing.send_event = TRUE;
    crossing->crossing.time = press->button.time;
    crossing->crossing.x = press->button.x_root - originX;
    crossing->crossing.y = press->button.y_root - originY;
    crossing->crossing.x_root = press->button.x_root;
    crossing->crossing.y_root = press->button.y_root;
    crossing->crossing.mode = GDK_CROSSING_UNGRAB;
    crossing->crossing.detail = GDK_NOTIFY_NONLINEAR;
    crossing->crossing.state = static_cast<GdkModifierType>(press->button.state);
    gdk_event_set_device(crossing, gdk_event_get_device(press));
    gdk_event_set_source_device(crossing, gdk_event_get_source_device(press));
    gtk_main_do_event(crossing);
    gdk_event_free(crossing);
}

// Whether root pixels lie on one of the program's pop-up windows (a list, a menu or its submenu).
bool onAPopup(double rootX, double rootY) {
    bool on = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && !on; item = item->next) {
        GtkWidget* popup = GTK_WIDGET(item->data);
        if (gtk_window_get_window_type(GTK_WINDOW(popup)) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(popup)) continue;
        GdkWindow* window = gtk_widget_get_window(popup);
        int originX = 0;
        int originY = 0;
        gdk_window_get_origin(window, &originX, &originY);
        on = contains(window, static_cast<int>(rootX) - originX, static_cast<int>(rootY) - originY);
    }
    g_list_free(windows);
    return on;
}

void pressPastTheList(GdkEvent* press) {
    // A press on a list picks from it. (Only the root position tells where a press was: GDK hands
    // it to the list with coordinates taken from the window it was made over.)
    const double rootX = press->button.x_root;
    const double rootY = press->button.y_root;
    GdkWindow* under = onAPopup(rootX, rootY) ? nullptr : windowAt(rootX, rootY);
    forgetPassedOn();
    gtk_main_do_event(press);  // the completion's list closes at a press outside it
    if (under == nullptr) return;
    // A menu would close only at the release, and not even then within half a second of opening,
    // when GTK takes the release for the end of the click that opened it.
    GtkWidget* list = openList(press);
    if (list != nullptr && GTK_IS_MENU_SHELL(list)) gtk_menu_shell_cancel(GTK_MENU_SHELL(list));
    if (openList(press) != nullptr) return;
    thePassedOn = {GDK_WINDOW(g_object_ref(under)), press->button.button};
    enter(under, press);
    handOnTo(press, under);
}

// The release of a press passed on goes where the press went, unless the X server sent it there
// itself (the list had let go of the pointer by then).
void releasePastTheList(GdkEvent* release) {
    if (isForTheWindow(release) || gdk_window_is_destroyed(thePassedOn.to)) gtk_main_do_event(release);
    else handOnTo(release, thePassedOn.to);
    forgetPassedOn();
}

// GTK drops a close request for a window while another window holds its grab: the entry's list,
// open, ignored the close box, a taskbar's close and Alt+F4 alike.
bool closeDroppedByGtk(const GdkEvent* event) {
    GtkWidget* grab = gtk_grab_get_current();
    return event->type == GDK_DELETE && isForTheWindow(event) && grab != nullptr &&
           gtk_widget_get_toplevel(grab) != theWindow;
}

void dispatch(GdkEvent* event) {
    if (closeDroppedByGtk(event)) {
        post(gui::EventKind::CloseRequest, 0);
        return;
    }
    if (event->type == GDK_BUTTON_PRESS && theWindow != nullptr && openList(event) != nullptr) {
        pressPastTheList(event);
        return;
    }
    if (event->type == GDK_BUTTON_RELEASE && thePassedOn.to != nullptr && event->button.button == thePassedOn.button) {
        releasePastTheList(event);
        return;
    }
    gtk_main_do_event(event);
}

void onGdkEvent(GdkEvent* event, gpointer) {
    if (holdingInput && isOperatorInput(event) && isForTheWindow(event)) {
        theHeldInput.push_back({gdk_event_copy(event), aMessageShows && startsAnAction(event)});
        return;
    }
    dispatch(event);
}

gboolean onMessageMapped(GtkWidget*, GdkEvent*, gpointer) {
    aMessageShows = true;
    return GDK_EVENT_PROPAGATE;
}

void dropHeldInput() {
    for (const HeldEvent& held : theHeldInput) gdk_event_free(held.event);
    theHeldInput.clear();
}

}  // namespace

void post(gui::EventKind kind, int control) { theQueue.push_back({kind, control}); }

void hookInput() { gdk_event_handler_set(onGdkEvent, nullptr, nullptr); }

void messageStarts(GtkWidget* dialog) { g_signal_connect(dialog, "map-event", G_CALLBACK(onMessageMapped), nullptr); }

void messageDismissed() { aMessageShows = false; }

void forgetInput() {
    dropHeldInput();
    forgetPassedOn();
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
            gtk_main_iteration();
            continue;
        }
        const HeldEvent held = theHeldInput.front();
        theHeldInput.pop_front();
        if (!held.dropped) dispatch(held.event);
        gdk_event_free(held.event);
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
