#pragma once
// Drives the GTK backend's real window from inside the test process, on the X server named by
// DISPLAY (with-xvfb.sh: Xvfb plus openbox). Input goes through the X server (XTest), so it takes
// the same path as a person's mouse and keyboard.
//
//   OperatorWindowTest  fixture: the operator window built by buildWindow(), mapped and focused;
//                       destroyed after each test
//   runUntil            run the main loop until a condition holds; false if it never did
//   settle              let the X server, the window manager and GTK deliver everything the
//                       last action caused
//   watchForMarkers     the window that settle moves the pointer over (nullptr: none)
//   eventsSoFar         the gui events queued and not yet taken, in arrival order
//   clickAt / clickControl  a left click at root pixels / in the middle of a control
//   pressKey            a key press and release, optionally with Shift held
//   requestClose        ask the window manager to close the window, as its close box does
//   rootPosition        a widget's top-left corner in root-window pixels
//   cardinalProperty / atomNames  X properties of a GTK window
//   runTextScale / atRunScale  the desktop's text scale this run is meant for (GDK_DPI_SCALE,
//                       1 when unset), and a length of the default layout at it

#include "panel/operator_window.h"
#include "platform/gui/gui.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

bool runUntil(const std::function<bool()>& done);
void settle();
void watchForMarkers(GtkWidget* toplevel);
std::vector<gui::Event> eventsSoFar(GtkWidget* toplevel);

void clickAt(int rootX, int rootY);
void clickControl(GtkWidget* control);
void pressKey(unsigned keysym, bool shift = false);
void requestClose(GtkWidget* toplevel);

GdkPoint rootPosition(GtkWidget* widget);
std::vector<long> cardinalProperty(GtkWidget* toplevel, const char* name);
std::vector<std::string> atomNames(GtkWidget* toplevel, const char* name);

double runTextScale();
int atRunScale(int pixels);

class OperatorWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    void openWindow();   // build it and wait until the window manager has mapped and focused it
    void closeWindow();  // destroy it, if it is still there

    GtkWidget* control(int id) const;
    static const gui::ControlRow& row(int id);
    std::vector<gui::Event> events() const { return eventsSoFar(toplevel); }

    gui::WindowId window = gui::NoWindow;
    GtkWidget* toplevel = nullptr;
    bool closeDelivered = false;  // the window manager's close request reached GTK
};

namespace gui {
// Events compare by kind and control number, and print readably when a check fails.
bool operator==(const Event& a, const Event& b);
void PrintTo(const Event& event, std::ostream* out);
}  // namespace gui
