// The GTK backend's port entry offer: choices fetched afresh as the operator types, the whole list
// on Down, F4 and the context menu, and a tooltip made from the entry's text.
#include "platform/gui/gui_gtk_parts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace gui_gtk {

namespace {

enum ChoiceColumn { ChoiceText, ChoiceLabel, ChoiceColumns };

struct Offer {
    GtkWidget* entry = nullptr;
    gui::ChoiceSource source = nullptr;
    std::string menuItem;
    std::string noChoices;
    GtkListStore* store = nullptr;     // what the completion filters as the operator types
    std::vector<gui::Choice> inStore;  // the same, to leave the store alone when nothing changed
    GtkWidget* menu = nullptr;         // the whole list, while it shows
    gui::TooltipSource tooltip = nullptr;
    gulong keyHandler = 0;  // onOfferKey's, connected again after the completion's
};
Offer theOffer;

// Picking sets the text as typing would: the entry reports the change, the cursor goes to the end.
void pickChoice(const char* text) {
    if (theOffer.entry == nullptr || text == nullptr) return;
    // The completion would take the picked text for typing and offer it once more.
    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(theOffer.entry));
    const auto completionHandlers = G_SIGNAL_MATCH_DATA;
    if (completion != nullptr)
        g_signal_handlers_block_matched(theOffer.entry, completionHandlers, 0, 0, nullptr, nullptr, completion);
    gtk_entry_set_text(GTK_ENTRY(theOffer.entry), text);
    if (completion != nullptr)
        g_signal_handlers_unblock_matched(theOffer.entry, completionHandlers, 0, 0, nullptr, nullptr, completion);
    gtk_widget_grab_focus(theOffer.entry);
    gtk_editable_set_position(GTK_EDITABLE(theOffer.entry), -1);
}

void refreshStore() {
    if (theOffer.source == nullptr || theOffer.store == nullptr) return;
    std::vector<gui::Choice> choices = theOffer.source();
    const auto same = [](const gui::Choice& a, const gui::Choice& b) { return a.text == b.text && a.label == b.label; };
    if (std::equal(choices.begin(), choices.end(), theOffer.inStore.begin(), theOffer.inStore.end(), same)) return;
    gtk_list_store_clear(theOffer.store);
    for (const gui::Choice& choice : choices)
        gtk_list_store_insert_with_values(theOffer.store, nullptr, -1, ChoiceText, choice.text.c_str(), ChoiceLabel,
                                          choice.label.c_str(), -1);
    theOffer.inStore = std::move(choices);
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A choice matches when its text begins with what was typed or its line holds it anywhere, so
// "ft232" finds the adapter by its product name. `key` comes case-folded.
gboolean matchesTyped(GtkEntryCompletion*, const gchar* key, GtkTreeIter* iter, gpointer) {
    gchar* text = nullptr;
    gchar* label = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(theOffer.store), iter, ChoiceText, &text, ChoiceLabel, &label, -1);
    gchar* foldedText = g_utf8_casefold(text != nullptr ? text : "", -1);
    gchar* foldedLabel = g_utf8_casefold(label != nullptr ? label : "", -1);
    // A name typed in full needs no completing, blanks around it or not (the connect drops them);
    // its list would only sit over the window, in front of "Verbinden".
    const bool complete = trimmed(key) == foldedText;
    const bool matches = !complete && (g_str_has_prefix(foldedText, key) || std::strstr(foldedLabel, key) != nullptr);
    g_free(foldedLabel);
    g_free(foldedText);
    g_free(label);
    g_free(text);
    return matches ? TRUE : FALSE;
}

gboolean onChoiceMatched(GtkEntryCompletion*, GtkTreeModel* model, GtkTreeIter* iter, gpointer) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, ChoiceText, &text, -1);
    pickChoice(text);
    g_free(text);
    return TRUE;
}

gboolean onOfferKey(GtkWidget*, GdkEventKey* key, gpointer);

