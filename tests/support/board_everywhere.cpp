// Linked into the test programs that start other programs on pseudo-terminals: everything they
// start runs on the test board (the preloaded modem-line library), so a pty has the modem lines
// a serial port has. A program under test that finds a line refused fails its connect, as it
// must on a real adapter; a test that wants such an adapter names it with KLEMMBIT_BOARD.
#include <cstdlib>
#include <string>

namespace {

const bool everyChildOnTheBoard = [] {
    // Added to what is preloaded already (valgrind preloads its own, and takes it off again for
    // the programs started under it).
    const std::string board = KLEMMBIT_MODEM_LINES_PRELOAD;
    const char* preloaded = std::getenv("LD_PRELOAD");
    std::string all = preloaded ? preloaded : "";
    if (all.find(board) == std::string::npos) all += (all.empty() ? "" : ":") + board;
    ::setenv("LD_PRELOAD", all.c_str(), 1);
    return true;
}();

}  // namespace
