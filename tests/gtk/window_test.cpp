// The operator window itself, as the window manager and the screen see it.
#include "tests/gtk/gtk_access.h"
#include "tests/gtk/window_driver.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using WindowFrame = OperatorWindowTest;

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(WindowFrame, HasItsTitleAndExactClientSize) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "Klemmbit");
    GdkWindow* client = gtk_widget_get_window(toplevel);
    EXPECT_EQ(gdk_window_get_width(client), atRunScale(WindowLayout::ClientWidth));
    EXPECT_EQ(gdk_window_get_height(client), atRunScale(WindowLayout::ClientHeight));
}

// The window manager's own reading of the window: it may be moved, minimised and closed, but
// neither sized nor maximised.
TEST_F(WindowFrame, CanBeClosedAndMinimisedButNotSizedOrMaximised) {
    const std::vector<std::string> actions = atomNames(toplevel, "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_FALSE(actions.empty()) << "the window manager published no allowed actions";
    for (const char* allowed : {"_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MOVE"})
        EXPECT_TRUE(contains(actions, allowed)) << allowed;
    for (const char* denied : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_FALSE(contains(actions, denied)) << denied;
}

gboolean onBlockerMapped(GtkWidget*, GdkEvent*, gpointer mapped) {
    *static_cast<bool*>(mapped) = true;
    return GDK_EVENT_PROPAGATE;
}

// On each axis the frame starts half the difference between screen and frame into the screen; a
// frame larger than the screen counts as the screen's size (ctest runs this on a small screen too).
// Another window already sits in the middle, so a window manager placing windows in free space
// would put this one elsewhere: the position has to be the program's own.
TEST_F(WindowFrame, FrameIsCentredOnTheScreen) {
    closeWindow();
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    ASSERT_NE(monitor, nullptr);
    GdkRectangle screen;
    gdk_monitor_get_geometry(monitor, &screen);

    GtkWidget* blocker = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const int blockerSize = std::min({300, screen.width, screen.height}) / 2;
    gtk_window_set_default_size(GTK_WINDOW(blocker), blockerSize, blockerSize);
    gtk_window_move(GTK_WINDOW(blocker), screen.x + (screen.width - blockerSize) / 2,
                    screen.y + (screen.height - blockerSize) / 2);
    bool blockerMapped = false;
    g_signal_connect(blocker, "map-event", G_CALLBACK(onBlockerMapped), &blockerMapped);
    gtk_widget_show(blocker);
    ASSERT_TRUE(runUntil([&] { return blockerMapped; }));

    openWindow();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(toplevel), &frame);
    gtk_widget_destroy(blocker);

    EXPECT_GT(frame.height, WindowLayout::ClientHeight) << "no title bar: is a window manager running?";
    EXPECT_EQ(frame.x, screen.x + (screen.width - std::min(frame.width, screen.width)) / 2);
    EXPECT_EQ(frame.y, screen.y + (screen.height - std::min(frame.height, screen.height)) / 2);
}

// The icon is the diode: transparent corners, the red triangle in the middle; and it reaches
// the window manager, which is where a taskbar reads it.
TEST_F(WindowFrame, CarriesTheDiodeIcon) {
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(toplevel));
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(icon), 16);
    ASSERT_EQ(gdk_pixbuf_get_height(icon), 16);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(icon));
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    auto pixel = [&](int x, int y) { return pixels + y * stride + x * 4; };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "corner not transparent";
    const guchar* red = pixel(6, 7);
    EXPECT_EQ(red[0], 0xFF);
    EXPECT_EQ(red[1], 0x00);
    EXPECT_EQ(red[2], 0x00);
    EXPECT_EQ(red[3], 0xFF);

    const std::vector<long> published = cardinalProperty(toplevel, "_NET_WM_ICON");
    ASSERT_GE(published.size(), 2u + 16u * 16u);
    EXPECT_EQ(published[0], 16);
    EXPECT_EQ(published[1], 16);
}

using WindowLifetime = OperatorWindowTest;

TEST_F(WindowLifetime, DestroyingTheWindowTakesItsControlsAlong) {
    GtkWidget* box = control(BitBox1);
    g_object_add_weak_pointer(G_OBJECT(toplevel), reinterpret_cast<gpointer*>(&toplevel));
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
    gui::setTicked(window, BitBox1, true);

    gui::destroyWindow(window);
    EXPECT_EQ(toplevel, nullptr);
    EXPECT_EQ(box, nullptr);
    EXPECT_FALSE(gui::isTicked(window, BitBox1));
    EXPECT_EQ(gui::getText(window, PortEntry), "");
    EXPECT_FALSE(gui::createControl(window, row(BitBox1))) << "a control on a window that is gone";
    window = gui::NoWindow;
}

// Run by ctest without DISPLAY: the program then says there is no display instead of failing later.
TEST(NoDisplay, InitializeReportsIt) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "meant to run without an X display";
    EXPECT_FALSE(gui::initialize());
}

}  // namespace
