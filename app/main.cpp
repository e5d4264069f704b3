// Klemmbit: tests an eight-output shift-register board on a serial port's control lines.
#include "panel/event_loop.h"

int main() { return runProgram(); }
