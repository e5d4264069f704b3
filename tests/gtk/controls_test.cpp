// The controls as built from ControlTable: kind, place, text, and whether the text fits.
#include "tests/gtk/window_driver.h"

#include <string>
#include <vector>

namespace {

using Controls = OperatorWindowTest;

bool isKind(GtkWidget* widget, gui::ControlKind kind) {
    switch (kind) {
    case gui::ControlKind::CheckBox: return GTK_IS_CHECK_BUTTON(widget);
    case gui::ControlKind::ToggleButton: return GTK_IS_TOGGLE_BUTTON(widget) && !GTK_IS_CHECK_BUTTON(widget);
    case gui::ControlKind::PushButton: return GTK_IS_BUTTON(widget) && !GTK_IS_TOGGLE_BUTTON(widget);
    case gui::ControlKind::Label: return GTK_IS_LABEL(widget);
    case gui::ControlKind::TextEntry: return GTK_IS_ENTRY(widget);
    }
    return false;
}

// What the control shows: a button's caption lives in a GtkLabel child.
std::string shownText(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_BIN(widget)) widget = gtk_bin_get_child(GTK_BIN(widget));
    return widget != nullptr && GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "<no label>";
}

TEST_F(Controls, EachHasItsKindPlaceAndText) {
    for (const gui::ControlRow& expected : ControlTable) {
        SCOPED_TRACE("control " + std::to_string(expected.id));
        GtkWidget* widget = control(expected.id);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(isKind(widget, expected.kind)) << G_OBJECT_TYPE_NAME(widget);

        int x = -1;
        int y = -1;
        ASSERT_TRUE(gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y));
        // At a larger text scale every edge is scaled on its own, so sizes follow from the edges.
        EXPECT_EQ(x, atRunScale(expected.x));
        EXPECT_EQ(y, atRunScale(expected.y));
        EXPECT_EQ(x + gtk_widget_get_allocated_width(widget), atRunScale(expected.x + expected.width));
        EXPECT_EQ(y + gtk_widget_get_allocated_height(widget), atRunScale(expected.y + expected.height));

        EXPECT_TRUE(gtk_widget_is_visible(widget));
        EXPECT_TRUE(gtk_widget_is_sensitive(widget));
        EXPECT_EQ(shownText(widget), expected.text);
        EXPECT_EQ(gui::getText(window, expected.id), expected.text);
        // Labels stay out of the keyboard's way; everything else can be reached by it.
        EXPECT_EQ(gtk_widget_get_can_focus(widget) != FALSE, expected.kind != gui::ControlKind::Label);
        EXPECT_FALSE(gui::isTicked(window, expected.id)) << "boxes start unticked, the toggle released";
    }
}

// The captions reach GTK as UTF-8, not as Windows-1252 bytes.
TEST_F(Controls, UmlautsArriveAsUtf8) {
    EXPECT_EQ(shownText(control(AllOnButton)), "Alle Ausg\xC3\xA4nge an");
    EXPECT_EQ(shownText(control(AllOffButton)), "Alle Ausg\xC3\xA4nge aus");
    EXPECT_EQ(shownText(control(ApplyButton)), "\xC3\x9C" "bernehmen");
}

struct Extent {
    int width;
    int height;
};

// The room the text gets: an entry's text area, a label's or button's whole allocation.
Extent room(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) {
        GdkRectangle area;
        gtk_entry_get_text_area(GTK_ENTRY(widget), &area);
        return {area.width, area.height};
    }
    return {gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// What the text needs: an entry's laid-out text; a label's or button's own natural size, which
// for a check box includes its tick mark and for a button its frame and padding. The size request
// that places the control would hide it, so it is lifted while measuring.
Extent need(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) {
        Extent text{};
        pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(widget)), &text.width, &text.height);
        return text;
    }
    int requestedWidth = 0;
    int requestedHeight = 0;
    gtk_widget_get_size_request(widget, &requestedWidth, &requestedHeight);
    gtk_widget_set_size_request(widget, -1, -1);
    GtkRequisition natural;
    gtk_widget_get_preferred_size(widget, nullptr, &natural);
    gtk_widget_set_size_request(widget, requestedWidth, requestedHeight);
    return {natural.width, natural.height};
}

