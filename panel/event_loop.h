#pragma once
// The program's start, its one event loop, the four commands and the exit.
//
//   runProgram       start, loop until a close request, tear down; the process exit code
//   handleEvent      dispatch one event by kind and control number
//   onApply          shift the ticked pattern out
//   onAllOutputs     shift eight equal bits out, then set the boxes to match
//   onConnectToggle  connect or disconnect after a click on the toggle
//   portName         the entry's text taken at the last connect
//   quitRequested    whether a close request has ended the loop

#include "platform/gui/gui.h"

#include <string>

int runProgram();
void handleEvent(const gui::Event& event);
void onApply();
void onAllOutputs(int value);
void onConnectToggle();
const std::string& portName();
bool quitRequested();
