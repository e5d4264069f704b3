// The decisions per driver: which inputs the board's answer can be read on, whether a check may
// trust a read taken at once, and what becomes of the latch's break.
#include "adapters/driver_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serial::StatusLine;

struct Case {
    std::string driver;
    std::string family;
    bool cts, dsr, dcd, ri;
    bool fresh;
    BreakKind breakKind;
};

TEST(DriverFacts, EachDriverSaysWhatItReadsHowFreshAndWhatItsBreakIs) {
    const BreakKind Held = BreakKind::Held;
    const BreakKind Sim = BreakKind::MaySimulate;
    const BreakKind Refuse = BreakKind::MayRefuse;
    const std::vector<Case> cases = {
        // Linux
        {"ftdi_sio", "FTDI", true, true, true, true, true, Held},
        {"cp210x", "CP210x", true, true, true, true, true, Held},
        {"ch341-uart", "CH340/CH341", true, true, true, true, false, Sim},
        {"ch341", "CH340/CH341", true, true, true, true, false, Sim},
        {"pl2303", "PL2303", true, true, true, true, false, Refuse},
        {"cdc_acm", "CDC", false, true, true, true, false, Refuse},
        {"serial8250", "UART", true, true, true, true, true, Held},
        // Windows: every driver caches, FTDI's too; service names in any letter case
        {"FTDIBUS", "FTDI", true, true, true, true, false, Held},
        {"ftdibus", "FTDI", true, true, true, true, false, Held},
        {"usbser", "CDC", false, true, true, true, false, Refuse},
        {"USBSER", "CDC", false, true, true, true, false, Refuse},
        {"CH341SER_A64", "CH340/CH341", true, true, true, true, false, BreakKind::Unknown},
        {"Ser2pl64", "PL2303", true, true, true, true, false, Refuse},
        {"silabser", "CP210x", true, true, true, true, false, Held},
        // Unknown: every input, reads that may lag, nothing promised of the break
        {"", "", true, true, true, true, false, BreakKind::Unknown},
        {"ftdi", "", true, true, true, true, false, BreakKind::Unknown},
        {"cdc_acm2", "", true, true, true, true, false, BreakKind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const DriverFacts facts = driverFacts(c.driver);
        EXPECT_EQ(std::string(facts.family), c.family);
        EXPECT_EQ(canRead(facts, StatusLine::Cts), c.cts);
        EXPECT_EQ(canRead(facts, StatusLine::Dsr), c.dsr);
        EXPECT_EQ(canRead(facts, StatusLine::Dcd), c.dcd);
        EXPECT_EQ(canRead(facts, StatusLine::Ri), c.ri);
        EXPECT_EQ(facts.freshReads, c.fresh);
        EXPECT_EQ(facts.breakKind, c.breakKind);
    }
}

}  // namespace
