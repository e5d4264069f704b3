#include "adapters/driver_facts.h"

namespace {

struct Known {
    std::string_view driver;
    DriverFacts facts;
};

// USB CDC's SERIAL_STATE notification carries DCD, DSR and RI, never CTS: Linux's cdc_acm reports
// CTS always on, and so no answer can be read there.
constexpr unsigned CdcInputs = AllInputs & ~statusBit(serial::StatusLine::Cts);

constexpr Known KnownDrivers[] = {
    // Linux: ftdi_sio and cp210x ask the chip with a control request for every read; ch341,
    // pl2303 and cdc_acm answer from what the chip's interrupt endpoint last sent.
    {"ftdi_sio", {"FTDI", AllInputs, true, BreakKind::Held}},
    {"cp210x", {"CP210x", AllInputs, true, BreakKind::Held}},
    // The tty's port is bound to ch341-uart, the USB interface under it to ch341.
    {"ch341-uart", {"CH340/CH341", AllInputs, false, BreakKind::MaySimulate}},
    {"ch341", {"CH340/CH341", AllInputs, false, BreakKind::MaySimulate}},
    {"pl2303", {"PL2303", AllInputs, false, BreakKind::MayRefuse}},
    {"cdc_acm", {"CDC", CdcInputs, false, BreakKind::MayRefuse}},
    // A built-in UART's driver reads its modem status register on every read.
    {"serial8250", {"UART", AllInputs, true, BreakKind::Held}},
    {"serial", {"UART", AllInputs, true, BreakKind::Held}},
    // Windows: every driver answers from what it last heard; FTDI's by its latency timer.
    {"FTDIBUS", {"FTDI", AllInputs, false, BreakKind::Held}},
    {"silabser", {"CP210x", AllInputs, false, BreakKind::Held}},
    // What WCH's own driver does on a CH340 without break is not known here.
    {"CH341SER_A64", {"CH340/CH341", AllInputs, false, BreakKind::Unknown}},
    {"CH341SER", {"CH340/CH341", AllInputs, false, BreakKind::Unknown}},
    {"Ser2pl64", {"PL2303", AllInputs, false, BreakKind::MayRefuse}},
    {"Ser2pl", {"PL2303", AllInputs, false, BreakKind::MayRefuse}},
    {"usbser", {"CDC", CdcInputs, false, BreakKind::MayRefuse}},
};

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

DriverFacts driverFacts(std::string_view driver) {
    for (const Known& known : KnownDrivers)
        if (sameLetters(known.driver, driver)) return known.facts;
    return {{}, AllInputs, false, BreakKind::Unknown};
}

bool canRead(const DriverFacts& facts, serial::StatusLine line) { return (facts.readable & statusBit(line)) != 0; }
