// Serial facility on Windows: the status inputs and the waits around them.
#include "platform/serial/serial.h"
#include "platform/serial/serial_win32_parts.h"

#include <windows.h>

namespace serial {

// One GetCommModemStatus, which reports the four inputs at once.
bool readStatus(PortId port, StatusLine line, bool& level) {
    const HANDLE handle = win32::handleOf(port);
    if (handle == INVALID_HANDLE_VALUE) return win32::notOpen();
    DWORD bits = 0;
    if (!GetCommModemStatus(handle, &bits)) return win32::lineFailed();
    const DWORD mask = line == StatusLine::Cts ? MS_CTS_ON : line == StatusLine::Dsr ? MS_DSR_ON
                     : line == StatusLine::Dcd ? MS_RLSD_ON : MS_RING_ON;
    level = (bits & mask) != 0;
    return true;
}

// Sleep counts in the system's timer ticks (often 15.6 ms); a settle time is far shorter, so
// the last stretch is waited out on the performance counter.
void pauseFor(unsigned microseconds) {
    const unsigned long long until = serial::microseconds() + microseconds;
    for (unsigned long long now = serial::microseconds(); now < until; now = serial::microseconds()) {
        if (until - now > 20'000) Sleep(static_cast<DWORD>((until - now) / 1000 - 16));
        else SwitchToThread();
    }
}

unsigned long long microseconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const unsigned long long ticks = static_cast<unsigned long long>(now.QuadPart);
    const unsigned long long perSecond = static_cast<unsigned long long>(frequency.QuadPart);
    return ticks / perSecond * 1'000'000ULL + ticks % perSecond * 1'000'000ULL / perSecond;
}

}  // namespace serial
