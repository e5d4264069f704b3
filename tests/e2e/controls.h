#pragma once
// What the end-to-end tests share about the operator window and its port:
//
//   Point, centreOf    the centre of a control, in client-area pixels, from the one control table
//   Program            a program a parameterised session runs: its name, its command line
//                      (the executable last), whether it is the Windows one
//   mustRun            whether a program that is not there fails the run rather than skips it
//                      (the Linux program always; the Windows one when Wine is required)
//   holdersOf          the processes that hold this very file open, as "pid pid " (see
//                      processesHolding: a pty of the same number in another devpts instance is
//                      another file)
//   anyProcessHolds    whether any does (under Wine the descriptor may be the wineserver's, so
//                      every process is looked at)

#include "panel/operator_window.h"
#include "tests/support/process.h"

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace e2e {

struct Point {
    int x;
    int y;
};

inline Point centreOf(int control) {
    const gui::ControlRow& row = ControlTable[static_cast<std::size_t>(control - 1)];
    return {row.x + row.width / 2, row.y + row.height / 2};
}

struct Program {
    const char* name;
    std::vector<std::string> command;
    bool windows;
};

inline bool mustRun(bool windows) { return !windows || std::getenv("KLEMMBIT_REQUIRE_WINE") != nullptr; }

inline std::string holdersOf(const std::string& path) { return processesHolding(path); }

inline bool anyProcessHolds(const std::string& path) { return !holdersOf(path).empty(); }

}  // namespace e2e
