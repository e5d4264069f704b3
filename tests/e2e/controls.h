#pragma once
// What the end-to-end tests share about the operator window and its port:
//
//   Point, centreOf    the centre of a control, in client-area pixels, from the one control table
//   Program            a program a parameterised session runs: its name, its command line
//                      (the executable last), whether it is the Windows one
//   mustRun            whether a program that is not there fails the run rather than skips it
//                      (the Linux program always; the Windows one when Wine is required)
//   holdersOf          the processes that hold a file open, as "pid pid "
//   anyProcessHolds    whether any does (under Wine the descriptor may be the wineserver's, so
//                      every process is looked at)

#include "panel/operator_window.h"

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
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

// By the file itself, not its name: a process in a mount namespace of its own (another test's
// pseudo-terminals, bound over names of the same spelling) has other files by those names.
inline std::string holdersOf(const std::string& path) {
    std::string found;
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", unreadable)) {
            struct stat held {};
            if (::stat(fd.path().c_str(), &held) == 0 && held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino &&
                held.st_rdev == wanted.st_rdev)
                found += pid + " ";
        }
    }
    return found;
}

inline bool anyProcessHolds(const std::string& path) { return !holdersOf(path).empty(); }

}  // namespace e2e
