#pragma once
// The program's one link to the register board: a serial port whose three control lines
// carry data (DTR), shift clock (RTS) and latch strobe (TXD held in break).
//
//   connect      open and configure the port, bring the lines to rest; a blank name opens nothing
//   setLine      raise or drop one line: one driver operation
//   disconnect   close the port, touching no line first
//   isConnected  whether a port is open
//   isLost       whether a line operation failed since the port was connected: the device has
//                gone, or the adapter refused to switch a line
//   linkFailure  why the last connect failed, or why the open port was lost
//   watchLines   have every line operation reported as it is issued (a console log); off by default
//   portDevice   the device a typed name opens, as connect maps it (blanks dropped, name cut)
//   readAnswer   read one status input (the board's answer): one driver call; a failed read loses
//                the port as a failed line operation does (in board_answer.cpp, so the window,
//                which never reads one, links none of it)
//   watchAnswers have every status read reported as it is made; off by default
//   linkPort, noteLinkFailure   for the link's own files: the open port, and a status read that
//                failed under it

#include "platform/serial/serial.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class ControlLine { Data = 1, Clock = 2, Latch = 3 };

// One bit per line, for a set of lines.
constexpr unsigned lineBit(ControlLine line) { return 1u << static_cast<unsigned>(line); }

namespace LinkSettings {
// Characters of the typed name that reach the device path; the rest is dropped.
inline constexpr std::size_t PortNameLimit = 59;
inline constexpr unsigned QueueBytes = 1024;
// RTS must stay ours to switch, so neither CTS flow control nor driver-owned RTS.
inline constexpr serial::LineFormat Format{300, 8, serial::Parity::None, serial::StopBits::One,
                                           /*ctsOutputFlow=*/false, /*rtsByDriver=*/false};
// No byte is ever read or written; these only keep a stray transfer from blocking.
inline constexpr serial::ByteTimeouts Timeouts{0xFFFFFFFFu, 0, 0};
}  // namespace LinkSettings

// A reason travels beside a result: connect stays a plain yes or no.
struct LinkFailure {
    serial::Failure cause;
    std::string device;    // what the typed name turned into
    bool nameCut = false;  // the typed name was longer than PortNameLimit, so only its start was tried
    // The lines (lineBit) whose operation the driver refused, or failed for a reason other than
    // a device that has gone: the board did not get what the program asked of it.
    unsigned refusedLines = 0;
};

struct RegisterLink {
    serial::PortId port = serial::NoPort;
    bool connected = false;
    bool lost = false;  // a line operation failed under the open port; it stays open until disconnect
    LinkFailure failure;
};

// The typed name without the blanks around it (spaces, tabs, line ends): what connect maps.
std::string_view trimPortName(std::string_view typed);

// The typed name cut to its first PortNameLimit characters (UTF-8, never split inside one).
std::string cutPortName(std::string_view portName);

std::string portDevice(std::string_view portName);

bool connect(std::string_view portName);
void setLine(ControlLine line, bool on);
void disconnect();
bool isConnected();
bool isLost();
const LinkFailure& linkFailure();

// Called by setLine right after its driver call, with whether the driver took it. Null: no call.
using LineWatcher = void (*)(ControlLine line, bool on, bool taken);
void watchLines(LineWatcher watcher);

bool readAnswer(serial::StatusLine line, bool& level);

// Called by readAnswer right after its driver call, with the level read and whether the driver
// answered at all. Null: no call.
using AnswerWatcher = void (*)(serial::StatusLine line, bool level, bool taken);
void watchAnswers(AnswerWatcher watcher);

serial::PortId linkPort();
void noteLinkFailure();
