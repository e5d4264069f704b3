/*
 * Runs the operator panel's event loop from start to teardown against a fake window and a fake
 * serial port, then checks what the program did to both. A test hands run() a script of operator
 * steps; the fakes play them and record their effects in one shared journal, so the order of
 * window and port actions can be compared across the two. Line operations are also replayed into a
 * board model to see which outputs a real board would show. The fakes and the journal outlive a
 * single run, so a test that runs the program again has to reset them first.
 */
#include "panel/event_loop.h"

#include "link/register_link.h"
#include "panel/operator_window.h"
#include "tests/fakes/fake_gui.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/journal.h"
#include "tests/support/board_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using fake_gui::action;
using fake_gui::click;
using fake_gui::close;
using fake_gui::type;
using Lines = std::vector<std::string>;

// The journal entries from the first one equal to `from` onwards (everything when empty).
Lines journalFrom(const std::string& from) {
    const Lines& all = journal();
    // The first match counts, so a click that occurs twice is cut at its earlier occurrence. An
    // entry that is missing gives an empty list, which makes the comparison in the calling test
    // fail.
    auto start = from.empty() ? all.begin() : std::find(all.begin(), all.end(), from);
    return Lines(start, all.end());
}

// The tick boxes as a string with box 1 on the left: with box 3 alone ticked it reads "00100000".
// It relies on the ids BitBox1 to BitBox8 being consecutive.
std::string ticks() {
    std::string pattern;
    for (int box = BitBox1; box <= BitBox8; ++box) pattern += fake_gui::ticked(box) ? '1' : '0';
    return pattern;
}

// Shared start state and helpers. The state lives in the fakes and not in the fixture, so a fresh
// fixture object alone would not clear it.
class EventLoopTest : public ::testing::Test {
protected:
    // The framework calls this before a test body; the tests also call it themselves between two
    // runs or table cases. Without that, line operations, messages and journal entries of the
    // earlier run would be counted again.
    void SetUp() override {
        fake_serial::reset();
        fake_gui::reset();
        journal().clear();
    }
    // Returns the program's exit code. A script needs no close step at its end: when the steps run
    // out the program still tears down and returns, which is why journals here end in
    // "gui:shutdown".
    int run(std::vector<fake_gui::Step> steps) {
        fake_gui::script(std::move(steps));
        return runProgram();
    }
    // What the board's outputs show after every line operation of the run.
    static BoardModel board() {
        // A new model is driven from the first recorded operation, the three rest operations of
        // the connect included, so pulses counted in it cover the whole run.
        BoardModel model;
        for (serial::LineOp op : fake_serial::lineOps()) driveBoard(model, op);
        return model;
    }
};

TEST_F(EventLoopTest, CommandsWhileDisconnectedTouchNeitherPortNorBoxes) {
    const std::vector<std::vector<fake_gui::Step>> scripts = {
        {click(ApplyButton)},
        {click(AllOnButton)},
        {click(AllOffButton)},
        {click(BitBox3), click(AllOffButton), click(ApplyButton), click(AllOnButton)},
    };
    for (const auto& script : scripts) {
        SetUp();
        // Just the last script has more than one step, and it is the one that ticks box 3. Its
        // tick must survive all three commands, as All On and All Off may change the boxes only
        // after a frame was sent.
        const bool boxThree = script.size() > 1;
        EXPECT_EQ(run(script), 0);
        EXPECT_TRUE(fake_serial::calls().empty());
        EXPECT_TRUE(fake_gui::messages().empty());
        EXPECT_EQ(ticks(), boxThree ? "00100000" : "00000000");
    }
}

