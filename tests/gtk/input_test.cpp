// What the operator's mouse and keyboard do to the window, and which gui events come of it.
#include "tests/gtk/gtk_access.h"
#include "tests/gtk/window_driver.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

namespace {

using gui::Event;
using gui::EventKind;
using Events = std::vector<Event>;

Event activation(int control) { return {EventKind::Activation, control}; }

bool hasTick(const gui::ControlRow& row) {
    return row.kind == gui::ControlKind::CheckBox || row.kind == gui::ControlKind::ToggleButton;
}

bool allOther(const Events& events) {
    for (const Event& event : events)
        if (event.kind != EventKind::Other) return false;
    return true;
}

using Keyboard = OperatorWindowTest;

struct TabCase {
    const char* name;
    bool backwards;
    std::vector<int> visits;  // the focused control after each key press, from no focus at all
};

const TabCase TabCases[] = {
    {"Tab", false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 1, 2}},
    {"Shift+Tab", true, {15, 13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15, 13}},
};

TEST_F(Keyboard, TabWalksTheFocusableControlsInCreationOrderAndWraps) {
    for (const TabCase& tab : TabCases) {
        SCOPED_TRACE(tab.name);
        gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);
        for (std::size_t step = 0; step < tab.visits.size(); ++step) {
            pressKey(XK_Tab, tab.backwards);
            ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(toplevel)), control(tab.visits[step]))
                << "press " << step + 1 << " should reach control " << tab.visits[step];
        }
    }
    EXPECT_TRUE(allOther(events())) << "moving the focus activates nothing";
}

TEST_F(Keyboard, SpaceActivatesTheFocusedButtonBoxOrToggle) {
    for (const gui::ControlRow& row : ControlTable) {
        if (row.kind == gui::ControlKind::Label || row.kind == gui::ControlKind::TextEntry) continue;
        SCOPED_TRACE("control " + std::to_string(row.id));
        gtk_widget_grab_focus(control(row.id));
        events();
        pressKey(XK_space);
        EXPECT_EQ(events(), Events{activation(row.id)});
        EXPECT_EQ(gui::isTicked(window, row.id), hasTick(row));
        gui::setTicked(window, row.id, false);
    }
}

using Mouse = OperatorWindowTest;

// One click on each control, in the middle: buttons, boxes and the toggle report exactly one
// activation, with a box's tick or the toggle's state already changed; the entry only reports
// that it has the focus; the labels react to nothing.
TEST_F(Mouse, ClickOnEachControl) {
    for (const gui::ControlRow& row : ControlTable) {
        SCOPED_TRACE("control " + std::to_string(row.id));
        gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);  // the entry would report losing it
        events();
        clickControl(control(row.id));
        const Events got = events();
        switch (row.kind) {
        case gui::ControlKind::Label: EXPECT_EQ(got, Events{}); break;
        case gui::ControlKind::TextEntry:
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(allOther(got));
            break;
        default:
            EXPECT_EQ(got, Events{activation(row.id)});
            EXPECT_EQ(gui::isTicked(window, row.id), hasTick(row));
        }
    }
    // A second click releases what the first one ticked or pressed.
    for (const gui::ControlRow& row : ControlTable) {
        if (!hasTick(row)) continue;
        SCOPED_TRACE("second click on control " + std::to_string(row.id));
        clickControl(control(row.id));
        EXPECT_EQ(events(), Events{activation(row.id)});
        EXPECT_FALSE(gui::isTicked(window, row.id));
    }
}

using FromCode = OperatorWindowTest;

// The event loop sets ticks and captions while it handles an event; none of that may come back
// to it as if the operator had clicked.
TEST_F(FromCode, SettingTicksAndTextsRaisesNoEvent) {
    for (const gui::ControlRow& row : ControlTable) {
        if (!hasTick(row)) continue;
        SCOPED_TRACE("control " + std::to_string(row.id));
        for (bool ticked : {true, true, false}) {
            gui::setTicked(window, row.id, ticked);
            EXPECT_EQ(gui::isTicked(window, row.id), ticked);
        }
    }
    struct TextCase {
        int control;
        std::string text;
    };
    const TextCase texts[] = {
        {ConnectToggle, std::string(Captions::Disconnect)},
        {ConnectToggle, std::string(Captions::Connect)},
        {PortEntry, "/dev/ttyUSB0"},
        {PortLabel, "Port \xC3\x9C" "ber"},
    };
    for (const TextCase& change : texts) {
        SCOPED_TRACE(change.text);
        gui::setText(window, change.control, change.text);
        EXPECT_EQ(gui::getText(window, change.control), change.text);
    }
    EXPECT_EQ(events(), Events{});
}

using Entry = OperatorWindowTest;

