#include "link/register_link.h"

#include <utility>

namespace {

RegisterLink theLink;
LineWatcher theWatcher = nullptr;

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

serial::LineOp lineOpFor(ControlLine line, bool on) {
    switch (line) {
    case ControlLine::Data: return on ? serial::LineOp::SetDtr : serial::LineOp::ClearDtr;
    case ControlLine::Clock: return on ? serial::LineOp::SetRts : serial::LineOp::ClearRts;
    case ControlLine::Latch: break;
    }
    return on ? serial::LineOp::SetBreak : serial::LineOp::ClearBreak;
}

// The failure as the operator will hear of it, with the system's own words.
serial::Failure lastCause() {
    serial::Failure cause = serial::lastFailure();
    if (cause.systemError != 0) cause.systemText = serial::systemText(cause.systemError);
    return cause;
}

bool failConnect(LinkFailure failure, serial::PortId port = serial::NoPort) {
    // The reason is taken before the close, which may fail on its own account.
    failure.cause = lastCause();
    if (port != serial::NoPort) serial::closePort(port);
    theLink.failure = std::move(failure);
    return false;
}

}  // namespace

std::string_view trimPortName(std::string_view typed) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const std::size_t first = typed.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return typed.substr(first, typed.find_last_not_of(blanks) - first + 1);
}

std::string cutPortName(std::string_view portName) {
    std::size_t characters = 0;
    std::size_t end = 0;
    while (end < portName.size()) {
        if (characters == LinkSettings::PortNameLimit) break;
        ++end;
        while (end < portName.size() && isContinuationByte(static_cast<unsigned char>(portName[end]))) ++end;
        ++characters;
    }
    return std::string(portName.substr(0, end));
}

std::string portDevice(std::string_view portName) {
    const std::string_view name = trimPortName(portName);
    return name.empty() ? std::string() : serial::devicePath(cutPortName(name));
}

bool connect(std::string_view portName) {
    if (theLink.connected) {
        // One port at a time; the open one stays as it is.
        theLink.failure = LinkFailure{{serial::FailureKind::InUse, 0, {}}, {}, false};
        return false;
    }

    // Blanks around a name are a slip of the keyboard (or of a copy), on every platform alike.
    const std::string_view name = trimPortName(portName);
    if (name.empty()) {
        // Nothing to map: "" would turn into the folder /dev/ rather than into a port.
        theLink.failure = LinkFailure{};
        theLink.failure.cause.kind = serial::FailureKind::NotFound;
        return false;
    }
    const std::string cut = cutPortName(name);
    // Member by member: a braced {} for the cause reads as uninitialised to GCC's optimiser.
    LinkFailure attempt;
    attempt.device = serial::devicePath(cut);
    attempt.nameCut = cut.size() < name.size();
    serial::PortId port = serial::openPort(attempt.device);
    if (port == serial::NoPort) return failConnect(std::move(attempt));

    serial::setQueueSizes(port, LinkSettings::QueueBytes, LinkSettings::QueueBytes);
    if (!serial::readSettings(port)) return failConnect(std::move(attempt), port);
    if (!serial::applySettings(port, LinkSettings::Format)) return failConnect(std::move(attempt), port);
    serial::setTimeouts(port, LinkSettings::Timeouts);

    theLink.port = port;
    theLink.connected = true;
    theLink.lost = false;
    theLink.failure = std::move(attempt);  // names the device, should the port be lost later
    // Rest: the clock first, so that no stray edge shifts a bit in while data settles. Each line
    // is switched once here, so an adapter that can't switch one shows it now, before any frame.
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Latch, false);
    setLine(ControlLine::Data, false);
    if (theLink.lost && theLink.failure.cause.kind != serial::FailureKind::Gone) {
        // Connected to an adapter that can't drive the board would only look like success.
        serial::closePort(theLink.port);
        theLink.port = serial::NoPort;
        theLink.connected = false;
        theLink.lost = false;
        return false;
    }
    return true;
}

void setLine(ControlLine line, bool on) {
    if (!theLink.connected) return;
    const bool taken = serial::escape(theLink.port, lineOpFor(line, on));
    if (theWatcher) theWatcher(line, on, taken);
    if (taken) return;
    // A failed edge is not retried, and the frame runs on to its end. What failed is remembered
    // so the operator can be told once the frame is over: a device that has gone, or a line the
    // adapter refused (some can't hold a break, some ports have no DTR/RTS at all); either way
    // the board did not get what the boxes show. The first failure's words are kept; every
    // refused line is named.
    const serial::FailureKind kind = serial::lastFailure().kind;
    if (kind != serial::FailureKind::Gone) theLink.failure.refusedLines |= lineBit(line);
    if (theLink.lost) return;
    theLink.lost = true;
    theLink.failure.cause = lastCause();
}

void disconnect() {
    if (!theLink.connected) return;
    serial::closePort(theLink.port);
    theLink.port = serial::NoPort;
    theLink.connected = false;
    theLink.lost = false;
}

bool isConnected() { return theLink.connected; }
bool isLost() { return theLink.lost; }
const LinkFailure& linkFailure() { return theLink.failure; }
void watchLines(LineWatcher watcher) { theWatcher = watcher; }

serial::PortId linkPort() { return theLink.connected ? theLink.port : serial::NoPort; }

void noteLinkFailure() {
    // As with a line operation: the frame runs on, the first failure's words are kept.
    if (theLink.lost) return;
    theLink.lost = true;
    theLink.failure.cause = lastCause();
}