// Boxes are ticked before the command so that a leftover tick would show: All On starts from box
// 2, All Off from boxes 2 and 7.
TEST_F(EventLoopTest, AllOnAndAllOffShiftTheFrameFirstThenSetTheBoxes) {
    struct Case {
        int button;
        bool value;
        std::vector<fake_gui::Step> before;
        std::string outputs;
    };
    const std::vector<Case> cases = {
        {AllOnButton, true, {click(BitBox2)}, "11111111"},
        {AllOffButton, false, {click(BitBox2), click(BitBox7)}, "00000000"},
    };
    for (const Case& c : cases) {
        SetUp();
        std::vector<fake_gui::Step> script = c.before;
        script.push_back(click(ConnectToggle));
        script.push_back(click(c.button));
        run(script);

        const Lines after = journalFrom("gui:click(" + std::to_string(c.button) + ")");
        // Guards the indexing below: the click itself, the frame and eight box updates, so 1 + 34
        // + 8 = 43 entries for All On and 1 + 26 + 8 = 35 for All Off.
        ASSERT_GE(after.size(), 1u + (c.value ? 34u : 26u) + 8u);
        // A frame takes 26 line operations plus one for each bit that is set: eight ones give 34,
        // none gives 26. The other tests count with the same rule.
        const std::size_t frameOps = c.value ? 34 : 26;
        // Entry 0 is the click, so the frame fills 1 to frameOps and the boxes follow directly
        // after it. Searching backwards from position 0 makes rfind a plain prefix test.
        for (std::size_t i = 1; i <= frameOps; ++i) EXPECT_EQ(after[i].rfind("serial:escape(", 0), 0u) << after[i];
        for (int box = 1; box <= 8; ++box)
            EXPECT_EQ(after[frameOps + static_cast<std::size_t>(box)],
                      "gui:setTicked(" + std::to_string(box) + "," + (c.value ? "1" : "0") + ")");
        EXPECT_EQ(outputPattern(board()), c.outputs);
        EXPECT_EQ(ticks(), c.value ? "11111111" : "00000000");
    }
}

TEST_F(EventLoopTest, TickingSendsNothingAndApplyAlwaysSendsAllEightBits) {
    // Box 8 is clicked three times and ends up ticked, so neither ticking nor unticking may reach
    // the port.
    run({click(ConnectToggle), click(BitBox1), click(BitBox8), click(BitBox8), click(BitBox8)});
    EXPECT_EQ(fake_serial::lineOps().size(), 3u) << "only the rest operations of the connect";

    SetUp();
    run({click(ConnectToggle), click(BitBox1), click(BitBox8), click(ApplyButton), click(ApplyButton)});
    // Connect rests three lines, then two full frames of 28 operations each.
    EXPECT_EQ(fake_serial::lineOps().size(), 3u + 28u + 28u);
    // Boxes 1 and 8 are ticked, which gives 26 + 2 = 28 operations a frame. The second Apply has
    // nothing new to show, yet the two latch pulses prove that it sent its frame too.
    EXPECT_EQ(outputPattern(board()), "10000001");
    EXPECT_EQ(board().latchPulses, 2);
}

TEST_F(EventLoopTest, ConnectAndDisconnectKeepTheToggleInStepWithTheLink) {
    run({click(ConnectToggle)});
    // The whole connect in order: the port is opened and set up, the three lines are brought to
    // rest, and the caption changes only after that. Id 15 is the toggle.
    EXPECT_EQ(journalFrom("gui:click(15)"),
              (Lines{"gui:click(15)", "serial:open(dev:COM1)", "serial:setQueueSizes(1024,1024)",
                     "serial:readSettings", "serial:applySettings", "serial:setTimeouts", "serial:escape(ClearRts)",
                     "serial:escape(ClearBreak)", "serial:escape(ClearDtr)", "gui:setText(15,Trennen)",
                     // the close request: the port goes before the window
                     "serial:close", "gui:destroyWindow", "gui:shutdown"}));

    SetUp();
    run({click(ConnectToggle), click(ConnectToggle), click(ApplyButton)});
    // Starting at the last rest operation skips the opening steps. The port is closed before the
    // caption and the pressed state go back, and the Apply click (id 11) that follows leaves no
    // serial entry because the link is down.
    EXPECT_EQ(journalFrom("serial:escape(ClearDtr)"),
              (Lines{"serial:escape(ClearDtr)", "gui:setText(15,Trennen)", "gui:click(15)", "serial:close",
                     "gui:setText(15,Verbinden)", "gui:setTicked(15,0)", "gui:click(11)", "gui:destroyWindow",
                     "gui:shutdown"}));
    EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
}