// Clicking into the entry, typing, deleting and leaving it with Tab: each step reports
// something, never an activation, and the whole text is there to read, however long.
TEST_F(Entry, EditsGiveOnlyOtherEventsAndTheWholeText) {
    const std::string longName = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3TQ9-if00-port0-extra";
    gui::setText(window, PortEntry, longName);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::string text;
        bool reported;  // moving the cursor changes neither text nor focus
    };
    const Step steps[] = {
        {"click into it", [&] { clickControl(control(PortEntry)); }, longName, true},
        {"go to the end", [] { pressKey(XK_End); }, longName, false},
        {"type 7", [] { pressKey(XK_7); }, longName + "7", true},
        {"delete it", [] { pressKey(XK_BackSpace); }, longName, true},
        {"tab away", [] { pressKey(XK_Tab); }, longName, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const Events got = events();
        EXPECT_TRUE(allOther(got));
        EXPECT_EQ(got.empty(), !step.reported);
        EXPECT_EQ(gui::getText(window, PortEntry), step.text);
    }
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(toplevel)), control(ConnectToggle));
}

using Closing = OperatorWindowTest;

TEST_F(Closing, CloseRequestLeavesTheWindowStanding) {
    requestClose(toplevel);
    ASSERT_TRUE(runUntil([&] { return closeDelivered; })) << "the window manager sent no close request";
    EXPECT_EQ(gui::waitEvent(), (Event{EventKind::CloseRequest, 0}));
    settle();
    ASSERT_NE(gui_gtk_access::gtkWindowWidget(window), nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(toplevel));
    EXPECT_TRUE(gtk_widget_get_visible(toplevel));
    // Still fully working: the event loop may yet read the controls while it tears down.
    clickControl(control(BitBox3));
    EXPECT_EQ(events(), Events{activation(BitBox3)});
}

using Message = OperatorWindowTest;

struct MessageCheck {
    GtkWidget* owner;
    GtkWidget* blockedBox;
    GtkWidget* dialog = nullptr;
    bool boxTickedMeanwhile = false;
    int response = GTK_RESPONSE_NONE;
};

GtkWidget* findMessageDialog() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        if (GTK_IS_MESSAGE_DIALOG(item->data)) found = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    return found;
}

void countButtons(GtkWidget* widget, gpointer count) {
    if (GTK_IS_BUTTON(widget)) ++*static_cast<int*>(count);
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), countButtons, count);
}

bool rectContains(const GdkRectangle& rect, int x, int y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

void onResponse(GtkDialog*, gint response, gpointer seen) { *static_cast<int*>(seen) = response; }

// Runs inside showMessage's own loop: checks the dialog, tries to tick a box of the window behind
// it, and dismisses the dialog with the keyboard, as an operator would.
gboolean inspectMessage(gpointer data) {
    MessageCheck& check = *static_cast<MessageCheck*>(data);
    check.dialog = findMessageDialog();
    if (check.dialog == nullptr) {
        ADD_FAILURE() << "no message dialog";
        return G_SOURCE_REMOVE;  // showMessage would block; the ctest time-out ends the run
    }
    GtkWidget* dialog = check.dialog;
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(check.owner)) << "not owned by the window";
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&check.dialog));
    EXPECT_TRUE(runUntil([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); })) << "the message never got the focus";

    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Fehler");
    gchar* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_INFO;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    EXPECT_STREQ(text, "Konnte nicht mit 'COM\xC3\x9C' verbinden...");
    g_free(text);
    gchar* secondary = nullptr;
    g_object_get(dialog, "secondary-text", &secondary, nullptr);
    EXPECT_STREQ(secondary, "Der Grund steht hier.") << "the reason goes below the first sentence";
    g_free(secondary);
    EXPECT_EQ(type, GTK_MESSAGE_OTHER) << "the message has no icon";
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    int buttons = 0;
    countButtons(dialog, &buttons);
    EXPECT_EQ(buttons, 1) << "OK only";
    EXPECT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK), nullptr);

    GdkRectangle dialogFrame;
    gdk_window_get_frame_extents(gtk_widget_get_window(dialog), &dialogFrame);
    const GdkPoint box = rootPosition(check.blockedBox);
    EXPECT_FALSE(rectContains(dialogFrame, box.x + 10, box.y + 10)) << "the dialog hides the box to be clicked";
    clickControl(check.blockedBox);
    check.boxTickedMeanwhile = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check.blockedBox)) != FALSE;

    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &check.response);
    pressKey(XK_Return);
    EXPECT_EQ(check.response, GTK_RESPONSE_OK) << "Return did not press OK";
    if (check.response == GTK_RESPONSE_NONE) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

TEST_F(Message, IsModalWithOkOnlyAndReturnsWhenDismissed) {
    MessageCheck check{toplevel, control(BitBox1)};
    g_idle_add(inspectMessage, &check);
    gui::showMessage(window, "Fehler", "Konnte nicht mit 'COM\xC3\x9C' verbinden...", "Der Grund steht hier.");

    EXPECT_EQ(check.dialog, nullptr) << "the dialog is destroyed once dismissed";
    EXPECT_FALSE(check.boxTickedMeanwhile) << "the window took a click while the message showed";
    EXPECT_FALSE(gui::isTicked(window, BitBox1));
    EXPECT_EQ(events(), Events{});
}

}  // namespace
