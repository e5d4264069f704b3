// Where the GTK backend's window appears: centred on the screen, frame and all, before it is
// first shown.
#include "platform/gui/gui_gtk_parts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace gui_gtk {

namespace {

// Waits at most this long for the window manager to say how large its frame will be.
constexpr guint FrameExtentsWaitMs = 500;

struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

bool readFrameExtents(Display* display, Window window, FrameExtents& extents) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    const int status = XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                          &remaining, &data);
    const bool found = status == Success && type == XA_CARDINAL && format == 32 && count == 4;
    if (found) {
        const long* values = reinterpret_cast<const long*>(data);  // format 32 comes as long
        extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                   static_cast<int>(values[3])};
    }
    if (data != nullptr) XFree(data);
    return found;
}

gboolean onFrameExtentsTimeout(gpointer expired) {
    *static_cast<bool*>(expired) = true;
    return G_SOURCE_REMOVE;
}

// The frame is the window manager's, and it draws it only once the window is mapped; asking
// first (_NET_REQUEST_FRAME_EXTENTS) lets the window appear centred instead of jumping there.
// Without a window manager that answers, there is no frame to allow for.
FrameExtents predictFrameExtents(GdkWindow* gdkWindow) {
    FrameExtents extents;
    if (!GDK_IS_X11_WINDOW(gdkWindow)) return extents;
    GdkScreen* screen = gdk_window_get_screen(gdkWindow);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return extents;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    const Window window = GDK_WINDOW_XID(gdkWindow);

    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);

    // The answer is a property change on the window, which wakes the main loop.
    bool expired = false;
    const guint timer = g_timeout_add(FrameExtentsWaitMs, onFrameExtentsTimeout, &expired);
    while (!readFrameExtents(display, window, extents) && !expired) gtk_main_iteration();
    if (!expired) g_source_remove(timer);
    return extents;
}

}  // namespace

// On each axis the frame's position is half the difference between screen and frame, after a
// frame larger than the screen has been cut to it.
void centreOnScreen(GtkWindow* window, int clientWidth, int clientHeight) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);
    const FrameExtents frame = predictFrameExtents(gtk_widget_get_window(GTK_WIDGET(window)));
    const int frameWidth = std::min(clientWidth + frame.left + frame.right, screen.width);
    const int frameHeight = std::min(clientHeight + frame.top + frame.bottom, screen.height);
    // With the default north-west gravity the position given is that of the frame's corner.
    gtk_window_move(window, screen.x + (screen.width - frameWidth) / 2, screen.y + (screen.height - frameHeight) / 2);
}

}  // namespace gui_gtk