TEST_F(EventLoopTest, AFailedConnectNamesTheWholeTypedNameThenReleasesTheToggle) {
    const std::string longName = "/dev/serial/by-id/usb-Some_Vendor_USB_Serial_Adapter_0123456789-if00-port0";
    ASSERT_GT(longName.size(), 59u);
    // Fails after the open has succeeded, so the program holds an open port at that moment and has
    // to close it again; the open port count below checks this.
    fake_serial::failStep(fake_serial::Step::ApplySettings);
    run({click(BitBox4), type(longName), click(ConnectToggle)});

    ASSERT_EQ(fake_gui::messages().size(), 1u);
    const fake_gui::Message& message = fake_gui::messages()[0];
    EXPECT_EQ(message.title, "Fehler");
    EXPECT_EQ(message.text, "Konnte nicht mit '" + longName + "' verbinden...");
    EXPECT_TRUE(message.togglePressedMeanwhile) << "the toggle pops up only after the message";
    EXPECT_EQ(message.toggleCaptionMeanwhile, "Verbinden");

    EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
    EXPECT_EQ(ticks(), "00010000") << "boxes keep their ticks";
    // The name is 74 characters long, but the open gets its first 59, which end in
    // "Adapter_012345". The message above still shows the name as it was typed.
    EXPECT_EQ(fake_serial::calls()[0], "open(dev:" + longName.substr(0, 59) + ")");
    EXPECT_EQ(fake_serial::openPortCount(), 0);
    EXPECT_EQ(journalFrom("gui:showMessage"),
              (Lines{"gui:showMessage", "gui:setTicked(15,0)", "gui:setText(15,Verbinden)", "gui:destroyWindow",
                     "gui:shutdown"}));
}

TEST_F(EventLoopTest, AfterAFailedConnectTheOperatorCanFixTheNameAndConnect) {
    fake_serial::failStep(fake_serial::Step::Open);
    fake_gui::script({type(""), click(ConnectToggle)});
    runProgram();
    ASSERT_EQ(fake_gui::messages().size(), 1u);
    EXPECT_EQ(fake_gui::messages()[0].text, "Konnte nicht mit '' verbinden...");

    // Clears the injected open failure and the first message, so that the checks below speak of
    // the second run alone. The journal is left as it is, since this test doesn't read it.
    fake_serial::reset();
    fake_gui::reset();
    run({type("ttyUSB0"), click(ConnectToggle), click(ApplyButton)});
    EXPECT_TRUE(fake_gui::messages().empty());
    EXPECT_EQ(portName(), "ttyUSB0");
    EXPECT_EQ(fake_serial::lineOps().size(), 3u + 26u);
}

TEST_F(EventLoopTest, ANameTypedWhileConnectedCountsOnlyFromTheNextConnect) {
    // Connects to COM1, types a new name, applies, disconnects and connects again. The Apply in
    // between must not reopen the port under the new name.
    run({click(ConnectToggle), type("COM9"), click(ApplyButton), click(ConnectToggle), click(ConnectToggle)});
    const Lines& calls = fake_serial::calls();
    std::vector<std::string> opens;
    // The serial fake's own call list has no "serial:" prefix, unlike the journal, so the filter
    // looks for "open(" at the start.
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(opens),
                 [](const std::string& call) { return call.rfind("open(", 0) == 0; });
    EXPECT_EQ(opens, (Lines{"open(dev:COM1)", "open(dev:COM9)"}));
    EXPECT_EQ(portName(), "COM9");
}

TEST_F(EventLoopTest, ControlsWithoutACommandAndOtherEventsDoNothing) {
    run({click(ConnectToggle), click(WebLabel), click(PortEntry), click(PortLabel), fake_gui::otherEvent(),
         type("COM2")});
    // The three rest operations of the connect and nothing more: clicks on labels or the entry, a
    // foreign event and typing send no frame.
    EXPECT_EQ(fake_serial::lineOps().size(), 3u);
    EXPECT_TRUE(fake_gui::messages().empty());
}

