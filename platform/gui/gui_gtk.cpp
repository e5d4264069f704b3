// GTK 3 backend of platform/gui/gui.h: one GtkWindow with a GtkFixed, so every control sits at the
// exact client pixels the operator window asks for; user actions become gui::Events in a queue.
#include "platform/gui/gui.h"

#include "platform/gui/gui_gtk_parts.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <glib-unix.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace gui_gtk {

GtkWidget* theWindow = nullptr;
std::vector<Control> theControls;

Control* findControl(gui::WindowId window, int id) {
    if (window != TheWindowId || theWindow == nullptr) return nullptr;
    for (Control& control : theControls)
        if (control.id == id) return &control;
    return nullptr;
}

void processPendingEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace gui_gtk

namespace {

using namespace gui_gtk;

#include "resources/klemmbit-icon.xpm"

// The layout is in fixed pixels, so the font is too: the theme's font family at a size whose
// captions fit the small controls, and just enough padding around them. Scoped to the operator
// window by its style class, so the message box keeps the theme's own look.
constexpr const char* WindowStyleClass = "klemmbit";
constexpr const char* CompactStyle = R"css(
window.klemmbit { font-size: 10px; }
window.klemmbit button { padding: 1px 3px; min-height: 0; min-width: 0; }
window.klemmbit checkbutton { padding: 0; }
window.klemmbit checkbutton check { margin: 0 4px 0 0; min-width: 12px; min-height: 12px; }
window.klemmbit checkbutton label { margin: 0; }
window.klemmbit entry { padding: 0 3px; min-height: 0; min-width: 0; }
)css";

GtkWidget* theFixed = nullptr;
GtkWidget* theMessage = nullptr;  // the message dialog while one shows
GtkCssProvider* theStyle = nullptr;
double theTextScale = 1.0;  // what the layout is scaled by
GtkCssProvider* theScaledStyle = nullptr;  // the font and tick mark at that scale, above CompactStyle

// The desktop's text scale as GTK applies it to fonts: the screen's resolution over 96 DPI, which
// GDK_DPI_SCALE, Xft/DPI and GNOME's text-scaling factor all set. An integer GDK_SCALE leaves it
// alone; GTK doubles everything itself then.
double textScale() {
    GdkScreen* screen = gdk_screen_get_default();
    // The screen learns its resolution from its GtkSettings, which GTK makes on first use only.
    gtk_settings_get_for_screen(screen);
    const double resolution = gdk_screen_get_resolution(screen);
    return resolution > 0 ? resolution / 96.0 : 1.0;
}

// At another text scale the font and the tick mark grow with the layout. Whole pixels, rounded
// down: text hinted at a fractional size comes out wider than its share of the scaled control.
void applyTextScale() {
    if (theTextScale == 1.0) {
        if (theScaledStyle != nullptr) gtk_css_provider_load_from_data(theScaledStyle, "", -1, nullptr);
        return;
    }
    if (theScaledStyle == nullptr) {
        theScaledStyle = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(theScaledStyle),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    }
    const int font = static_cast<int>(std::floor(10 * theTextScale));
    const int tick = static_cast<int>(std::floor(12 * theTextScale));
    char* css = g_strdup_printf("window.klemmbit { font-size: %dpx; }\n"
                                "window.klemmbit checkbutton check { min-width: %dpx; min-height: %dpx; }\n",
                                font, tick, tick);
    gtk_css_provider_load_from_data(theScaledStyle, css, -1, nullptr);
    g_free(css);
}

// Pixels of the layout at the text scale. The edges are scaled, not the sizes, so controls that
// meet at the default scale meet at every scale.
int scaled(int pixels) { return static_cast<int>(std::lround(pixels * theTextScale)); }

