// The ports as the operator meets them: the lines the entry offers, the sentence a failed connect
// ends with, and when the list is read. Against the recording fakes.
#include "panel/event_loop.h"
#include "panel/operator_window.h"
#include "panel/port_offer.h"
#include "tests/fakes/fake_gui.h"
#include "tests/fakes/fake_ports.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const ports::Port Adapter{"ttyUSB0", "FT232R USB UART, FTDI", "/dev/ttyUSB0"};
const ports::Port BuiltIn{"COM1", "16550A", "/dev/ttyS0"};
const ports::Port Bare{"ttyACM0", "", "/dev/ttyACM0"};

TEST(PortWording, LinesAndTheSentenceThatNamesThePorts) {
    struct Case {
        std::vector<ports::Port> found;
        std::string sentence;
    };
    const Case cases[] = {
        {{}, "Keine seriellen Schnittstellen gefunden."},
        {{Bare}, "Vorhandene Schnittstellen: ttyACM0"},
        {{Adapter, BuiltIn, Bare},
         "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART, FTDI), COM1 (16550A), ttyACM0"},
    };
    for (const Case& c : cases) EXPECT_EQ(existingPortsSentence(c.found), c.sentence);

    const std::vector<gui::Choice> choices = portChoices({Adapter, Bare});
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].text, "ttyUSB0");  // what picking puts into the entry: the name alone
    EXPECT_EQ(choices[0].label, "ttyUSB0 (FT232R USB UART, FTDI)");
    EXPECT_EQ(choices[1].text, "ttyACM0");
    EXPECT_EQ(choices[1].label, "ttyACM0");
}

class PortOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_serial::reset();
        fake_gui::reset();
        fake_ports::set({});
        journal().clear();
    }
    void TearDown() override { fake_ports::set({}); }
    static int listings() {
        return static_cast<int>(std::count(journal().begin(), journal().end(), std::string("ports:list")));
    }
};

// The entry gets its choices and tooltip once the window is up, with the panel's words; the
// list is read each time it is asked for, never before.
TEST_F(PortOfferTest, TheEntryOffersThePortsReadAfreshEachTime) {
    fake_gui::script({});
    runProgram();
    const auto offer = fake_gui::offers().find(PortEntry);
    ASSERT_NE(offer, fake_gui::offers().end());
    ASSERT_NE(offer->second.source, nullptr);
    ASSERT_NE(offer->second.tooltip, nullptr);
    EXPECT_EQ(offer->second.menuItem, "Schnittstellen");
    EXPECT_EQ(offer->second.noChoices, "Keine Schnittstellen gefunden");
    EXPECT_EQ(listings(), 0);

    EXPECT_TRUE(offer->second.source().empty());
    fake_ports::set({Adapter, BuiltIn});
    const std::vector<gui::Choice> now = offer->second.source();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[1].label, "COM1 (16550A)");
    EXPECT_EQ(listings(), 2);

    // The fake maps names to "dev:<name>", which is no path: the tooltip is the whole text alone.
    const std::string longName(70, 'x');
    EXPECT_EQ(offer->second.tooltip(longName), longName);
}

TEST_F(PortOfferTest, APickedPortIsWhatConnects) {
    fake_ports::set({Adapter, BuiltIn});
    fake_gui::script({fake_gui::pick("ttyUSB0"), fake_gui::click(ConnectToggle)});
    runProgram();
    EXPECT_TRUE(fake_gui::messages().empty());
    EXPECT_NE(std::find(journal().begin(), journal().end(), "serial:open(dev:ttyUSB0)"), journal().end())
        << "journal: " << ::testing::PrintToString(journal());
}

// Only a device that isn't there brings the list into the message, read at that moment.
TEST_F(PortOfferTest, AFailedConnectNamesThePortsOnlyWhenTheDeviceIsMissing) {
    struct Case {
        serial::FailureKind kind;
        bool listed;
    };
    const Case cases[] = {{serial::FailureKind::NotFound, true},
                          {serial::FailureKind::InUse, false},
                          {serial::FailureKind::NoPermission, false}};
    for (const Case& c : cases) {
        SetUp();
        fake_ports::set({Adapter, BuiltIn});
        fake_serial::failStep(fake_serial::Step::Open, c.kind, 2);
        fake_gui::script({fake_gui::type("ttyUSB9"), fake_gui::click(ConnectToggle)});
        runProgram();
        ASSERT_EQ(fake_gui::messages().size(), 1u);
        const std::string& detail = fake_gui::messages()[0].detail;
        const std::string list = "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART, FTDI), COM1 (16550A).";
        if (c.listed) {
            ASSERT_GE(detail.size(), list.size());
            EXPECT_EQ(detail.substr(detail.size() - list.size()), list) << detail;
        } else {
            EXPECT_EQ(detail.find("Schnittstellen"), std::string::npos) << detail;
        }
        EXPECT_EQ(listings(), c.listed ? 1 : 0);
    }
}

}  // namespace