TEST_F(EventLoopTest, CloseRequestEndsTheLoopAndTearsDown) {
    struct Case {
        std::vector<fake_gui::Step> script;
        Lines tail;
    };
    // Each script has a command after the close request which must not run. The tail shows whether
    // a port was open at that time.
    const std::vector<Case> cases = {
        {{close(), click(ConnectToggle)}, {"gui:destroyWindow", "gui:shutdown"}},
        {{click(ConnectToggle), close(), click(ApplyButton)},
         {"serial:close", "gui:destroyWindow", "gui:shutdown"}},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(run(c.script), 0);
        EXPECT_TRUE(quitRequested());
        EXPECT_FALSE(isConnected());
        EXPECT_FALSE(fake_gui::windowAlive());
        EXPECT_TRUE(fake_gui::shutDown());
        const Lines& all = journal();
        ASSERT_GE(all.size(), c.tail.size());
        EXPECT_EQ(Lines(all.end() - static_cast<long>(c.tail.size()), all.end()), c.tail);
        // The tail's length doubles as a flag: three entries mean the script connected before
        // closing, which accounts for one ClearRts from the rest operations. With two entries the
        // connect came after the close, so there must be none.
        EXPECT_EQ(std::count(all.begin(), all.end(), "serial:escape(ClearRts)"), c.tail.size() == 3 ? 1 : 0)
            << "no command after the close request ran";
    }
}

TEST_F(EventLoopTest, WithoutAWindowTheProgramEndsInsteadOfWaitingForever) {
    fake_gui::failInitialize();
    EXPECT_NE(run({}), 0);
    // When the start of the GUI fails, nothing is shut down. When the window can't be created, as
    // below, the GUI has already started and is shut down, but there is no window to destroy.
    EXPECT_EQ(journal(), (Lines{"gui:initialize"}));

    SetUp();
    fake_gui::failCreateWindow();
    EXPECT_NE(run({}), 0);
    EXPECT_EQ(journal(), (Lines{"gui:initialize", "gui:createWindow(Klemmbit)", "gui:shutdown"}));
}

TEST_F(EventLoopTest, TheWindowIsBuiltFromTheTableInOrder) {
    run({});
    Lines expected{"gui:initialize", "gui:createWindow(Klemmbit)"};
    // The ids run from 1 to 15 without a gap and the controls are created in that order.
    for (int id = 1; id <= 15; ++id) expected.push_back("gui:createControl(" + std::to_string(id) + ")");
    expected.insert(expected.end(), {"gui:destroyWindow", "gui:shutdown"});
    EXPECT_EQ(journal(), expected);
    EXPECT_EQ(fake_gui::text(PortEntry), "COM1");
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
    // The literal is split because a hex escape takes in all hex digits that follow: the "b" and
    // "e" of the word would otherwise become part of "\x9C".
    EXPECT_EQ(fake_gui::text(ApplyButton), "\xC3\x9C" "bernehmen");
    EXPECT_EQ(ticks(), "00000000");
    EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
}

TEST_F(EventLoopTest, ALostPortIsReportedOnceTheFrameHasRunOutAndTheBoxesStayAsTheyWere) {
    struct Case {
        int command;
        std::string ticksAfter;
    };
    const std::vector<Case> cases = {{AllOnButton, "00100000"}, {AllOffButton, "00100000"}, {ApplyButton, "00100000"}};
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE("command " + std::to_string(c.command));
        // The failure is injected by a step after the connect click, so the connect succeeds and
        // the port is lost during the command's frame. The last Apply checks that nothing more is
        // sent.
        run({type("ttyUSB0"), click(BitBox3), click(ConnectToggle),
             action([] { fake_serial::failStep(fake_serial::Step::Escape, serial::FailureKind::Gone, 5); }),
             click(c.command), click(ApplyButton)});

        // Box 3 alone is ticked, so Apply sends 26 + 1 = 27 operations, while All On and All Off
        // send their own patterns whatever the boxes show.
        const std::size_t frameOps = c.command == AllOnButton ? 34u : c.command == AllOffButton ? 26u : 27u;
        EXPECT_EQ(fake_serial::lineOps().size(), 3u + frameOps) << "the frame runs to its end, and nothing after";
        EXPECT_EQ(ticks(), c.ticksAfter);
        EXPECT_FALSE(isConnected());
        EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
        EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
        ASSERT_EQ(fake_gui::messages().size(), 1u);
        const fake_gui::Message& message = fake_gui::messages()[0];
        EXPECT_EQ(message.title, "Fehler");
        EXPECT_EQ(message.text, "Die Verbindung zu 'ttyUSB0' ist verloren gegangen.");
        EXPECT_EQ(message.detail, "Das Ger\u00e4t 'dev:ttyUSB0' ist nicht mehr da (system text 5). Den Adapter wieder einstecken, "
                                  "dann \u201eVerbinden\u201c dr\u00fccken.");
        // The port is closed before the message opens, and the toggle is released after it. The
        // closing Apply click has no serial entry behind it.
        EXPECT_EQ(journalFrom("serial:close"),
                  (Lines{"serial:close", "gui:showMessage", "gui:setTicked(15,0)", "gui:setText(15,Verbinden)",
                         "gui:click(11)", "gui:destroyWindow", "gui:shutdown"}));
    }
}

