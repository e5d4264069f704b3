// Serial facility on Windows: KERNEL32 communications functions, one call per driver step.
#include "platform/serial/serial.h"
#include "platform/serial/serial_win32_parts.h"

#include "platform/ports/port_devices_win32.h"
#include "platform/text/text_cp1252.h"

#include <windows.h>

#include <setupapi.h>

#include <array>
#include <string>
#include <string_view>

namespace {

struct OpenPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB settings{};  // as GetCommState reported it; SetCommState changes only what the link asks
    bool settingsRead = false;  // settings and timeouts are written back before the handle is closed
    COMMTIMEOUTS timeouts{};
    bool timeoutsRead = false;
    // Run by Windows' own driver for CDC-ACM devices (usbser.sys), which sends the line state to
    // the device only when DTR is written: an RTS change alone never leaves the PC.
    bool cdcDriver = false;
    bool dtrOn = false;  // DTR's level, written again after each RTS change on such a driver
};

// Ports are numbered by their slot here; the handle never leaves this file.
std::array<OpenPort, 8> ports;
serial::Failure theFailure;

// The system's own sentence for an error, in the ANSI code page that the program takes as
// Windows-1252, without the line end FormatMessage puts after it.
std::string describe(DWORD code) {
    char* buffer = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return fromCp1252(text);
}

enum class Step { Open, Settings, Line };

// winerror.h's ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
constexpr DWORD ErrorNoSuchDevice = 433;

// Connecting: nothing was working yet, so nothing can have been lost. A handle that takes no
// serial request (a plain file, NUL, a console) is no serial port.
serial::FailureKind connectKindOf(DWORD code, Step step) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ErrorNoSuchDevice:
    case ERROR_NOT_READY:
        return serial::FailureKind::NotFound;
    case ERROR_ACCESS_DENIED:  // a COM port that another program has open
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return step == Step::Open ? serial::FailureKind::InUse : serial::FailureKind::Other;
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_BAD_COMMAND:
        return serial::FailureKind::NotSerial;
    case ERROR_INVALID_PARAMETER: return serial::FailureKind::SettingsRefused;
    default: break;
    }
    return serial::FailureKind::Other;
}

serial::FailureKind kindOf(DWORD code, Step step) {
    if (step != Step::Line) return connectKindOf(code, step);
    switch (code) {
    // What a port that was working reports once its device has been removed under the open
    // handle; a USB adapter pulled out answers access denied. Wine passes on what the tty says:
    // EIO as ERROR_NOT_READY, ENODEV as ERROR_GEN_FAILURE, ENXIO as ERROR_NO_SUCH_DEVICE.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_INVALID_HANDLE:
    case ErrorNoSuchDevice:
        return serial::FailureKind::Gone;
    // A driver whose device has no such line or can't hold a break. Wine passes on the tty's
    // refusal: ENOTTY and EOPNOTSUPP as ERROR_NOT_SUPPORTED, EINVAL as ERROR_INVALID_PARAMETER,
    // EPIPE (a CDC device that stalls the request) as ERROR_PIPE_NOT_CONNECTED.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_PIPE_NOT_CONNECTED:
        return serial::FailureKind::Unsupported;
    default: break;
    }
    return serial::FailureKind::Other;
}

// Cheap on purpose: a port whose lines fail fails on every operation of a frame. The system's
// words are looked up only when somebody asks.
bool failed(Step step) {
    const DWORD code = GetLastError();
    theFailure = serial::Failure{kindOf(code, step), static_cast<long>(code), {}};
    return false;
}

// The name in the device namespace: "\\.\COM5" -> "COM5".
std::string_view deviceName(std::string_view path) {
    constexpr std::string_view DevicePrefix = "\\\\.\\";
    if (path.substr(0, DevicePrefix.size()) == DevicePrefix) path.remove_prefix(DevicePrefix.size());
    return path;
}

// The devices every Windows system has under these names answer no serial request, and the
// console ones would be taken from the program's own console, if it has one: none is opened.
bool isReservedDevice(std::string_view path) {
    path = deviceName(path);
    if (!path.empty() && path.back() == ':') path.remove_suffix(1);
    const std::string name(path);
    for (const char* reserved : {"NUL", "CON", "CONIN$", "CONOUT$"})
        if (lstrcmpiA(name.c_str(), reserved) == 0) return true;
    return false;
}

