#pragma once
// What a port's driver can do for the board, by the driver's name as the system gives it (the
// tty's device driver on Linux, the device's service on Windows): which status inputs it can
// read, whether a read asks the chip afresh or answers from a cache that may lag, and what
// becomes of a break. Portable data for both front ends; the link knows no driver by name.
//
//   driverFacts   the facts for a driver's name (Windows' service names in any letter case);
//                 an unknown or empty name gets the cautious facts: every input, reads that may
//                 lag, a break as the adapter does it
//   canRead       whether the driver reports that status input as the chip sees it
//   SlowLatchUs   a latch that takes this long on a driver that may simulate the break was simulated

#include "platform/serial/serial.h"

#include <string_view>

enum class BreakKind {
    Held,         // the chip holds TXD in break as long as asked
    MaySimulate,  // some chips have no break; the driver then sends a NUL byte at its lowest baud rate
    MayRefuse,    // some devices or clones refuse the request (a CDC device without the capability, a stall)
    Unknown,
};

struct DriverFacts {
    std::string_view family;  // the adapter family, as the operator knows it ("FTDI", "CDC"); empty: unknown
    unsigned readable = 0;    // statusBit of each input the driver reports as the chip sees it
    bool freshReads = false;  // each status read asks the chip (one request) instead of a cache
    BreakKind breakKind = BreakKind::Unknown;
};

constexpr unsigned statusBit(serial::StatusLine line) { return 1u << static_cast<unsigned>(line); }
inline constexpr unsigned AllInputs = statusBit(serial::StatusLine::Cts) | statusBit(serial::StatusLine::Dsr) |
                                      statusBit(serial::StatusLine::Dcd) | statusBit(serial::StatusLine::Ri);
inline constexpr unsigned long long SlowLatchUs = 100'000;

DriverFacts driverFacts(std::string_view driver);
bool canRead(const DriverFacts& facts, serial::StatusLine line);
