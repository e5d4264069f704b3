#pragma once
// Reading what the preloaded modem-line library wrote: the ioctl requests a program issued on
// its port and the line levels that followed, replayed into the board model.

#include "tests/support/board_model.h"

#include <string>
#include <vector>

struct LineLog {
    std::vector<std::string> requests;  // "TIOCMBIS DTR", "TIOCSBRK", ... in order
    std::vector<std::string> changes;   // "DTR 1", "BRK 0", ... in order
    std::vector<std::string> entries;   // both, interleaved as written
};

LineLog readLineLog(const std::string& path);
BoardModel replay(const std::vector<std::string>& changes);