// The completion, made on the entry's first focus, typing, key or context menu rather than at
// start, where it and a first port listing were a good part of the window's start-up cost.
// Typing makes it before the entry reports the change, which is where the completion starts
// filtering, so the first key typed already shows the list.
void completeAsTyped() {
    if (theOffer.store != nullptr || theOffer.entry == nullptr) return;
    theOffer.store = gtk_list_store_new(ChoiceColumns, G_TYPE_STRING, G_TYPE_STRING);
    // The completion's own cell would show the bare text; the list shows each choice's line
    // instead, and may be wider than the entry for it.
    GtkEntryCompletion* completion = gtk_entry_completion_new();
    gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(theOffer.store));
    gtk_entry_completion_set_text_column(completion, ChoiceText);
    gtk_cell_layout_clear(GTK_CELL_LAYOUT(completion));
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(completion), cell, TRUE);
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(completion), cell, "text", ChoiceLabel);
    gtk_entry_completion_set_match_func(completion, matchesTyped, nullptr, nullptr);
    gtk_entry_completion_set_minimum_key_length(completion, 1);
    g_signal_connect(completion, "match-selected", G_CALLBACK(onChoiceMatched), nullptr);
    gtk_entry_set_completion(GTK_ENTRY(theOffer.entry), completion);
    g_object_unref(completion);  // the entry holds it
    // Our key handler goes after the completion's, so Down moves through an open completion list.
    g_signal_handler_disconnect(theOffer.entry, theOffer.keyHandler);
    theOffer.keyHandler = g_signal_connect(theOffer.entry, "key-press-event", G_CALLBACK(onOfferKey), nullptr);
}

// Typing is when the list may have changed; the completion filters it right after.
void onOfferTyped(GtkEditable*, gpointer) {
    completeAsTyped();
    refreshStore();
}

gboolean onOfferFocus(GtkWidget*, GdkEvent*, gpointer) {
    completeAsTyped();
    refreshStore();
    return GDK_EVENT_PROPAGATE;
}

void onChoiceActivated(GtkMenuItem* item, gpointer) {
    pickChoice(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "klemmbit-choice")));
}

// The whole list as menu items, read now; with nothing to pick, one line that says so.
void fillWithChoices(GtkMenuShell* menu) {
    const std::vector<gui::Choice> choices = theOffer.source != nullptr ? theOffer.source() : std::vector<gui::Choice>();
    for (const gui::Choice& choice : choices) {
        GtkWidget* item = gtk_menu_item_new_with_label(choice.label.c_str());
        g_object_set_data_full(G_OBJECT(item), "klemmbit-choice", g_strdup(choice.text.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(onChoiceActivated), nullptr);
        gtk_menu_shell_append(menu, item);
    }
    if (choices.empty()) {
        GtkWidget* item = gtk_menu_item_new_with_label(theOffer.noChoices.c_str());
        gtk_widget_set_sensitive(item, FALSE);
        gtk_menu_shell_append(menu, item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu));
}

void dropChoiceMenu() {
    if (theOffer.menu != nullptr) gtk_widget_destroy(theOffer.menu);
    theOffer.menu = nullptr;
}

// Down or F4: every choice, in a list that opens under the entry with the first one selected.
void showAllChoices(const GdkEvent* trigger) {
    dropChoiceMenu();
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_attach_to_widget(GTK_MENU(menu), theOffer.entry, nullptr);
    fillWithChoices(GTK_MENU_SHELL(menu));
    theOffer.menu = menu;
    gtk_menu_popup_at_widget(GTK_MENU(menu), theOffer.entry, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
}

gboolean onOfferKey(GtkWidget*, GdkEventKey* key, gpointer) {
    completeAsTyped();
    const guint modifiers = key->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
    const bool opens = key->keyval == GDK_KEY_Down || key->keyval == GDK_KEY_KP_Down || key->keyval == GDK_KEY_F4;
    if (!opens || modifiers != 0) return GDK_EVENT_PROPAGATE;
    showAllChoices(reinterpret_cast<const GdkEvent*>(key));
    return GDK_EVENT_STOP;
}

// The entry's own context menu gets one more item, whose submenu is the whole list.
void onOfferPopulatePopup(GtkEntry*, GtkWidget* popup, gpointer) {
    completeAsTyped();
    if (!GTK_IS_MENU_SHELL(popup)) return;  // a touch screen's popover: typing still completes
    GtkWidget* submenu = gtk_menu_new();
    fillWithChoices(GTK_MENU_SHELL(submenu));
    GtkWidget* item = gtk_menu_item_new_with_label(theOffer.menuItem.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(popup), item);
    gtk_widget_show_all(popup);
}

// The tooltip shows below the entry, over "Verbinden": a click there is meant for the toggle, so
// the tooltip takes no pointer input and the X server hands the click to what lies beneath. GTK
// sets the window's input area itself as it shows it, so this comes after.
void letClicksThrough(GtkWidget* tooltipWindow, gpointer) {
    GdkWindow* window = gtk_widget_get_window(tooltipWindow);
    if (window == nullptr) return;
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(window, nothing, 0, 0);
    cairo_region_destroy(nothing);
}

void letClicksThroughTooltips() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_type_hint(window) != GDK_WINDOW_TYPE_HINT_TOOLTIP) continue;
        if (g_object_get_data(G_OBJECT(window), "klemmbit-clicks-through") != nullptr) continue;
        g_signal_connect_after(window, "map", G_CALLBACK(letClicksThrough), nullptr);
        g_object_set_data(G_OBJECT(window), "klemmbit-clicks-through", window);
    }
    g_list_free(windows);
}

