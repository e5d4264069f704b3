// The whole Linux program in this process, with the real GTK, serial and port backends, in a
// private mount namespace whose /sys/class/tty is a tree of the test's own: what the port
// entry's list shows with no ports and with one, what picking sets, what a failed connect says,
// and the tooltip's text. No port of this machine is opened: the only connect goes to a name
// that does not exist.
#include "panel/event_loop.h"
#include "panel/operator_window.h"
#include "panel/port_offer.h"
#include "tests/gtk/gtk_access.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr gui::WindowId TheWindow = 1;  // the GTK backend's one window

GtkWidget* entry() { return gui_gtk_access::gtkControlWidget(TheWindow, PortEntry); }

// Down in the entry, as the keyboard would deliver it; the list it opens, as its lines.
std::vector<GtkWidget*> openListByDown() {
    GtkWidget* widget = entry();
    gtk_widget_grab_focus(widget);
    GdkEvent* down = gdk_event_new(GDK_KEY_PRESS);
    down->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    down->key.keyval = GDK_KEY_Down;
    down->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(down, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gboolean handled = FALSE;
    g_signal_emit_by_name(widget, "key-press-event", down, &handled);
    gdk_event_free(down);
    std::vector<GtkWidget*> lines;
    GList* menus = gtk_menu_get_for_attach_widget(widget);
    if (menus == nullptr) return lines;
    GList* items = gtk_container_get_children(GTK_CONTAINER(g_list_last(menus)->data));
    for (GList* item = items; item != nullptr; item = item->next) lines.push_back(GTK_WIDGET(item->data));
    g_list_free(items);
    return lines;
}

std::string labelOf(GtkWidget* item) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return label != nullptr ? label : "";
}

void closeList() {
    for (GList* menu = gtk_menu_get_for_attach_widget(entry()); menu != nullptr; menu = menu->next)
        gtk_menu_popdown(GTK_MENU(menu->data));
}

GtkWidget* messageDialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(windows);
    return found;
}

// The steps run one per tick of the program's own main loop (and of the message's, while it shows).
struct Script {
    std::vector<std::function<bool()>> steps;  // a step returns false to be tried again next tick
    std::size_t next = 0;
    int ticks = 0;
};

gboolean tick(gpointer data) {
    auto* script = static_cast<Script*>(data);
    if (++script->ticks > 600) {  // a minute: give up and close, so the test fails instead of hanging
        ADD_FAILURE() << "step " << script->next << " never completed";
        if (GtkWidget* dialog = messageDialog()) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        if (GtkWidget* window = gui_gtk_access::gtkWindowWidget(TheWindow)) gtk_window_close(GTK_WINDOW(window));
        return G_SOURCE_REMOVE;
    }
    if (script->next < script->steps.size() && script->steps[script->next]()) ++script->next;
    return script->next < script->steps.size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

class PortOfferInProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "needs a private mount namespace (root)";
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        trees = fs::path(testing::TempDir()) / ("klemmbit-offer-gtk-" + std::to_string(getpid()));
        fs::remove_all(trees);
        fs::create_directories(trees / "none");
        // One built-in UART with a chip, as ttyS5: COM6.
        fs::create_directories(trees / "one/ttyS5");
        fs::create_directories(trees / "uart");
        fs::create_directory_symlink(trees / "uart", trees / "one/ttyS5/device");
        std::ofstream(trees / "one/ttyS5/type") << "4\n";
        // No USB devices: an adapter of this machine's that has no port would be named in the message.
        fs::create_directories(trees / "no-usb");
        ASSERT_EQ(::mount((trees / "no-usb").c_str(), "/sys/bus", nullptr, MS_BIND, nullptr), 0);
    }
    void TearDown() override {
        while (::umount("/sys/class/tty") == 0) {
        }
        while (::umount("/sys/bus") == 0) {
        }
        fs::remove_all(trees);
    }
    bool showTree(const char* name) {
        return ::mount((trees / name).c_str(), "/sys/class/tty", nullptr, MS_BIND, nullptr) == 0;
    }
    fs::path trees;
};