// Logging out, `kill` and Ctrl+C in the starting terminal ask the program to close like the close
// box does, so the port is let go in order; a message that shows is dismissed for it.
gboolean onStopSignal(gpointer) {
    post(gui::EventKind::CloseRequest, 0);
    if (theMessage != nullptr) gtk_dialog_response(GTK_DIALOG(theMessage), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_CONTINUE;
}

void onUserToggled(GtkToggleButton*, gpointer id) { post(gui::EventKind::Activation, GPOINTER_TO_INT(id)); }
void onUserClicked(GtkButton*, gpointer id) { post(gui::EventKind::Activation, GPOINTER_TO_INT(id)); }
void onEntryChanged(GtkEditable*, gpointer) { post(gui::EventKind::Other, 0); }

gboolean onEntryFocus(GtkWidget*, GdkEvent*, gpointer) {
    post(gui::EventKind::Other, 0);
    return GDK_EVENT_PROPAGATE;  // the entry still has to draw its cursor and focus
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
    post(gui::EventKind::CloseRequest, 0);
    return GDK_EVENT_STOP;  // the event loop decides; the window is torn down only at exit
}

// Another program destroyed the window (xdotool windowclose, say): with no window left to work
// in, that is a close request. The widget stays until the event loop tears it down at exit, as
// it would after the close box.
gboolean onDestroyedFromOutside(GtkWidget*, GdkEvent*, gpointer) {
    post(gui::EventKind::CloseRequest, 0);
    return GDK_EVENT_STOP;
}

// The X connection is gone: the server ended, or xkill cut the program off. Nothing more can be
// shown or asked, so the program ends here, but through exit(), which puts the ports back as at
// any other end; GDK's own handler would leave them as they are (it calls _exit).
int onDisplayLost(Display*) { std::exit(gui::DisplayLostExit); }

// GTK's own Tab order in a GtkFixed follows screen position, which would interleave the check
// boxes and the buttons; the window's order is creation order, wrapping at both ends.
void moveFocus(bool backwards) {
    std::vector<GtkWidget*> stops;
    for (const Control& control : theControls)
        if (gtk_widget_get_can_focus(control.widget) && gtk_widget_is_sensitive(control.widget) &&
            gtk_widget_get_visible(control.widget))
            stops.push_back(control.widget);
    if (stops.empty()) return;

    const std::size_t count = stops.size();
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(theWindow));
    std::size_t next = backwards ? count - 1 : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (focus != nullptr && (focus == stops[i] || gtk_widget_is_ancestor(focus, stops[i]))) {
            next = backwards ? (i + count - 1) % count : (i + 1) % count;
            break;
        }
    }
    gtk_widget_grab_focus(stops[next]);
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* key, gpointer) {
    const bool tab = key->keyval == GDK_KEY_Tab || key->keyval == GDK_KEY_KP_Tab || key->keyval == GDK_KEY_ISO_Left_Tab;
    if (!tab || (key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) return GDK_EVENT_PROPAGATE;
    // Shift+Tab arrives as ISO_Left_Tab on most keymaps, as Tab with the shift bit on others.
    moveFocus(key->keyval == GDK_KEY_ISO_Left_Tab || (key->state & GDK_SHIFT_MASK) != 0);
    return GDK_EVENT_STOP;
}

// A message's lines wrap at about this many characters.
constexpr int MessageWidthChars = 60;

void setIcon(GtkWindow* window) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_xpm_data(klemmbit_icon_xpm);
    if (icon == nullptr) return;  // a window without its icon still works
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

float xalignOf(gui::TextAlign align) { return align == gui::TextAlign::Center ? 0.5f : 0.0f; }

// A button's caption is a GtkLabel child; GTK replaces it when the caption changes.
void alignCaption(const Control& control) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(control.widget));
    if (child != nullptr && GTK_IS_LABEL(child)) gtk_label_set_xalign(GTK_LABEL(child), xalignOf(control.align));
}

