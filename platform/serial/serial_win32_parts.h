#pragma once
// What the Windows serial backend's files share: the handle behind a port number, and the
// failure record of a driver step. The status reads live in a file of their own
// (status_win32.cpp), so a program that never reads a status input links neither them nor the
// KERNEL32 imports they bring.

#include "platform/serial/serial.h"

#include <windows.h>

namespace serial::win32 {
HANDLE handleOf(PortId port);  // INVALID_HANDLE_VALUE for a port that is not open
bool lineFailed();             // records GetLastError() as a failed line step; false
bool notOpen();                // records a port that is not open; false
}  // namespace serial::win32
