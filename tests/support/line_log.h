#pragma once
// Reading what the preloaded modem-line library wrote: the ioctl requests a program issued on
// its port and the line levels that followed, replayed into the board model.

#include "tests/support/board_model.h"

#include <termios.h>

#include <string>
#include <vector>

struct LineLog {
    std::vector<std::string> requests;  // "TIOCMBIS DTR", "TIOCSBRK", ... in order
    std::vector<std::string> changes;   // "DTR 1", "BRK 0", ... in order
    std::vector<termios> settings;      // each tcsetattr's settings as the program passed them
    std::vector<std::string> entries;   // all of them, interleaved as written
};

LineLog readLineLog(const std::string& path);
BoardModel replay(const std::vector<std::string>& changes);
// The level changes one frame causes from rest, `bits` as "10000000" with Bit1 first: Data up,
// Clock up and down, Data down for a 1; Clock up and down for a 0; then the latch pulse.
std::vector<std::string> frameChanges(const std::string& bits);
// The driver requests a frame costs on POSIX, as the preloaded library names them: one ioctl per
// line operation, Bit1 first ("TIOCMBIS DTR", "TIOCMBIS RTS", ..., "TIOCSBRK", "TIOCCBRK").
std::vector<std::string> posixFrameRequests(const std::string& bits);
// Under Wine the close writes the port's settings back, and Wine's SetCommState sets the modem
// lines from them (a TIOCMGET, then a TIOCMSET): the requests after the last latch without those.
std::vector<std::string> withoutWinesCloseRequests(std::vector<std::string> requests);