TEST_F(PortOfferInProcess, TheListTheMessageAndTheTooltip) {
    ASSERT_TRUE(showTree("none"));
    std::vector<std::string> emptyList;
    std::string picked;
    std::string detail;
    std::vector<std::string> completed;
    Script script;
    script.steps = {
        [&] { return entry() != nullptr && gtk_widget_get_mapped(entry()); },
        // No ports: one line that says so, and picking it sets nothing.
        [&] {
            gtk_entry_set_text(GTK_ENTRY(entry()), "nothing");
            for (GtkWidget* line : openListByDown()) {
                emptyList.push_back(labelOf(line) + (gtk_widget_get_sensitive(line) ? "" : " (grey)"));
                gtk_menu_item_activate(GTK_MENU_ITEM(line));
            }
            closeList();
            return true;
        },
        // A port appears: the list, read again, shows it; picking it sets the entry's text.
        [&] {
            if (!showTree("one")) ADD_FAILURE() << "could not show the second tree";
            const std::vector<GtkWidget*> lines = openListByDown();
            if (lines.size() == 1 && labelOf(lines[0]) == "COM6 (16550A)") gtk_menu_item_activate(GTK_MENU_ITEM(lines[0]));
            else ADD_FAILURE() << "the list has " << lines.size() << " lines";
            closeList();
            picked = gtk_entry_get_text(GTK_ENTRY(entry()));
            return true;
        },
        // Typing: what the completion keeps of the list. Its common prefix stands for what it
        // would show; a name typed in full is left alone.
        [&] {
            GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(entry()));
            for (const char* typed : {"CO", "COM6"}) {
                gtk_entry_set_text(GTK_ENTRY(entry()), typed);
                gtk_entry_completion_complete(completion);
                gchar* prefix = gtk_entry_completion_compute_prefix(completion, typed);
                completed.push_back(prefix != nullptr ? prefix : "(none)");
                g_free(prefix);
            }
            return true;
        },
        // A name that leads nowhere: the message ends with the ports there are.
        [&] {
            gtk_entry_set_text(GTK_ENTRY(entry()), "ttyUSB77");
            gtk_button_clicked(GTK_BUTTON(gui_gtk_access::gtkControlWidget(TheWindow, ConnectToggle)));
            return true;
        },
        [&] {
            GtkWidget* dialog = messageDialog();
            if (dialog == nullptr) return false;
            gchar* secondary = nullptr;
            g_object_get(dialog, "secondary-text", &secondary, nullptr);
            detail = secondary != nullptr ? secondary : "";
            g_free(secondary);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            return true;
        },
        [&] {
            if (messageDialog() != nullptr) return false;
            gtk_window_close(GTK_WINDOW(gui_gtk_access::gtkWindowWidget(TheWindow)));
            return true;
        },
    };
    g_timeout_add(100, tick, &script);
    EXPECT_EQ(runProgram(), 0);

    EXPECT_EQ(emptyList, std::vector<std::string>{"Keine Schnittstellen gefunden (grey)"});
    EXPECT_EQ(picked, "COM6");
    EXPECT_EQ(completed, (std::vector<std::string>{"COM6", "(none)"}));
    const std::string ending = "Vorhandene Schnittstellen: COM6 (16550A).";
    ASSERT_GE(detail.size(), ending.size()) << detail;
    EXPECT_EQ(detail.substr(detail.size() - ending.size()), ending) << detail;
    EXPECT_EQ(detail.find("Das Ger\u00e4t '/dev/ttyUSB77' gibt es nicht"), 0u) << detail;
}

// The tooltip: the whole text, and the device a name maps to.
TEST(PortTooltip, TheWholeTextAndTheDevice) {
    EXPECT_EQ(portTooltip("COM1"), "COM1\nGer\u00e4t: /dev/ttyS0");
    EXPECT_EQ(portTooltip("ttyUSB0"), "ttyUSB0\nGer\u00e4t: /dev/ttyUSB0");
    const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-and-then-some";
    const std::string tip = portTooltip(longName);
    EXPECT_EQ(tip.substr(0, longName.size() + 1), longName + "\n") << "the whole text, not the cut one";
    EXPECT_EQ(tip.substr(longName.size() + 1), "Ger\u00e4t: " + longName.substr(0, 59));

    // Too long for a message, too long for a tooltip: shortened in the middle alike. Whole, a
    // pasted 10,000-character name made one line across the screen, over the toggle.
    const std::string huge = "ANFANG" + std::string(9990, 'x') + "ENDE";
    const std::string shown = huge.substr(0, 38) + "\u2026" + huge.substr(huge.size() - 38);
    const std::string hugeTip = portTooltip(huge);
    EXPECT_EQ(hugeTip.substr(0, shown.size() + 1), shown + "\n");
    EXPECT_EQ(hugeTip.find('\n', shown.size() + 1), std::string::npos) << "two lines: the name and the device";
}

}  // namespace