// Pulled out in the moment the connect brings the lines to rest: the operator hears that the
// connection was lost (the port was open), the port is closed and the toggle pops up.
TEST_F(EventLoopTest, AnAdapterPulledOutWhileConnectingIsReportedAsALostConnection) {
    // ClearRts still succeeds, the two that follow are refused. All three are recorded, so a
    // refusal doesn't cut the rest sequence short.
    fake_serial::refuseLineOps({serial::LineOp::ClearBreak, serial::LineOp::ClearDtr}, serial::FailureKind::Gone, 5);
    run({type("ttyUSB0"), click(BitBox6), click(ConnectToggle), click(ApplyButton)});

    ASSERT_EQ(fake_gui::messages().size(), 1u);
    const fake_gui::Message& message = fake_gui::messages()[0];
    EXPECT_EQ(message.title, "Fehler");
    EXPECT_EQ(message.text, "Die Verbindung zu 'ttyUSB0' ist verloren gegangen.");
    EXPECT_EQ(message.detail, "Das Ger\u00e4t 'dev:ttyUSB0' ist nicht mehr da (system text 5). Den Adapter wieder "
                              "einstecken, dann \u201eVerbinden\u201c dr\u00fccken.");
    EXPECT_FALSE(isConnected());
    EXPECT_EQ(fake_serial::openPortCount(), 0);
    EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
    EXPECT_EQ(ticks(), "00000100");
    EXPECT_EQ(fake_serial::lineOps().size(), 3u) << "no frame after the lost connect";
    // The caption turns to "Trennen" before the close: the connect first counts as made and is
    // then handled as lost, which is why the message differs from that of a failed connect.
    EXPECT_EQ(journalFrom("serial:escape(ClearDtr)"),
              (Lines{"serial:escape(ClearDtr)", "gui:setText(15,Trennen)", "serial:close", "gui:showMessage",
                     "gui:setTicked(15,0)", "gui:setText(15,Verbinden)", "gui:click(11)", "gui:destroyWindow",
                     "gui:shutdown"}));
}

// An adapter that can't switch a line must never look connected: refused at rest, the connect
// fails with the line named; refused during a frame, the frame runs out, the boxes stay as they
// were, and the port is closed as when it is lost.
TEST_F(EventLoopTest, ALineTheAdapterRefusesIsReportedAndNeverLooksConnected) {
    // No failure kind is given here, so the device is not reported as gone. The same refusal at
    // rest then ends as a failed connect instead of a lost one.
    fake_serial::refuseLineOps({serial::LineOp::ClearBreak, serial::LineOp::SetBreak});
    run({click(ConnectToggle), click(AllOnButton)});
    ASSERT_EQ(fake_gui::messages().size(), 1u);
    EXPECT_EQ(fake_gui::messages()[0].text, "Konnte nicht mit 'COM1' verbinden...");
    EXPECT_NE(fake_gui::messages()[0].detail.find("keinen Break auf TXD halten"), std::string::npos)
        << fake_gui::messages()[0].detail;
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
    EXPECT_FALSE(fake_gui::ticked(ConnectToggle));
    EXPECT_EQ(ticks(), "00000000");
    EXPECT_EQ(fake_serial::openPortCount(), 0);
    EXPECT_EQ(fake_serial::lineOps().size(), 3u) << "no frame after the failed connect";

    SetUp();
    // RTS is refused only once connected, so the connect goes through and the All On frame meets
    // the refusal. The frame still runs to its 34 operations, but the boxes are not set.
    run({click(ConnectToggle), action([] { fake_serial::refuseLineOps({serial::LineOp::SetRts}); }),
         click(AllOnButton)});
    ASSERT_EQ(fake_gui::messages().size(), 1u);
    EXPECT_EQ(fake_gui::messages()[0].text, "Die Schnittstelle 'COM1' hat eine Leitungs\u00e4nderung abgelehnt.");
    EXPECT_NE(fake_gui::messages()[0].detail.find("die Leitung RTS (Takt) nicht schalten"), std::string::npos)
        << fake_gui::messages()[0].detail;
    EXPECT_EQ(fake_serial::lineOps().size(), 3u + 34u) << "the frame runs to its end";
    EXPECT_EQ(ticks(), "00000000") << "the boxes stay as they were";
    EXPECT_EQ(fake_gui::text(ConnectToggle), "Verbinden");
    EXPECT_EQ(fake_serial::openPortCount(), 0);
}