GtkWidget* makeWidget(const gui::ControlRow& row, const std::string& text, gulong& userHandler) {
    gpointer id = GINT_TO_POINTER(row.id);
    GtkWidget* widget = nullptr;
    switch (row.kind) {
    case gui::ControlKind::CheckBox:
        widget = gtk_check_button_new_with_label(text.c_str());
        userHandler = g_signal_connect(widget, "toggled", G_CALLBACK(onUserToggled), id);
        break;
    case gui::ControlKind::ToggleButton:
        widget = gtk_toggle_button_new_with_label(text.c_str());
        userHandler = g_signal_connect(widget, "toggled", G_CALLBACK(onUserToggled), id);
        break;
    case gui::ControlKind::PushButton:
        widget = gtk_button_new_with_label(text.c_str());
        userHandler = g_signal_connect(widget, "clicked", G_CALLBACK(onUserClicked), id);
        break;
    case gui::ControlKind::Label:
        widget = gtk_label_new(text.c_str());
        gtk_label_set_xalign(GTK_LABEL(widget), xalignOf(row.align));
        gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);  // text starts at the control's top edge
        gtk_widget_set_can_focus(widget, FALSE);
        break;
    case gui::ControlKind::TextEntry:
        widget = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
        gtk_entry_set_alignment(GTK_ENTRY(widget), xalignOf(row.align));
        // The entry's natural width is its width in characters; one keeps it below the field.
        gtk_entry_set_width_chars(GTK_ENTRY(widget), 1);
        userHandler = g_signal_connect(widget, "changed", G_CALLBACK(onEntryChanged), nullptr);
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(onEntryFocus), nullptr);
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(onEntryFocus), nullptr);
        break;
    }
    return widget;
}

// The message's labels wrap anywhere, even inside a long name, so the dialog stays narrower than
// the screen whatever was typed.
void wrapMessageLabels(GtkWidget* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (!GTK_IS_LABEL(child->data)) continue;
        GtkLabel* label = GTK_LABEL(child->data);
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(label, MessageWidthChars);
    }
    g_list_free(children);
}

}  // namespace

namespace gui {

using namespace gui_gtk;

bool initialize() {
    // Names the program for the desktop (WM_CLASS), since no argv reaches GTK. Once only: GLib
    // warns about a second application name.
    if (g_get_prgname() == nullptr) {
        g_set_prgname("klemmbit");
        g_set_application_name("Klemmbit");
    }
    // The window places itself in the middle of the screen, which only X11 lets a program do; on a
    // Wayland desktop that means going through XWayland when it is there.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        hookInput();
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, onStopSignal, nullptr);
        // A write to a connection the X server has closed then fails, and reaches onDisplayLost,
        // rather than killing the program on the spot.
        std::signal(SIGPIPE, SIG_IGN);
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(onDisplayLost);
    }
    if (theStyle == nullptr) {
        theStyle = gtk_css_provider_new();
        gtk_css_provider_load_from_data(theStyle, CompactStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(theStyle),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    return true;
}

WindowId createWindow(const WindowLook& look) {
    if (theWindow != nullptr) return NoWindow;  // the facility has one window
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return NoWindow;
    const std::string title(look.title);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), WindowStyleClass);
    setIcon(GTK_WINDOW(window));

    theTextScale = textScale();
    applyTextScale();
    const int clientWidth = scaled(look.clientWidth);
    const int clientHeight = scaled(look.clientHeight);
    theFixed = gtk_fixed_new();
    gtk_widget_set_size_request(theFixed, clientWidth, clientHeight);
    gtk_container_add(GTK_CONTAINER(window), theFixed);
    gtk_widget_show(theFixed);

    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), nullptr);
    g_signal_connect(window, "destroy-event", G_CALLBACK(onDestroyedFromOutside), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);

    // Tell the window manager: title bar, window menu, minimise and close, nothing to size it by.
    gtk_widget_realize(window);
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE |
                                                                       GDK_DECOR_MENU | GDK_DECOR_MINIMIZE));
    gdk_window_set_functions(gdkWindow,
                             static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
    centreOnScreen(GTK_WINDOW(window), clientWidth, clientHeight);

    theWindow = window;
    gtk_widget_show(window);
    return TheWindowId;
}

bool createControl(WindowId window, const ControlRow& row) {
    if (window != TheWindowId || theWindow == nullptr || findControl(window, row.id) != nullptr) return false;
    const std::string text(row.text);
    gulong userHandler = 0;
    GtkWidget* widget = makeWidget(row, text, userHandler);
    if (widget == nullptr) return false;
    const Control control{row.id, row.align, widget, userHandler};
    if (row.kind != ControlKind::Label && row.kind != ControlKind::TextEntry) alignCaption(control);
    const int left = scaled(row.x);
    const int top = scaled(row.y);
    gtk_widget_set_size_request(widget, scaled(row.x + row.width) - left, scaled(row.y + row.height) - top);
    gtk_fixed_put(GTK_FIXED(theFixed), widget, left, top);
    gtk_widget_show(widget);
    theControls.push_back(control);
    return true;
}

