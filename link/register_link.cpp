#include "link/register_link.h"

namespace {

RegisterLink theLink;

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

serial::LineOp lineOpFor(ControlLine line, bool on) {
    switch (line) {
    case ControlLine::Data: return on ? serial::LineOp::SetDtr : serial::LineOp::ClearDtr;
    case ControlLine::Clock: return on ? serial::LineOp::SetRts : serial::LineOp::ClearRts;
    case ControlLine::Latch: break;
    }
    return on ? serial::LineOp::SetBreak : serial::LineOp::ClearBreak;
}

bool failConnect(serial::PortId port) {
    serial::closePort(port);
    return false;
}

}  // namespace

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

bool connect(std::string_view portName) {
    if (theLink.connected) return false;  // one port at a time; the open one stays as it is

    serial::PortId port = serial::openPort(serial::devicePath(cutPortName(portName)));
    if (port == serial::NoPort) return false;

    serial::setQueueSizes(port, LinkSettings::QueueBytes, LinkSettings::QueueBytes);
    if (!serial::readSettings(port)) return failConnect(port);
    if (!serial::applySettings(port, LinkSettings::Format)) return failConnect(port);
    serial::setTimeouts(port, LinkSettings::Timeouts);

    theLink.port = port;
    theLink.connected = true;
    // Rest: the clock first, so that no stray edge shifts a bit in while data settles.
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Latch, false);
    setLine(ControlLine::Data, false);
    return true;
}

void setLine(ControlLine line, bool on) {
    if (!theLink.connected) return;
    serial::escape(theLink.port, lineOpFor(line, on));  // a failed edge is neither retried nor reported
}

void disconnect() {
    if (!theLink.connected) return;
    serial::closePort(theLink.port);
    theLink.port = serial::NoPort;
    theLink.connected = false;
}

bool isConnected() { return theLink.connected; }
