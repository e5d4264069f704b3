#pragma once
// A scripted stand-in for platform/gui.h. The script is what the operator does; a click on a
// check box or the toggle flips its tick before the activation arrives, as a real window does.
// When the script runs out, the window is closed.

#include "platform/gui.h"

#include <map>
#include <string>
#include <vector>

namespace fake_gui {

struct Step {
    enum class Kind { Click, Type, Close, OtherEvent } kind;
    int control = 0;
    std::string text;
};

Step click(int control);
Step type(std::string text);  // replaces the entry's text
Step close();
Step otherEvent();

struct Message {
    std::string title;
    std::string text;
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
bool shutDown();

}  // namespace fake_gui