bool isTicked(WindowId window, int control) {
    const Control* found = findControl(window, control);
    if (found == nullptr || !GTK_IS_TOGGLE_BUTTON(found->widget)) return false;
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(found->widget)) != FALSE;
}

void setTicked(WindowId window, int control, bool ticked) {
    const Control* found = findControl(window, control);
    if (found == nullptr || !GTK_IS_TOGGLE_BUTTON(found->widget)) return;
    g_signal_handler_block(found->widget, found->userHandler);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(found->widget), ticked ? TRUE : FALSE);
    g_signal_handler_unblock(found->widget, found->userHandler);
}

std::string getText(WindowId window, int control) {
    const Control* found = findControl(window, control);
    if (found == nullptr) return {};
    const char* text = nullptr;
    if (GTK_IS_ENTRY(found->widget)) text = gtk_entry_get_text(GTK_ENTRY(found->widget));
    else if (GTK_IS_LABEL(found->widget)) text = gtk_label_get_text(GTK_LABEL(found->widget));
    else if (GTK_IS_BUTTON(found->widget)) text = gtk_button_get_label(GTK_BUTTON(found->widget));
    return text != nullptr ? std::string(text) : std::string();
}

void setText(WindowId window, int control, std::string_view text) {
    const Control* found = findControl(window, control);
    if (found == nullptr) return;
    const std::string value(text);
    if (GTK_IS_ENTRY(found->widget)) {
        g_signal_handler_block(found->widget, found->userHandler);
        gtk_entry_set_text(GTK_ENTRY(found->widget), value.c_str());
        g_signal_handler_unblock(found->widget, found->userHandler);
    } else if (GTK_IS_LABEL(found->widget)) {
        gtk_label_set_text(GTK_LABEL(found->widget), value.c_str());
    } else if (GTK_IS_BUTTON(found->widget)) {
        gtk_button_set_label(GTK_BUTTON(found->widget), value.c_str());
        alignCaption(*found);
    }
}

void showMessage(WindowId owner, std::string_view title, std::string_view text, std::string_view detail) {
    GtkWindow* parent = owner == TheWindowId && theWindow != nullptr ? GTK_WINDOW(theWindow) : nullptr;
    const std::string titleText(title);
    const std::string message(text);
    const std::string secondary(detail);
    // "%s": the text may hold a typed port name, which must not be read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", message.c_str());
    if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), titleText.c_str());
    wrapMessageLabels(dialog);
    theMessage = dialog;
    messageStarts(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    messageDismissed();
    theMessage = nullptr;
    gtk_widget_destroy(dialog);
}

void labelControl(WindowId window, int control, int label) {
    const Control* named = findControl(window, control);
    const Control* naming = findControl(window, label);
    if (named == nullptr || naming == nullptr || !GTK_IS_LABEL(naming->widget)) return;
    // Also the label-for and labelled-by relations a screen reader follows.
    gtk_label_set_mnemonic_widget(GTK_LABEL(naming->widget), named->widget);
    atk_object_set_name(gtk_widget_get_accessible(named->widget), gtk_label_get_text(GTK_LABEL(naming->widget)));
}

void hideFromAccessibility(WindowId window, int control) {
    const Control* found = findControl(window, control);
    if (found == nullptr) return;
    // Redundant objects are the ones assistive technologies are told to pass over.
    atk_object_set_role(gtk_widget_get_accessible(found->widget), ATK_ROLE_REDUNDANT_OBJECT);
}

void destroyWindow(WindowId window) {
    if (window != TheWindowId || theWindow == nullptr) return;
    forgetOffer();
    gtk_widget_destroy(theWindow);
    theWindow = nullptr;
    theFixed = nullptr;
    theControls.clear();
    processPendingEvents();
    forgetInput();
}

void shutdown() {
    processPendingEvents();
    if (theStyle != nullptr) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(theStyle));
        g_object_unref(theStyle);
        theStyle = nullptr;
    }
    if (theScaledStyle != nullptr) {
        gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(theScaledStyle));
        g_object_unref(theScaledStyle);
        theScaledStyle = nullptr;
    }
}

}  // namespace gui
