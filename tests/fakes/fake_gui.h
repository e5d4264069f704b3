#pragma once
// A scripted stand-in for platform/gui/gui.h. The script is what the operator does; a click on a
// check box or the toggle flips its tick before the activation arrives, as a real window does.
// When the script runs out, the window is closed.

#include "platform/gui/gui.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake_gui {

struct Step {
    enum class Kind { Click, Type, Close, OtherEvent, Action, Pick } kind;
    int control = 0;
    std::string text;
    std::function<void()> action;
};

Step click(int control);
Step type(std::string text);  // replaces the entry's text
Step close();
Step otherEvent();
// Runs `what` between two events (an adapter pulled out, say), then delivers an unrelated event.
Step action(std::function<void()> what);
// Opens the entry's list (read from its source then) and picks the line whose text is `text`;
// nothing is set when there is none.
Step pick(std::string text);

struct Message {
    std::string title;
    std::string text;
    std::string detail;
    bool togglePressedMeanwhile;
    std::string toggleCaptionMeanwhile;
};

struct ControlState {
    gui::ControlRow row;
    std::string text;
    bool ticked = false;
};

void reset();
void script(std::vector<Step> steps);
void failInitialize();
void failCreateWindow();

const std::vector<Message>& messages();
const std::map<int, ControlState>& controls();
bool ticked(int control);
std::string text(int control);
bool windowAlive();
// Accessible names given to controls (control -> label), and the controls hidden from that tree.
const std::map<int, int>& accessibleLabels();
const std::vector<int>& hiddenFromAccessibility();
bool shutDown();
// What a control was given to offer, and its tooltip's source.
struct Offer {
    gui::ChoiceSource source = nullptr;
    std::string menuItem;
    std::string noChoices;
    gui::TooltipSource tooltip = nullptr;
};
const std::map<int, Offer>& offers();

}  // namespace fake_gui
