#include "tests/support/line_log.h"

#include <fstream>

LineLog readLineLog(const std::string& path) {
    LineLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        log.entries.push_back(line);
        if (line.rfind("ioctl ", 0) == 0) log.requests.push_back(line.substr(6));
        if (line.rfind("line ", 0) == 0) log.changes.push_back(line.substr(5));
    }
    return log;
}

BoardModel replay(const std::vector<std::string>& changes) {
    BoardModel board;
    for (const std::string& change : changes) {
        const bool level = change.size() > 4 && change[4] == '1';
        if (change.rfind("DTR", 0) == 0) driveBoard(board, BoardSignal::Dtr, level);
        if (change.rfind("RTS", 0) == 0) driveBoard(board, BoardSignal::Rts, level);
        if (change.rfind("BRK", 0) == 0) driveBoard(board, BoardSignal::Break, level);
    }
    return board;
}
