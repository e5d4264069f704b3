// The port entry's list in a window just opened, at the operator's first touch of the entry: the
// first typed letter, the first Down, F4 or right click already shows the choices.
#include "tests/gtk/gtk_access.h"
#include "tests/gtk/window_driver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

namespace {

constexpr const char* OfferedLine = "COM6 (16550A)";

std::vector<gui::Choice> oneChoice() { return {{"COM6", OfferedLine}}; }

void collectShown(GtkWidget* widget, std::vector<std::string>& lines);

// A menu's item labels, and those of its submenus (the context menu holds the list in one).
void collectMenu(GtkWidget* menu, std::vector<std::string>& lines) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        if (!GTK_IS_MENU_ITEM(item->data)) continue;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
        if (label != nullptr) lines.emplace_back(label);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data))) collectMenu(submenu, lines);
    }
    g_list_free(items);
}

// The lines a tree view shows (the completion's list), its second column being the choice's line.
void collectTree(GtkTreeView* view, std::vector<std::string>& lines) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter row;
    for (bool more = model != nullptr && gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* label = nullptr;
        gtk_tree_model_get(model, &row, 1, &label, -1);
        if (label != nullptr) lines.emplace_back(label);
        g_free(label);
    }
}

void collectShown(GtkWidget* widget, std::vector<std::string>& lines) {
    if (GTK_IS_MENU(widget)) return collectMenu(widget, lines);
    if (GTK_IS_TREE_VIEW(widget)) return collectTree(GTK_TREE_VIEW(widget), lines);
    if (!GTK_IS_CONTAINER(widget)) return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) collectShown(GTK_WIDGET(child->data), lines);
    g_list_free(children);
}

// Every line in a list or menu on screen now: the mapped pop-up windows (menus and the
// completion's list live in those), apart from the operator window itself.
std::vector<std::string> linesOnScreen(GtkWidget* operatorWindow) {
    std::vector<std::string> lines;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (w->data != operatorWindow && gtk_widget_get_mapped(GTK_WIDGET(w->data))) collectShown(GTK_WIDGET(w->data), lines);
    g_list_free(windows);
    return lines;
}

bool shows(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& shown : lines)
        if (shown == line) return true;
    return false;
}

void rightClick(GtkWidget* control) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const GdkPoint corner = rootPosition(control);
    XTestFakeMotionEvent(display, -1, corner.x + gtk_widget_get_allocated_width(control) / 2,
                         corner.y + gtk_widget_get_allocated_height(control) / 2, CurrentTime);
    XTestFakeButtonEvent(display, 3, True, CurrentTime);
    XTestFakeButtonEvent(display, 3, False, CurrentTime);
    XFlush(display);
}

bool pointerHeld() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkModifierType state{};
    gdk_window_get_device_position(gdk_get_default_root_window(), gdk_seat_get_pointer(seat), nullptr, nullptr, &state);
    return (state & GDK_BUTTON1_MASK) != 0;
}

struct FirstTouch {
    const char* name;
    bool clickFirst;  // a left click into the entry first (its text selected, so typing replaces it)
    unsigned key;     // then this key, or 0
};

const FirstTouch FirstTouches[] = {
    {"a letter typed", true, XK_c},
    {"Down", true, XK_Down},
    {"F4", true, XK_F4},
    {"a right click", false, 0},
};

using FreshOffer = OperatorWindowTest;

TEST_F(FreshOffer, TheFirstTouchOfTheEntryShowsTheChoices) {
    for (const FirstTouch& touch : FirstTouches) {
        SCOPED_TRACE(touch.name);
        closeWindow();
        openWindow();
        // An open list takes the pointer: the markers settle() sends would go to it.
        watchForMarkers(nullptr);
        GtkWidget* entry = control(PortEntry);
        gui::offerChoices(window, PortEntry, oneChoice, {"Schnittstellen", "Keine Schnittstellen gefunden"});
        if (touch.clickFirst) {
            clickControl(entry);
            // The window manager passes the click on in its own time; the keys must come after it.
            ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(entry) && !pointerHeld(); }));
            gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
        } else {
            rightClick(entry);
        }
        if (touch.key != 0) pressKey(touch.key);
        EXPECT_TRUE(runUntil([&] { return shows(linesOnScreen(toplevel), OfferedLine); }))
            << "no list showing \"" << OfferedLine << "\"";
        pressKey(XK_Escape);
        if (!touch.clickFirst) pressKey(XK_Escape);
    }
}

std::vector<gui::Choice> twoChoices() { return {{"COM6", "COM6 (16550A)"}, {"COM60", "COM60 (16550A)"}}; }

// The list under the entry lies over "Verbinden": it shows while it offers more than what is
// typed, and goes once it offers only that, blanks around the name or not.
TEST_F(FreshOffer, TheListGoesOnceItOffersOnlyWhatIsTyped) {
    watchForMarkers(nullptr);  // an open list takes the pointer, and the markers with it
    GtkWidget* entry = control(PortEntry);
    gui::offerChoices(window, PortEntry, twoChoices, {"Schnittstellen", "Keine Schnittstellen gefunden"});
    clickControl(entry);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(entry) && !pointerHeld(); }));
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    const unsigned typed[] = {XK_c, XK_o, XK_m, XK_6};
    for (unsigned key : typed) pressKey(key);
    ASSERT_TRUE(runUntil([&] { return shows(linesOnScreen(toplevel), "COM60 (16550A)"); })) << "COM60 was not offered";
    EXPECT_FALSE(shows(linesOnScreen(toplevel), "COM6 (16550A)")) << "the name typed in full was offered";

    pressKey(XK_space);
    EXPECT_TRUE(runUntil([&] { return !shows(linesOnScreen(toplevel), "COM60 (16550A)"); }));
    EXPECT_EQ(linesOnScreen(toplevel), std::vector<std::string>{}) << "a list stayed over the toggle";
}

}  // namespace
