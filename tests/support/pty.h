#pragma once
// A real pseudo-terminal to stand in for a serial port, and what a test reads off it.
//
//   openPseudoTerminal  a new master and its slave's path
//   closeMaster         pull the plug: every later operation on the slave fails with EIO
//   openDescriptors     how many descriptors this process has open

#include <string>

struct PseudoTerminal {
    int master = -1;
    std::string slavePath;
};

PseudoTerminal openPseudoTerminal();
void closeMaster(PseudoTerminal& pty);
int openDescriptors();