void expectFits(GtkWidget* widget) {
    const Extent needed = need(widget);
    const Extent available = room(widget);
    EXPECT_LE(needed.width, available.width) << "clipped sideways: \"" << shownText(widget) << '"';
    EXPECT_LE(needed.height, available.height) << "clipped vertically: \"" << shownText(widget) << '"';
}

TEST_F(Controls, EveryCaptionFitsItsControl) {
    for (const gui::ControlRow& expected : ControlTable) {
        SCOPED_TRACE("control " + std::to_string(expected.id));
        expectFits(control(expected.id));
    }
    // The toggle's other caption, once connected.
    gui::setText(window, ConnectToggle, Captions::Disconnect);
    settle();
    SCOPED_TRACE("toggle after the caption change");
    expectFits(control(ConnectToggle));
}

// ---- The desktop's text scale ----

using TextScale = OperatorWindowTest;

// The run really is at the scale it is meant for: else a scale GTK ignored would pass the
// geometry checks above at 1.
TEST_F(TextScale, FontsFollowTheScaleOfTheRun) {
    EXPECT_DOUBLE_EQ(gdk_screen_get_resolution(gdk_screen_get_default()), 96.0 * runTextScale());
    // The captions' font: 10 px at the default scale, grown with the layout to whole pixels, never
    // beyond the layout's factor (else hinted text outgrows its scaled control).
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(gtk_bin_get_child(GTK_BIN(control(ApplyButton)))));
    PangoContext* context = pango_layout_get_context(layout);
    const PangoFontDescription* font = pango_context_get_font_description(context);
    ASSERT_NE(font, nullptr);
    double pixels = pango_font_description_get_size(font) / static_cast<double>(PANGO_SCALE);
    if (!pango_font_description_get_size_is_absolute(font)) pixels *= pango_cairo_context_get_resolution(context) / 72.0;
    EXPECT_LE(pixels, 10.0 * runTextScale());
    EXPECT_GT(pixels, 10.0 * runTextScale() - 1.0);
}

// How two controls stand to each other on one axis: apart, meeting edge to edge, or overlapping.
enum class Span { Apart, Meeting, Overlapping };

Span along(int lowA, int highA, int lowB, int highB) {
    if (highA == lowB || highB == lowA) return Span::Meeting;
    return highA < lowB || highB < lowA ? Span::Apart : Span::Overlapping;
}

// Rounding each size on its own would open gaps between the bit boxes or let the port label run
// into the toggle below it: what meets at the default scale meets at every scale.
TEST_F(TextScale, ControlsStandToEachOtherAsAtTheDefaultScale) {
    struct Placed {
        const gui::ControlRow* row;
        GdkRectangle seen;
    };
    std::vector<Placed> placed;
    for (const gui::ControlRow& expected : ControlTable) {
        GdkRectangle seen{};
        ASSERT_TRUE(gtk_widget_translate_coordinates(control(expected.id), toplevel, 0, 0, &seen.x, &seen.y));
        seen.width = gtk_widget_get_allocated_width(control(expected.id));
        seen.height = gtk_widget_get_allocated_height(control(expected.id));
        placed.push_back({&expected, seen});
    }
    for (std::size_t a = 0; a < placed.size(); ++a) {
        for (std::size_t b = a + 1; b < placed.size(); ++b) {
            const gui::ControlRow& rowA = *placed[a].row;
            const gui::ControlRow& rowB = *placed[b].row;
            const GdkRectangle& seenA = placed[a].seen;
            const GdkRectangle& seenB = placed[b].seen;
            SCOPED_TRACE("controls " + std::to_string(rowA.id) + " and " + std::to_string(rowB.id));
            EXPECT_EQ(along(seenA.x, seenA.x + seenA.width, seenB.x, seenB.x + seenB.width),
                      along(rowA.x, rowA.x + rowA.width, rowB.x, rowB.x + rowB.width));
            EXPECT_EQ(along(seenA.y, seenA.y + seenA.height, seenB.y, seenB.y + seenB.height),
                      along(rowA.y, rowA.y + rowA.height, rowB.y, rowB.y + rowB.height));
        }
    }
}

}  // namespace
