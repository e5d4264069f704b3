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

// Name, description and device path; the serial number is left out and stays empty. The three
// differ in what they can say about themselves, down to Bare, whose empty description must leave
// no empty brackets behind.
const ports::Port Adapter{"ttyUSB0", "FT232R USB UART, FTDI", "/dev/ttyUSB0"};
const ports::Port BuiltIn{"COM1", "16550A", "/dev/ttyS0"};
const ports::Port Bare{"ttyACM0", "", "/dev/ttyACM0"};

TEST(PortWording, LinesAndTheSentenceThatNamesThePorts) {
    struct Case {
        std::vector<ports::Port> found;
        std::string sentence;
    };
    // With ports, the sentence has no full stop, because the failure message that takes it in adds
    // one. The sentence for no ports is complete as it stands.
    const Case cases[] = {
        {{}, "Keine seriellen Schnittstellen gefunden."},
        {{Bare}, "Vorhandene Schnittstellen: ttyACM0"},
        {{Adapter, BuiltIn, Bare},
         "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART, FTDI), COM1 (16550A), ttyACM0"},
    };
    for (const Case& c : cases) EXPECT_EQ(existingPortsSentence(c.found), c.sentence);

    const std::vector<gui::Choice> choices = portChoices({Adapter, Bare});
    // An assertion rather than an expectation, since the lines below index into the list.
    ASSERT_EQ(choices.size(), 2u);
    EXPECT_EQ(choices[0].text, "ttyUSB0");  // what picking puts into the entry: the name alone
    EXPECT_EQ(choices[0].label, "ttyUSB0 (FT232R USB UART, FTDI)");
    EXPECT_EQ(choices[1].text, "ttyACM0");
    EXPECT_EQ(choices[1].label, "ttyACM0");
}

