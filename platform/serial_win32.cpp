// Serial facility on Windows: KERNEL32 communications functions, one call per driver step.
#include "platform/serial.h"

#include "platform/text_cp1252.h"

#include <windows.h>

#include <array>

namespace {

struct OpenPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB settings{};  // as GetCommState reported it; SetCommState changes only what the link asks
};

// Ports are numbered by their slot here; the handle never leaves this file.
std::array<OpenPort, 8> ports;

OpenPort* portAt(serial::PortId port) {
    if (port < 0 || static_cast<std::size_t>(port) >= ports.size()) return nullptr;
    OpenPort& slot = ports[static_cast<std::size_t>(port)];
    return slot.handle == INVALID_HANDLE_VALUE ? nullptr : &slot;
}

BYTE parityCode(serial::Parity parity) {
    switch (parity) {
    case serial::Parity::Odd: return ODDPARITY;
    case serial::Parity::Even: return EVENPARITY;
    case serial::Parity::None: break;
    }
    return NOPARITY;
}

DWORD escapeCode(serial::LineOp op) {
    switch (op) {
    case serial::LineOp::SetDtr: return SETDTR;
    case serial::LineOp::ClearDtr: return CLRDTR;
    case serial::LineOp::SetRts: return SETRTS;
    case serial::LineOp::ClearRts: return CLRRTS;
    case serial::LineOp::SetBreak: return SETBREAK;
    case serial::LineOp::ClearBreak: break;
    }
    return CLRBREAK;
}

}  // namespace

namespace serial {

std::string devicePath(std::string_view portName) {
    // "\\.\" reaches the device namespace directly: without it only COM1..COM9 open, and a name
    // like "COM10" would be taken for a file. A name that already has the prefix gets it again.
    return "\\\\.\\" + std::string(portName);
}

PortId openPort(const std::string& path) {
    std::size_t free = 0;
    while (free < ports.size() && ports[free].handle != INVALID_HANDLE_VALUE) ++free;
    if (free == ports.size()) return NoPort;

    const std::string bytes = toCp1252(path);
    HANDLE handle = CreateFileA(bytes.c_str(), GENERIC_READ | GENERIC_WRITE, /*no sharing*/ 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return NoPort;
    ports[free] = OpenPort{handle, DCB{}};
    return static_cast<PortId>(free);
}

bool setQueueSizes(PortId port, unsigned inputBytes, unsigned outputBytes) {
    OpenPort* open = portAt(port);
    return open && SetupComm(open->handle, inputBytes, outputBytes);
}

bool readSettings(PortId port) {
    OpenPort* open = portAt(port);
    if (!open) return false;
    open->settings = DCB{};
    open->settings.DCBlength = sizeof(DCB);
    return GetCommState(open->handle, &open->settings);
}

bool applySettings(PortId port, const LineFormat& format) {
    OpenPort* open = portAt(port);
    if (!open) return false;
    DCB settings = open->settings;
    settings.BaudRate = format.baud;
    settings.ByteSize = static_cast<BYTE>(format.dataBits);
    settings.Parity = parityCode(format.parity);
    settings.StopBits = format.stopBits == StopBits::Two ? TWOSTOPBITS : ONESTOPBIT;
    settings.fOutxCtsFlow = format.ctsOutputFlow;
    settings.fRtsControl = format.rtsByDriver ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_DISABLE;
    // fDtrControl, fOutxDsrFlow, fDsrSensitivity, fOutX and fInX stay as the driver reported them.
    return SetCommState(open->handle, &settings);
}

bool setTimeouts(PortId port, const ByteTimeouts& timeouts) {
    OpenPort* open = portAt(port);
    if (!open) return false;
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = timeouts.readIntervalMs;
    values.ReadTotalTimeoutConstant = timeouts.readTotalMs;
    values.WriteTotalTimeoutConstant = timeouts.writeTotalMs;
    return SetCommTimeouts(open->handle, &values);
}

bool escape(PortId port, LineOp op) {
    OpenPort* open = portAt(port);
    return open && EscapeCommFunction(open->handle, escapeCode(op));
}

void closePort(PortId port) {
    OpenPort* open = portAt(port);
    if (!open) return;
    CloseHandle(open->handle);
    *open = OpenPort{};
}

}  // namespace serial
