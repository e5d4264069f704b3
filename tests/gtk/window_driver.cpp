#include "tests/gtk/window_driver.h"

#include "tests/gtk/gtk_access.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>

namespace {

// Only a guard against a hang when the X server or window manager never answers; no test
// depends on how fast anything happens.
constexpr guint GuardSeconds = 20;

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

Window xWindowOf(GtkWidget* toplevel) { return GDK_WINDOW_XID(gtk_widget_get_window(toplevel)); }

// The pointer to a point in GDK's root coordinates: with an integer GDK_SCALE, GDK counts in
// units of that many X pixels.
void movePointerTo(Display* display, int rootX, int rootY) {
    const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    XTestFakeMotionEvent(display, -1, rootX * scale, rootY * scale, CurrentTime);
}

gboolean onGuardExpired(gpointer expired) {
    *static_cast<bool*>(expired) = true;
    return G_SOURCE_REMOVE;
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer mapped) {
    *static_cast<bool*>(mapped) = true;
    return GDK_EVENT_PROPAGATE;
}

gboolean onEvent(GtkWidget*, GdkEvent* event, gpointer closeDelivered) {
    if (event->type == GDK_DELETE) *static_cast<bool*>(closeDelivered) = true;
    return GDK_EVENT_PROPAGATE;
}

}  // namespace

bool runUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(GuardSeconds, onGuardExpired, &expired);
    while (!done() && !expired) gtk_main_iteration();
    if (!expired) g_source_remove(guard);
    return done();
}

namespace {

// The marker: a turn of the scroll wheel over the window's top-left corner, where no control
// is. A pointer move would not do: GTK holds the last move back until it draws its next frame.
GtkWidget* markerWindow = nullptr;
int markersSent = 0;
int markersSeen = 0;

// Sees every event before GTK does, wherever GTK then sends it (a modal dialog's grab included).
void watchEvents(GdkEvent* event, gpointer) {
    if (event->type == GDK_SCROLL && event->scroll.direction == GDK_SCROLL_UP) ++markersSeen;
    gtk_main_do_event(event);
}

}  // namespace

void watchForMarkers(GtkWidget* toplevel) {
    markerWindow = toplevel;
    if (toplevel == nullptr) return;
    GdkWindow* window = gtk_widget_get_window(toplevel);
    gdk_window_set_events(window, static_cast<GdkEventMask>(gdk_window_get_events(window) | GDK_SCROLL_MASK));
    gdk_event_handler_set(watchEvents, nullptr, nullptr);
}

// Everything the last action caused has been handled once an input event queued behind it has.
// XSync alone is not enough: the window manager takes each click first (to focus and raise the
// window) and lets it through later; pointer input sent after the click waits behind it.
void settle() {
    if (markerWindow == nullptr) {
        gdk_display_sync(gdk_display_get_default());
        while (gtk_events_pending()) gtk_main_iteration();
        return;
    }
    const GdkPoint corner = rootPosition(markerWindow);
    Display* display = xDisplay();
    constexpr unsigned WheelUp = 4;
    movePointerTo(display, corner.x + 2, corner.y + 2);
    XTestFakeButtonEvent(display, WheelUp, True, CurrentTime);
    XTestFakeButtonEvent(display, WheelUp, False, CurrentTime);
    XFlush(display);
    const int awaited = ++markersSent;
    EXPECT_TRUE(runUntil([awaited] { return markersSeen >= awaited; })) << "the marker never came back";
    markersSeen = markersSent;
    while (gtk_events_pending()) gtk_main_iteration();
}

// The backend's queue is read only through waitEvent, which blocks; a delete event handed to GTK
// directly goes in behind everything already queued and marks where to stop.
std::vector<gui::Event> eventsSoFar(GtkWidget* toplevel) {
    settle();
    GdkEvent* marker = gdk_event_new(GDK_DELETE);
    marker->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
    marker->any.send_event = TRUE;
    gtk_main_do_event(marker);
    gdk_event_free(marker);

    std::vector<gui::Event> events;
    for (gui::Event event = gui::waitEvent(); event.kind != gui::EventKind::CloseRequest; event = gui::waitEvent())
        events.push_back(event);
    return events;
}

void clickAt(int rootX, int rootY) {
    Display* display = xDisplay();
    movePointerTo(display, rootX, rootY);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    settle();
}