gboolean onOfferTooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip* tip, gpointer) {
    if (theOffer.tooltip == nullptr || !GTK_IS_ENTRY(widget)) return FALSE;
    const std::string text = theOffer.tooltip(gtk_entry_get_text(GTK_ENTRY(widget)));
    if (text.empty()) return FALSE;
    gtk_tooltip_set_text(tip, text.c_str());
    letClicksThroughTooltips();  // GTK's tooltip window exists by now, made with the GtkTooltip
    return TRUE;
}

}  // namespace

// The window and its entry are gone; so is what they offered.
void forgetOffer() {
    dropChoiceMenu();
    if (theOffer.store != nullptr) g_object_unref(theOffer.store);
    theOffer = Offer{};
}

}  // namespace gui_gtk

namespace gui {

using namespace gui_gtk;

void offerChoices(WindowId window, int control, ChoiceSource source, const ChoiceWording& wording) {
    const Control* found = findControl(window, control);
    if (found == nullptr || !GTK_IS_ENTRY(found->widget) || source == nullptr || theOffer.source != nullptr) return;
    GtkWidget* entry = found->widget;
    theOffer.entry = entry;
    theOffer.source = source;
    theOffer.menuItem = std::string(wording.menuItem);
    theOffer.noChoices = std::string(wording.noChoices);

    // The completion and the first listing wait for the entry's first use (see completeAsTyped).
    theOffer.keyHandler = g_signal_connect(entry, "key-press-event", G_CALLBACK(onOfferKey), nullptr);
    g_signal_connect(entry, "insert-text", G_CALLBACK(onOfferTyped), nullptr);
    g_signal_connect(entry, "delete-text", G_CALLBACK(onOfferTyped), nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(onOfferFocus), nullptr);
    g_signal_connect(entry, "populate-popup", G_CALLBACK(onOfferPopulatePopup), nullptr);
}

void explainText(WindowId window, int control, TooltipSource source) {
    const Control* found = findControl(window, control);
    if (found == nullptr || source == nullptr) return;
    if (theOffer.entry != nullptr && theOffer.entry != found->widget) return;  // one entry is explained
    theOffer.entry = found->widget;
    theOffer.tooltip = source;
    gtk_widget_set_has_tooltip(found->widget, TRUE);
    g_signal_connect(found->widget, "query-tooltip", G_CALLBACK(onOfferTooltip), nullptr);
}

}  // namespace gui
