// Linked into the test programs that start other programs on pseudo-terminals: everything they
// start runs on the test board (the preloaded modem-line library), so a pty has the modem lines
// a serial port has. A program under test that finds a line refused fails its connect, as it
// must on a real adapter; a test that wants such an adapter names it with KLEMMBIT_BOARD.
#include <cstdlib>

namespace {

const bool everyChildOnTheBoard = [] {
    // Kept when a test's own environment already names a preload.
    ::setenv("LD_PRELOAD", KLEMMBIT_MODEM_LINES_PRELOAD, 0);
    return true;
}();

}  // namespace
