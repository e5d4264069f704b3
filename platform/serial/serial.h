#pragma once
// The serial facility: one function per driver step, ports addressed by number.
//
//   devicePath     the operating system's device for a (cut) port name
//   openPort       open read/write, unshared, existing devices only
//   setQueueSizes  driver input and output queue sizes
//   readSettings   fetch the driver's current settings, kept with the port
//   applySettings  apply a line format on top of what readSettings fetched
//   setTimeouts    byte time-outs (no byte is ever transferred)
//   escape         one modem-line change, one driver call (on Windows' CDC driver, which sends
//                  the lines only when DTR is written, an RTS change is followed by DTR at its level)
//   readStatus     the level of one status input (CTS, DSR, DCD, RI): one driver call
//   pauseFor       wait this many microseconds, for an adapter whose status reads lag
//   microseconds   a steady clock, to time the reads
//   closePort      close, the settings readSettings fetched written back first; the lines fall
//                  to whatever the driver does
//   lastFailure    why the call that failed last failed: a kind and the system's error number
//   lockNote       whether the last port opened went without the lock file other tools honour, and why
//   systemText     the system's own words for such a number
//
// Texts are UTF-8; a backend converts to its own encoding at its edge.
// Built by serial_win32.cpp or serial_posix.cpp, and by a recording fake in the unit tests.

#include <string>
#include <string_view>

namespace serial {

using PortId = int;
inline constexpr PortId NoPort = -1;

enum class Parity { None, Odd, Even };
enum class StopBits { One, Two };

struct LineFormat {
    unsigned baud;
    unsigned dataBits;
    Parity parity;
    StopBits stopBits;
    bool ctsOutputFlow;  // driver holds back output while CTS is low
    bool rtsByDriver;    // driver owns RTS (handshake/toggle) instead of the program
};

struct ByteTimeouts {
    unsigned readIntervalMs;
    unsigned readTotalMs;
    unsigned writeTotalMs;
};

enum class LineOp { SetDtr, ClearDtr, SetRts, ClearRts, SetBreak, ClearBreak };

// The port's status inputs, any of which the board's answer may be wired to.
enum class StatusLine { Cts, Dsr, Dcd, Ri };

// What went wrong, as far as the operator can act on it. The wording is the panel's.
enum class FailureKind {
    None,
    NotFound,         // no device by that name
    NoPermission,     // this account may not open it
    InUse,            // another program holds the port
    NotSerial,        // it exists but is no serial port
    Reserved,         // a terminal that must be left alone: a console, the program's own terminal
    SettingsRefused,  // the port does not take the line format
    Gone,             // the device went away while open (an adapter pulled out)
    Unsupported,      // the adapter has no such line or can't hold such a condition (a break)
    Other,
};

struct Failure {
    FailureKind kind = FailureKind::None;
    long systemError = 0;    // errno, or GetLastError()
    std::string systemText;  // the system's own words for systemError, UTF-8; filled in by whoever reports it
    // InUse at open, where the system shows it: the program that holds the port, or failing
    // that the account whose lock file can't be read. 0 and empty when unknown.
    long holderPid = 0;
    std::string holderName{};
    std::string holderUser{};
};

std::string devicePath(std::string_view portName);
PortId openPort(const std::string& path);
bool setQueueSizes(PortId port, unsigned inputBytes, unsigned outputBytes);
bool readSettings(PortId port);
bool applySettings(PortId port, const LineFormat& format);
bool setTimeouts(PortId port, const ByteTimeouts& timeouts);
bool escape(PortId port, LineOp op);
// `level` is true where the input is on (the status bit set), as the driver reports it now:
// many drivers report it from a cache, refreshed by interrupt or with the bulk data.
bool readStatus(PortId port, StatusLine line, bool& level);
void pauseFor(unsigned microseconds);
unsigned long long microseconds();
void closePort(PortId port);
// Set by every call that fails (openPort, readSettings, applySettings, escape, ...); a call that
// succeeds leaves it as it was. Cheap: it carries no text.
Failure lastFailure();
std::string systemText(long systemError);

// Why a port was opened without the lock file (LCK..<device>) that other serial tools on Linux
// honour. The port is exclusive all the same; only tools that look at lock files alone are not told.
enum class LockSkip {
    None,
    NotALockFile,       // something else lies under the lock's name: a FIFO, a link, a folder, ...
    StaleNotOurs,       // a lock left by a program that has ended, which this account may not replace
    FolderNotWritable,  // this account may not make files in the lock folder
    Other,              // the system refused for another reason (systemError)
};

// How the last successful openPort stands with the lock files. Cleared by every openPort, so a
// failed open leaves it empty; empty on Windows, which has no lock files.
struct LockNote {
    bool skipped = false;
    LockSkip why = LockSkip::None;
    std::string path;         // the lock file, "/run/lock/LCK..ttyUSB0"
    long systemError = 0;     // what the system said, where it said something
    std::string systemText;   // the system's words for it
    std::string ownerUser;    // StaleNotOurs: the account the old lock belongs to
    std::string writerGroup;  // FolderNotWritable: a group other than root's whose members may write the folder
};
LockNote lockNote();

}  // namespace serial