void clickControl(GtkWidget* control) {
    const GdkPoint corner = rootPosition(control);
    clickAt(corner.x + gtk_widget_get_allocated_width(control) / 2,
            corner.y + gtk_widget_get_allocated_height(control) / 2);
}

void pressKey(unsigned keysym, bool shift) {
    Display* display = xDisplay();
    const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, keysym);
    if (shift) XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
    settle();
}

// What a pager or the close box does: _NET_CLOSE_WINDOW to the window manager, which answers
// with WM_DELETE_WINDOW to the program.
void requestClose(GtkWidget* toplevel) {
    Display* display = xDisplay();
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = xWindowOf(toplevel);
    request.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = CurrentTime;
    request.xclient.data.l[1] = 2;  // source: a pager, i.e. on the user's behalf
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &request);
    XFlush(display);
}

GdkPoint rootPosition(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    return {originX + x, originY + y};
}

namespace {

// Format-32 properties come back from Xlib as an array of long.
std::vector<long> longProperty(GtkWidget* toplevel, const char* name, Atom wantedType) {
    Display* display = xDisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, xWindowOf(toplevel), XInternAtom(display, name, False), 0, 1L << 20, False,
                           wantedType, &type, &format, &count, &remaining, &data) == Success &&
        type == wantedType && format == 32) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace

std::vector<long> cardinalProperty(GtkWidget* toplevel, const char* name) {
    return longProperty(toplevel, name, XA_CARDINAL);
}

std::vector<std::string> atomNames(GtkWidget* toplevel, const char* name) {
    std::vector<std::string> names;
    for (long atom : longProperty(toplevel, name, XA_ATOM)) {
        char* atomName = XGetAtomName(xDisplay(), static_cast<Atom>(atom));
        if (atomName == nullptr) continue;
        names.emplace_back(atomName);
        XFree(atomName);
    }
    return names;
}

void OperatorWindowTest::SetUpTestSuite() { ASSERT_TRUE(gui::initialize()) << "no X display (run under with-xvfb.sh)"; }

void OperatorWindowTest::SetUp() { openWindow(); }

void OperatorWindowTest::openWindow() {
    window = buildWindow();
    ASSERT_NE(window, gui::NoWindow);
    toplevel = gui_gtk_access::gtkWindowWidget(window);
    ASSERT_NE(toplevel, nullptr);
    // Nothing has run the main loop since the window was shown, so its map is still to come.
    bool mapped = false;
    g_signal_connect(toplevel, "map-event", G_CALLBACK(onMapped), &mapped);
    g_signal_connect(toplevel, "event", G_CALLBACK(onEvent), &closeDelivered);
    ASSERT_TRUE(runUntil([&] { return mapped && gtk_window_is_active(GTK_WINDOW(toplevel)); }))
        << "the window was not mapped and given the focus (is a window manager running?)";
    g_signal_handlers_disconnect_matched(toplevel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &mapped);
    watchForMarkers(toplevel);
    settle();
}

void OperatorWindowTest::closeWindow() {
    watchForMarkers(nullptr);
    if (window != gui::NoWindow) gui::destroyWindow(window);
    window = gui::NoWindow;
    toplevel = nullptr;
}

void OperatorWindowTest::TearDown() { closeWindow(); }

GtkWidget* OperatorWindowTest::control(int id) const { return gui_gtk_access::gtkControlWidget(window, id); }

const gui::ControlRow& OperatorWindowTest::row(int id) {
    for (const gui::ControlRow& candidate : ControlTable)
        if (candidate.id == id) return candidate;
    ADD_FAILURE() << "no control " << id << " in the table";
    return ControlTable.front();
}

namespace gui {

bool operator==(const Event& a, const Event& b) { return a.kind == b.kind && a.control == b.control; }

void PrintTo(const Event& event, std::ostream* out) {
    switch (event.kind) {
    case EventKind::CloseRequest: *out << "CloseRequest"; break;
    case EventKind::Activation: *out << "Activation(" << event.control << ")"; break;
    case EventKind::Other: *out << "Other"; break;
    }
}

}  // namespace gui

double runTextScale() {
    const char* scale = std::getenv("GDK_DPI_SCALE");
    return scale != nullptr && *scale != '\0' ? std::strtod(scale, nullptr) : 1.0;
}

int atRunScale(int pixels) { return static_cast<int>(std::lround(pixels * runTextScale())); }