// Two adapters that describe themselves alike are told apart by their serial numbers; one alone,
// or one of a pair without a number, keeps its plain line.
TEST(PortWording, AdaptersThatReadAlikeShowTheirSerialNumbers) {
    // Gives each adapter the same description, so that only name, path and serial number can
    // differ.
    const auto ftdi = [](const std::string& name, const std::string& serial) {
        return ports::Port{name, "FT232R USB UART, FTDI", "/dev/" + name, serial};
    };
    struct Case {
        std::string what;
        std::vector<ports::Port> found;
        std::vector<std::string> labels;
    };
    // A serial number appears only where another port in the same list has the same description.
    // In the third row ttyUSB0 still shows its number although its twin has none to show. In the
    // last row two empty descriptions don't count as alike, so the number of ttyACM1 stays hidden.
    const Case cases[] = {
        {"one alone", {ftdi("ttyUSB0", "A50285BI"), BuiltIn}, {"ttyUSB0 (FT232R USB UART, FTDI)", "COM1 (16550A)"}},
        {"two alike",
         {ftdi("ttyUSB0", "A50285BI"), ftdi("ttyUSB1", "A9XK3M2Q")},
         {"ttyUSB0 (FT232R USB UART, FTDI, Seriennummer A50285BI)", "ttyUSB1 (FT232R USB UART, FTDI, Seriennummer A9XK3M2Q)"}},
        {"one of them without a number",
         {ftdi("ttyUSB0", "A50285BI"), ftdi("ttyUSB1", "")},
         {"ttyUSB0 (FT232R USB UART, FTDI, Seriennummer A50285BI)", "ttyUSB1 (FT232R USB UART, FTDI)"}},
        {"no description is no likeness", {Bare, {"ttyACM1", "", "/dev/ttyACM1", "E6614C311B"}}, {"ttyACM0", "ttyACM1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Collects the labels first and compares the lists as a whole, which also checks their
        // number and order.
        std::vector<std::string> labels;
        for (const gui::Choice& choice : portChoices(c.found)) labels.push_back(choice.label);
        EXPECT_EQ(labels, c.labels);
    }
}

TEST(PortWording, TheAdapterIsNamedByWhatItIs) {
    struct Case {
        ports::UsbIdentity usb;
        std::string line;
    };
    // The default identity has its leading flag false and reads as no USB device. Otherwise the
    // line starts with the two ids, then maker, product and serial number, and an empty part
    // disappears together with its comma.
    const Case cases[] = {
        {{}, "kein USB-Ger\u00e4t"},
        {{true, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"},
         "USB 0403:6001, FTDI, FT232R USB UART, Seriennummer A50285BI"},
        {{true, "1a86", "7523", "", "USB Serial", ""}, "USB 1a86:7523, USB Serial"},
        {{true, "2e8a", "000a", "", "", "E6614C311B"}, "USB 2e8a:000a, Seriennummer E6614C311B"},
    };
    for (const Case& c : cases) EXPECT_EQ(adapterLine(c.usb), c.line);
}

// Adapters plugged in without a port: one, several, one the id table doesn't know (product string
// or nothing); each sentence ends with a full stop, after the list's sentence too.
TEST(PortWording, AdaptersWithoutAPortAreNamedAfterTheList) {
    const ports::StrandedAdapter ch340{"CH340", "1a86:7523"};
    const ports::StrandedAdapter pico{"Pico", "2e8a:000a"};
    const ports::StrandedAdapter bare{"", "1234:5678"};
    // Singular and plural are spelled out separately because verb, pronoun and noun all change
    // with the number of adapters.
    const std::string one = "ist eingesteckt, hat aber keine Schnittstelle bekommen: meist hat ein anderes Programm wie "
                            "brltty ihn belegt, oder sein Treiber fehlt. Das Programm beenden oder deinstallieren "
                            "(brltty braucht nur, wer eine Braillezeile benutzt), dann den Adapter aus- und wieder "
                            "einstecken.";
    const std::string several = "sind eingesteckt, haben aber keine Schnittstelle bekommen: meist hat ein anderes "
                                "Programm wie brltty sie belegt, oder ihr Treiber fehlt. Das Programm beenden oder "
                                "deinstallieren (brltty braucht nur, wer eine Braillezeile benutzt), dann die Adapter "
                                "aus- und wieder einstecken.";
    struct Case {
        std::vector<ports::Port> found;
        std::vector<ports::StrandedAdapter> stranded;
        std::string sentences;  // whereThePortsAre
    };
    // The list's sentence gets a full stop only when an adapter sentence follows, as the second
    // and fourth rows show. Each adapter's name and ids are joined by a comma, so several adapters
    // are parted by semicolons; one without a name is given by its ids alone.
    const Case cases[] = {
        {{}, {}, "Keine seriellen Schnittstellen gefunden."},
        {{BuiltIn}, {}, "Vorhandene Schnittstellen: COM1 (16550A)"},
        {{}, {ch340}, "Keine seriellen Schnittstellen gefunden. Ein USB-Seriell-Adapter (CH340, 1a86:7523) " + one},
        {{BuiltIn}, {bare}, "Vorhandene Schnittstellen: COM1 (16550A). Ein USB-Seriell-Adapter (1234:5678) " + one},
        {{Adapter}, {ch340, pico, bare},
         "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART, FTDI). USB-Seriell-Adapter (CH340, 1a86:7523; "
         "Pico, 2e8a:000a; 1234:5678) " + several},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whereThePortsAre(c.found, c.stranded), c.sentences);
        const std::string alone = strandedSentences(c.stranded);
        // Empty exactly when no adapter is stranded, so a caller can tell from the text whether
        // there is anything to say. The check also makes the later call of back() valid.
        EXPECT_EQ(alone.empty(), c.stranded.empty()) << alone;
        if (!alone.empty()) {
            EXPECT_EQ(alone.back(), '.');
        }
    }
}

// Runs the whole program against fakes whose state lives outside the fixture object. That is why
// it is put back before a test and the port lists are emptied again afterwards: they would
// otherwise carry over into the next test.
class PortOfferTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_serial::reset();
        fake_gui::reset();
        fake_ports::set({});
        fake_ports::setStranded({});
        // Comes last, so that the counts start from an empty journal whatever was done to set up.
        journal().clear();
    }
    void TearDown() override {
        fake_ports::set({});
        fake_ports::setStranded({});
    }
    // Counts exact journal entries. The default asks how often the ports were listed;
    // "ports:stranded" counts the reads of adapters without a port.
    static int listings(const std::string& what = "ports:list") {
        return static_cast<int>(std::count(journal().begin(), journal().end(), what));
    }
};

