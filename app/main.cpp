// Klemmbit: tests an eight-output shift-register board on a serial port's control lines.
#include "panel/event_loop.h"

#include <clocale>

int main() {
    // The user's locale, as GTK programs take it, so the system's words in a message (strerror)
    // come in the user's language; Windows' FormatMessage does so by itself.
    std::setlocale(LC_ALL, "");
    return runProgram();
}
