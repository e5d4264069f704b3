/*
 * Sorts a log's lines into vectors by prefix, and builds the lists a test can compare them with.
 * The level changes read from a log can go straight into replay, which drives a board at rest
 * through them in order.
 */
#include "tests/support/line_log.h"

#include <cstdio>
#include <fstream>

LineLog readLineLog(const std::string& path) {
    LineLog log;
    // A file that can't be opened gives an empty log, not an error.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        log.entries.push_back(line);
        if (line.rfind("ioctl ", 0) == 0) log.requests.push_back(line.substr(6));
        if (line.rfind("line ", 0) == 0) log.changes.push_back(line.substr(5));
        unsigned long flags[5];
        // All five numbers must parse; a line cut short stays in entries only.
        if (std::sscanf(line.c_str(), "termios %lx %lx %lx %lx %lx", &flags[0], &flags[1], &flags[2], &flags[3],
                        &flags[4]) == 5) {
            termios settings{};
            settings.c_iflag = static_cast<tcflag_t>(flags[0]);
            settings.c_oflag = static_cast<tcflag_t>(flags[1]);
            settings.c_cflag = static_cast<tcflag_t>(flags[2]);
            settings.c_lflag = static_cast<tcflag_t>(flags[3]);
            cfsetospeed(&settings, static_cast<speed_t>(flags[4]));
            log.settings.push_back(settings);
        }
    }
    return log;
}

BoardModel replay(const std::vector<std::string>& changes) {
    BoardModel board;
    for (const std::string& change : changes) {
        // Each signal name has three letters, so the level is at index 4; a shorter entry counts
        // as low.
        const bool level = change.size() > 4 && change[4] == '1';
        if (change.rfind("DTR", 0) == 0) driveBoard(board, BoardSignal::Dtr, level);
        if (change.rfind("RTS", 0) == 0) driveBoard(board, BoardSignal::Rts, level);
        if (change.rfind("BRK", 0) == 0) driveBoard(board, BoardSignal::Break, level);
    }
    return board;
}

std::vector<std::string> frameChanges(const std::string& bits) {
    std::vector<std::string> changes;
    for (char bit : bits) {
        // Only real changes are listed, so a 0 leaves DTR out: "10" gives DTR up, a clock, DTR
        // down, a clock and the latch.
        if (bit == '1') changes.push_back("DTR 1");
        changes.insert(changes.end(), {"RTS 1", "RTS 0"});
        if (bit == '1') changes.push_back("DTR 0");
    }
    changes.insert(changes.end(), {"BRK 1", "BRK 0"});
    return changes;
}

std::vector<std::string> posixFrameRequests(const std::string& bits) {
    std::vector<std::string> requests;
    for (char bit : bits) {
        if (bit == '1') requests.push_back("TIOCMBIS DTR");
        // DTR is cleared after a 0 as well, so "10" costs 4 + 3 + 2 = 9 requests.
        requests.insert(requests.end(), {"TIOCMBIS RTS", "TIOCMBIC RTS", "TIOCMBIC DTR"});
    }
    requests.insert(requests.end(), {"TIOCSBRK", "TIOCCBRK"});
    return requests;
}

std::vector<std::string> withoutWinesCloseRequests(std::vector<std::string> requests) {
    // Trims from the end and stops at the first other request, so earlier ones of these kinds
    // stay.
    while (!requests.empty() && (requests.back() == "TIOCMGET" || requests.back().rfind("TIOCMSET", 0) == 0))
        requests.pop_back();
    return requests;
}