// The entry gets its choices and tooltip once the window is up, with the panel's words; the
// list is read each time it is asked for, never before.
TEST_F(PortOfferTest, TheEntryOffersThePortsReadAfreshEachTime) {
    // An empty script: the operator does nothing, so what is found afterwards was set up by the
    // program's start alone.
    fake_gui::script({});
    runProgram();
    const auto offer = fake_gui::offers().find(PortEntry);
    ASSERT_NE(offer, fake_gui::offers().end());
    // Both functions are called further down, so they have to be there first.
    ASSERT_NE(offer->second.source, nullptr);
    ASSERT_NE(offer->second.tooltip, nullptr);
    EXPECT_EQ(offer->second.menuItem, "Schnittstellen");
    EXPECT_EQ(offer->second.noChoices, "Keine Schnittstellen gefunden");
    // Starting the program must not read the ports; the first read belongs to the first request.
    EXPECT_EQ(listings(), 0);

    EXPECT_TRUE(offer->second.source().empty());
    // The ports change after the offer was made and after a first, empty answer. Seeing them in
    // the second answer shows that nothing was kept, and the count of 2 confirms one read per
    // request.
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
    // The script has to be in place before runProgram, which plays it and returns.
    fake_gui::script({fake_gui::pick("ttyUSB0"), fake_gui::click(ConnectToggle)});
    runProgram();
    EXPECT_TRUE(fake_gui::messages().empty());
    // The device opened is made from the bare name. Had picking put the label into the entry, the
    // description in brackets would show up in this journal line.
    EXPECT_NE(std::find(journal().begin(), journal().end(), "serial:open(dev:ttyUSB0)"), journal().end())
        << "journal: " << ::testing::PrintToString(journal());
}

// Only a device that isn't there (or no name at all) brings the list, and the adapters plugged in
// without a port, into the message, read at that moment.
TEST_F(PortOfferTest, AFailedConnectNamesThePortsOnlyWhenTheDeviceIsMissing) {
    struct Case {
        serial::FailureKind kind;
        std::string typed;
        bool listed;
    };
    // The empty name runs as NotFound as well and must bring the list too. The other two kinds
    // concern a device that exists, where a list of ports wouldn't help.
    const Case cases[] = {{serial::FailureKind::NotFound, "ttyUSB9", true},
                          {serial::FailureKind::NotFound, "", true},
                          {serial::FailureKind::InUse, "ttyUSB9", false},
                          {serial::FailureKind::NoPermission, "ttyUSB9", false}};
    for (const bool stranded : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed + (stranded ? ", a CH340 without a port" : ""));
            // The framework calls SetUp once per test, but this one runs the program eight times.
            // Without the reset, messages and journal entries would add up and the counts below
            // would be wrong. It also empties the port lists, so they are filled after it.
            SetUp();
            fake_ports::set({Adapter, BuiltIn});
            if (stranded) fake_ports::setStranded({{"CH340", "1a86:7523"}});
            fake_serial::failStep(fake_serial::Step::Open, c.kind, 2);
            fake_gui::script({fake_gui::type(c.typed), fake_gui::click(ConnectToggle)});
            runProgram();
            // Exactly one message per failed connect, and a safe index for the next line.
            ASSERT_EQ(fake_gui::messages().size(), 1u);
            const std::string& detail = fake_gui::messages()[0].detail;
            const std::string list = "Vorhandene Schnittstellen: ttyUSB0 (FT232R USB UART, FTDI), COM1 (16550A).";
            // Starts with a blank so that it can be appended to the list: searching for both as
            // one string also checks that the adapter sentence directly follows the full stop.
            const std::string adapter = " Ein USB-Seriell-Adapter (CH340, 1a86:7523) ist eingesteckt, hat aber keine "
                                        "Schnittstelle bekommen";
            if (c.listed) {
                EXPECT_NE(detail.find(list), std::string::npos) << detail;
                EXPECT_EQ(detail.find(list + adapter) != std::string::npos, stranded) << detail;
                EXPECT_EQ(detail.back(), '.') << detail;
            } else {
                // Searching for the bare word catches the list, the sentence for no ports and the
                // adapter sentence at once.
                EXPECT_EQ(detail.find("Schnittstelle"), std::string::npos) << detail;
            }
            // One read per failed connect that needs the list and none otherwise: the ports are
            // not read in advance and then thrown away.
            EXPECT_EQ(listings(), c.listed ? 1 : 0);
            EXPECT_EQ(listings("ports:stranded"), c.listed ? 1 : 0) << "USB read for nothing";
        }
    }
}

}  // namespace
