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

// Slept, never spun: a waitable timer, of high resolution where the system has one (Windows 10
// 1803 and later), else of the system's timer ticks (often 15.6 ms), which only waits longer.
// Waited again for what is left, should the timer wake a little early.
void pauseFor(unsigned microseconds) {
    constexpr DWORD HighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, HighResolution, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    const unsigned long long until = serial::microseconds() + microseconds;
    for (unsigned long long now = serial::microseconds(); now < until; now = serial::microseconds()) {
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>((until - now) * 10);  // relative, in 100 ns
        if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(static_cast<DWORD>((until - now + 999) / 1000));
            continue;
        }
        WaitForSingleObject(timer, INFINITE);
    }
    if (timer != nullptr) CloseHandle(timer);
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