// Whether the device manager runs this port with usbser, Windows' driver for CDC-ACM devices
// (microcontroller boards, many USB serial adapters). A port it doesn't know (no Plug and Play
// device, a virtual port) is run by some other driver.
bool runByCdcDriver(std::string_view path) {
    const std::string name(deviceName(path));
    for (const port_devices::PortProperty& device : port_devices::portDeviceProperties(SPDRP_SERVICE))
        if (lstrcmpiA(device.port.c_str(), name.c_str()) == 0 && lstrcmpiA(device.value.c_str(), "usbser") == 0)
            return true;
    return false;
}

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
    if (free == ports.size()) {
        theFailure = Failure{FailureKind::Other, ERROR_TOO_MANY_OPEN_FILES, {}};
        return NoPort;
    }

    if (isReservedDevice(path)) {
        theFailure = Failure{FailureKind::NotSerial, 0, {}};
        return NoPort;
    }
    const std::string bytes = toCp1252(path);
    HANDLE handle = CreateFileA(bytes.c_str(), GENERIC_READ | GENERIC_WRITE, /*no sharing*/ 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failed(Step::Open);
        // A folder answers access denied, as a port that another program holds does.
        const DWORD attributes = GetFileAttributesA(bytes.c_str());
        if (theFailure.kind == FailureKind::InUse && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            theFailure.kind = FailureKind::NotSerial;
        return NoPort;
    }
    ports[free] = OpenPort{};
    ports[free].handle = handle;
    ports[free].cdcDriver = runByCdcDriver(path);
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
    if (!GetCommState(open->handle, &open->settings)) return failed(Step::Settings);
    open->settingsRead = true;
    // The time-outs too, so the next program finds the port as this one did.
    open->timeoutsRead = GetCommTimeouts(open->handle, &open->timeouts) != 0;
    return true;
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
    if (!SetCommState(open->handle, &settings)) return failed(Step::Settings);
    // What the driver now does with DTR: raise it (enabled, or by handshake while it can take
    // input) or drop it.
    open->dtrOn = settings.fDtrControl != DTR_CONTROL_DISABLE;
    return true;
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
    if (!open) {
        theFailure = Failure{FailureKind::Other, ERROR_INVALID_HANDLE, {}};
        return false;
    }
    if (!EscapeCommFunction(open->handle, escapeCode(op))) return failed(Step::Line);
    if (op == LineOp::SetDtr || op == LineOp::ClearDtr) open->dtrOn = op == LineOp::SetDtr;
    if (!open->cdcDriver || (op != LineOp::SetRts && op != LineOp::ClearRts)) return true;
    // DTR written again at the level it has: usbser then sends the whole line state, the new
    // RTS with it, and DTR does not change. Without it the board's clock never moves.
    return EscapeCommFunction(open->handle, open->dtrOn ? SETDTR : CLRDTR) || failed(Step::Line);
}

void closePort(PortId port) {
    OpenPort* open = portAt(port);
    if (!open) return;
    // Left as found, as far as the driver still takes it (a port that was pulled out takes
    // nothing, and is closed all the same).
    if (open->settingsRead) SetCommState(open->handle, &open->settings);
    if (open->timeoutsRead) SetCommTimeouts(open->handle, &open->timeouts);
    CloseHandle(open->handle);
    *open = OpenPort{};
}

Failure lastFailure() { return theFailure; }

namespace win32 {
HANDLE handleOf(PortId port) {
    OpenPort* open = portAt(port);
    return open ? open->handle : INVALID_HANDLE_VALUE;
}
bool lineFailed() { return failed(Step::Line); }
bool notOpen() {
    theFailure = Failure{FailureKind::Other, ERROR_INVALID_HANDLE, {}};
    return false;
}
}  // namespace win32

// Windows has no lock files: a port opened without sharing is locked for every program.
LockNote lockNote() { return {}; }

std::string systemText(long systemError) { return describe(static_cast<DWORD>(systemError)); }

}  // namespace serial
