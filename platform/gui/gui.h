#pragma once
// The GUI facility: one top-level window whose controls are addressed by number, and a blocking
// wait that delivers the window's events one at a time.
//
//   initialize     prepare the toolkit; false when there is no display to show a window on
//   createWindow   the top-level window, fixed client size, centred, shown at once
//   createControl  one control on that window, at client-area pixels
//   waitEvent      block (no time-out) until the next event
//   isTicked       check box ticked / toggle pressed
//   setTicked      tick or press from code: raises no event
//   getText        the control's whole current text
//   setText        replace the control's text from code: raises no event
//   showMessage    modal message box, OK button only, no icon: a first sentence and below it the
//                  detail; returns when dismissed
//   labelControl   the control's accessible name is the label's text
//   hideFromAccessibility  keep a control that says nothing (an empty label) out of the
//                  accessibility tree
//   offerChoices   an entry also offers choices it fetches afresh each time: as the operator
//                  types, those that match; with Down, F4 or its context menu, all of them.
//                  Picking one sets the entry's text as the operator's typing would
//   explainText    the entry's tooltip, made from its current text whenever it shows
//   destroyWindow  the window and all its controls
//   shutdown       release the toolkit
//
// A backend that loses its display for good (the X server ends) ends the process with
// DisplayLostExit, through exit(), so whatever is registered with atexit still runs.
//
// Texts are UTF-8; a backend converts to its own encoding at its edge.
// Built by gui_win32.cpp or gui_gtk.cpp, and by a scripted fake in the unit tests.

#include <string>
#include <string_view>
#include <vector>

namespace gui {

inline constexpr int DisplayLostExit = 1;

using WindowId = int;
inline constexpr WindowId NoWindow = -1;

enum class ControlKind { CheckBox, PushButton, ToggleButton, Label, TextEntry };
enum class TextAlign { Left, Center };

struct WindowLook {
    std::string_view title;
    int clientWidth;
    int clientHeight;
    int iconResource;  // the executable's icon resource with this number
};

struct ControlRow {
    int id;
    ControlKind kind;
    int x;
    int y;
    int width;
    int height;
    std::string_view text;
    TextAlign align;
};

enum class EventKind {
    CloseRequest,  // close box, system menu, Alt+F4: the window is not destroyed by it
    Activation,    // a button, toggle or check box clicked or pressed by key; ticks already flipped
    Other,         // anything else the window reports, such as the entry's text or focus changes
};

struct Event {
    EventKind kind;
    int control;  // the activated control's number; 0 for other kinds
};

// One thing an entry offers: `text` is what picking it puts into the entry, `label` the whole
// line the list shows for it.
struct Choice {
    std::string text;
    std::string label;
};
using ChoiceSource = std::vector<Choice> (*)();
// What the list says around the choices: the context menu item that holds them, and the one line
// it shows when there are none (picking that sets nothing).
struct ChoiceWording {
    std::string_view menuItem;
    std::string_view noChoices;
};
using TooltipSource = std::string (*)(std::string_view text);

bool initialize();
WindowId createWindow(const WindowLook& look);
bool createControl(WindowId window, const ControlRow& row);
Event waitEvent();
bool isTicked(WindowId window, int control);
void setTicked(WindowId window, int control, bool ticked);
std::string getText(WindowId window, int control);
void setText(WindowId window, int control, std::string_view text);
void showMessage(WindowId owner, std::string_view title, std::string_view text, std::string_view detail);
void labelControl(WindowId window, int control, int label);
void hideFromAccessibility(WindowId window, int control);
void offerChoices(WindowId window, int control, ChoiceSource source, const ChoiceWording& wording);
void explainText(WindowId window, int control, TooltipSource source);
void destroyWindow(WindowId window);
void shutdown();

}  // namespace gui