TEST_F(EventLoopTest, TheToggleCommandActsOnlyWhenTheToggleAndTheLinkDisagree) {
    // Pressed while connected: the connection stays and no second open happens.
    run({click(ConnectToggle), action([] { onConnectToggle(); }), click(ApplyButton)});
    EXPECT_TRUE(fake_gui::messages().empty());
    EXPECT_EQ(fake_serial::openPortCount(), 0) << "closed at exit";
    EXPECT_EQ(std::count(fake_serial::calls().begin(), fake_serial::calls().end(), "open(dev:COM1)"), 1);
    // The frame sent after the extra call shows that the first connection still works: three rest
    // operations and 26 for a frame without ticks.
    EXPECT_EQ(fake_serial::lineOps().size(), 3u + 26u);

    // Released while disconnected: nothing at all.
    SetUp();
    run({action([] { onConnectToggle(); })});
    EXPECT_TRUE(fake_serial::calls().empty());
    EXPECT_TRUE(fake_gui::messages().empty());
}

TEST_F(EventLoopTest, TheFailureMessageSaysWhyBelowItsFirstSentence) {
    struct Case {
        fake_serial::Step step;
        serial::FailureKind kind;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {fake_serial::Step::Open, serial::FailureKind::NotFound, "Das Ger\u00e4t 'dev:COM1' gibt es nicht. Keine seriellen Schnittstellen gefunden."},
        {fake_serial::Step::Open, serial::FailureKind::InUse,
         "'dev:COM1' wird schon von einem anderen Programm benutzt. Das andere Programm beenden oder dort trennen, "
         "dann erneut verbinden."},
        {fake_serial::Step::ReadSettings, serial::FailureKind::NotSerial,
         "'dev:COM1' ist keine serielle Schnittstelle. Den Namen der Schnittstelle eingeben, an der die Platine "
         "h\u00e4ngt."},
        {fake_serial::Step::ApplySettings, serial::FailureKind::SettingsRefused,
         "'dev:COM1' nimmt 300 Baud, 8 Datenbits, keine Parit\u00e4t und 1 Stoppbit nicht an (system text 22). "
         "Eine andere Schnittstelle oder einen anderen Adapter versuchen."},
    };
    // Matched to the cases by index, so a new case needs its number here too. Only the last detail
    // text quotes its number.
    const long errors[] = {2, 16, 25, 22};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SetUp();
        fake_serial::failStep(cases[i].step, cases[i].kind, errors[i]);
        run({click(ConnectToggle)});
        ASSERT_EQ(fake_gui::messages().size(), 1u);
        EXPECT_EQ(fake_gui::messages()[0].text, "Konnte nicht mit 'COM1' verbinden...");
        EXPECT_EQ(fake_gui::messages()[0].detail, cases[i].detail);
        // In the last two cases the open had succeeded before the failure, so the port must have
        // been closed again.
        EXPECT_EQ(fake_serial::openPortCount(), 0);
    }
}

TEST_F(EventLoopTest, TheEntryIsNamedByItsLabelAndTheEmptyWebLabelIsHidden) {
    run({});
    EXPECT_EQ(fake_gui::accessibleLabels(), (std::map<int, int>{{PortEntry, PortLabel}}));
    EXPECT_EQ(fake_gui::hiddenFromAccessibility(), std::vector<int>{WebLabel});
}

}  // namespace
