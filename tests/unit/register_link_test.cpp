/*
 * Checks how the register link opens a serial port, switches its three output lines and reports
 * what went wrong. The link's free functions run against a fake driver that keeps a log of the
 * calls reaching it. A typical test plants a fault with failStep or refuseLineOps, calls connect
 * or setLine, then compares the fake's log and open port count with isConnected, isLost and
 * linkFailure. Both the link and the fake keep their state outside the test object, so the fixture
 * clears it around each test. Loops that connect successfully also have to disconnect before their
 * next round, because a second connect on an open link returns false.
 */
#include "link/register_link.h"

#include "tests/fakes/fake_serial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

class RegisterLinkTest : public ::testing::Test {
protected:
    void SetUp() override { fake_serial::reset(); }
    // The disconnect comes first, while the fake still knows the open port. A link left connected
    // would make the next test's connect return false.
    void TearDown() override {
        disconnect();
        fake_serial::reset();
    }
};

// The log is compared as a whole, so the order is pinned as well as the set of calls: settings are
// read before they are applied, and the lines are touched only once the port is configured. Rest
// means all three lines cleared, in the order RTS, break, DTR.
TEST_F(RegisterLinkTest, ConnectConfiguresThePortThenBringsTheLinesToRest) {
    ASSERT_TRUE(connect("COM1"));
    EXPECT_TRUE(isConnected());
    EXPECT_EQ(fake_serial::calls(), (Calls{"open(dev:COM1)", "setQueueSizes(1024,1024)", "readSettings", "applySettings",
                                           "setTimeouts", "escape(ClearRts)", "escape(ClearBreak)",
                                           "escape(ClearDtr)"}));

    const serial::LineFormat& format = fake_serial::lastAppliedFormat();
    EXPECT_EQ(format.baud, 300u);
    EXPECT_EQ(format.dataBits, 8u);
    EXPECT_EQ(format.parity, serial::Parity::None);
    EXPECT_EQ(format.stopBits, serial::StopBits::One);
    // RTS serves as the clock line and is switched by hand through setLine, so the driver must not
    // run it for flow control. Output must not wait on CTS either.
    EXPECT_FALSE(format.ctsOutputFlow);
    EXPECT_FALSE(format.rtsByDriver);
}

// The limit counts characters, not bytes. umlauts59 is 58 one-byte letters plus a two-byte one, 60
// bytes in all, and must come through whole; a cut at 59 bytes would split its last character. In
// the last case the 59th character takes three bytes, so 61 bytes are kept and only the "b" is
// dropped.
TEST_F(RegisterLinkTest, PortNameIsTrimmedThenCutToFiftyNineCharactersAndOtherwiseTakenAsTyped) {
    const std::string fiftyNine(59, 'x');
    const std::string umlauts59 = std::string(58, 'a') + "\xC3\xBC";  // 59 characters, the last one two bytes
    struct Case {
        std::string typed;
        std::string reachesDriver;
    };
    const std::vector<Case> cases = {
        {"COM1", "COM1"},
        {" com1 ", "com1"},
        {"\tCOM7\r\n", "COM7"},
        {"  ttyUSB0 \f\v", "ttyUSB0"},
        {"  /dev/my port  ", "/dev/my port"},  // blanks inside the name stay
        {std::string(10, ' ') + fiftyNine + std::string(10, ' '), fiftyNine},  // trimmed before the cut
        {fiftyNine, fiftyNine},
        {fiftyNine + "y", fiftyNine},
        {std::string(200, 'z'), std::string(59, 'z')},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {umlauts59 + "\xC3\xA4", umlauts59},
        {std::string(58, 'a') + "\xE2\x82\xAC" + "b", std::string(58, 'a') + "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        fake_serial::reset();
        // Failing at the open step is enough here, since the name has reached the driver by then.
        // It also leaves no port open, so the rounds need no disconnect between them.
        fake_serial::failStep(fake_serial::Step::Open);
        EXPECT_FALSE(connect(c.typed));
        // An ASSERT, because the next line indexes the first entry.
        ASSERT_EQ(fake_serial::calls().size(), 1u);
        EXPECT_EQ(fake_serial::calls()[0], "open(dev:" + c.reachesDriver + ")") << "typed: " << c.typed;
    }
}

// The link itself reports NotFound here: the name is empty once trimmed, so no driver call is made
// and the system error stays 0.
TEST_F(RegisterLinkTest, AnEmptyOrBlankNameOpensNothingAndCountsAsNotFound) {
    for (const char* typed : {"", " ", "   ", "\t", " \r\n "}) {
        fake_serial::reset();
        EXPECT_FALSE(connect(typed));
        EXPECT_TRUE(fake_serial::calls().empty()) << "'" << typed << "' reached the driver";
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::NotFound);
        EXPECT_EQ(linkFailure().cause.systemError, 0);
        EXPECT_FALSE(linkFailure().nameCut);
        EXPECT_FALSE(isConnected());
    }
}

// A close is expected only when the open succeeded. A failed open logs a single call, while a
// failure in reading or applying the settings ends with "close" and never gets as far as the
// timeouts or the lines.
TEST_F(RegisterLinkTest, AFailingStepLeavesNothingOpenAndTheLinkDisconnected) {
    struct Case {
        fake_serial::Step failing;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {fake_serial::Step::Open, {"open(dev:COM4)"}},
        {fake_serial::Step::ReadSettings, {"open(dev:COM4)", "setQueueSizes(1024,1024)", "readSettings", "close"}},
        {fake_serial::Step::ApplySettings,
         {"open(dev:COM4)", "setQueueSizes(1024,1024)", "readSettings", "applySettings", "close"}},
    };
    for (const Case& c : cases) {
        fake_serial::reset();
        fake_serial::failStep(c.failing);
        EXPECT_FALSE(connect("COM4"));
        EXPECT_FALSE(isConnected());
        EXPECT_EQ(fake_serial::openPortCount(), 0);
        EXPECT_EQ(fake_serial::calls(), c.expected);
    }
}

// Queue sizes and timeouts are best effort. Both fail together here and connect still returns
// true, unlike a failure in reading or applying the settings.
TEST_F(RegisterLinkTest, QueueAndTimeoutFailuresAreIgnored) {
    fake_serial::failStep(fake_serial::Step::QueueSizes);
    fake_serial::failStep(fake_serial::Step::Timeouts);
    EXPECT_TRUE(connect("COM2"));
    EXPECT_TRUE(isConnected());
}

TEST_F(RegisterLinkTest, DisconnectClosesWithoutTouchingALine) {
    ASSERT_TRUE(connect("COM1"));
    // The log already holds the calls made by connect, so its length is remembered and only what
    // comes after it is compared.
    const std::size_t before = fake_serial::calls().size();
    disconnect();
    EXPECT_FALSE(isConnected());
    EXPECT_EQ(fake_serial::openPortCount(), 0);
    // The two iterators come from separate calls to calls(), which is valid only if it returns a
    // reference to the same vector each time. The cast is there because the size is unsigned and
    // iterator offsets are signed.
    EXPECT_EQ(Calls(fake_serial::calls().begin() + static_cast<long>(before), fake_serial::calls().end()),
              Calls{"close"});
}

// Data drives DTR, Clock drives RTS and Latch drives the break condition; true sets and false
// clears. Each setLine gives exactly one driver call, so six calls here must give six log entries
// in the same order.
TEST_F(RegisterLinkTest, SetLineMapsEachLineAndLevelToOneDriverOperation) {
    ASSERT_TRUE(connect("COM1"));
    const std::size_t before = fake_serial::calls().size();
    setLine(ControlLine::Data, true);
    setLine(ControlLine::Data, false);
    setLine(ControlLine::Clock, true);
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Latch, true);
    setLine(ControlLine::Latch, false);
    EXPECT_EQ(Calls(fake_serial::calls().begin() + static_cast<long>(before), fake_serial::calls().end()),
              (Calls{"escape(SetDtr)", "escape(ClearDtr)", "escape(SetRts)", "escape(ClearRts)", "escape(SetBreak)",
                     "escape(ClearBreak)"}));
}

TEST_F(RegisterLinkTest, SetLineDoesNothingWhileDisconnected) {
    setLine(ControlLine::Data, true);
    ASSERT_TRUE(connect("COM1"));
    disconnect();
    // Counted after the disconnect, so the close is already included and any growth would come
    // from the two setLine calls below.
    const std::size_t before = fake_serial::calls().size();
    setLine(ControlLine::Clock, true);
    setLine(ControlLine::Latch, true);
    EXPECT_EQ(fake_serial::calls().size(), before);
}

// The refused connect must return before it reaches the driver: the log does not grow, and COM1
// remains the one open port.
TEST_F(RegisterLinkTest, ASecondConnectWhileConnectedKeepsTheOpenPortAndOpensNothing) {
    ASSERT_TRUE(connect("COM1"));
    const std::size_t before = fake_serial::calls().size();
    EXPECT_FALSE(connect("COM2"));
    EXPECT_TRUE(isConnected());
    EXPECT_EQ(fake_serial::calls().size(), before);
    EXPECT_EQ(fake_serial::openPortCount(), 1);
}

TEST_F(RegisterLinkTest, ReconnectAfterDisconnectOpensAgain) {
    ASSERT_TRUE(connect("COM1"));
    disconnect();
    ASSERT_TRUE(connect("ttyUSB0"));
    EXPECT_TRUE(isConnected());
    EXPECT_EQ(fake_serial::openPortCount(), 1);
}

// The device kept is the name as it was tried, after trimming and cutting, with the "dev:" prefix
// the driver sees. Sixty characters are cut to 59 and set nameCut. A blank, 59 characters and a
// blank are 61 as typed, but trimming alone brings them to 59, so nameCut stays false.
TEST_F(RegisterLinkTest, AFailedConnectKeepsWhyAndWhichDeviceWasTried) {
    struct Case {
        std::string typed;
        fake_serial::Step failing;
        serial::FailureKind kind;
        std::string device;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"ttyUSB3", fake_serial::Step::Open, serial::FailureKind::NoPermission, "dev:ttyUSB3", false},
        {std::string(60, 'q'), fake_serial::Step::Open, serial::FailureKind::NotFound, "dev:" + std::string(59, 'q'), true},
        {" " + std::string(59, 'q') + " ", fake_serial::Step::Open, serial::FailureKind::NotFound,
         "dev:" + std::string(59, 'q'), false},
        {"COM2", fake_serial::Step::ApplySettings, serial::FailureKind::SettingsRefused, "dev:COM2", false},
    };
    for (const Case& c : cases) {
        fake_serial::reset();
        fake_serial::failStep(c.failing, c.kind, 13);
        EXPECT_FALSE(connect(c.typed));
        EXPECT_EQ(linkFailure().cause.kind, c.kind);
        EXPECT_EQ(linkFailure().cause.systemError, 13);
        EXPECT_EQ(linkFailure().device, c.device);
        EXPECT_EQ(linkFailure().nameCut, c.cut);
        // Lost is kept for a link that was made and then failed; a connect that never succeeded
        // does not count.
        EXPECT_FALSE(isLost());
    }
}

// What the adapter refuses while the lines are brought to rest fails the connect: the port is
// closed again and the refused lines are named. Connected ports that refuse a line later, or
// whose device goes, are marked lost and every operation of the frame is still issued.
TEST_F(RegisterLinkTest, ALineRefusedAtRestFailsTheConnectAndNamesTheLines) {
    using Op = serial::LineOp;
    // Connecting issues only the three Clear operations, so those decide the outcome and the Set
    // entries go unused. ClearBreak maps to the Latch bit, ClearRts to Clock and ClearDtr to Data,
    // which gives the expected mask.
    struct Case {
        std::vector<Op> refused;
        serial::FailureKind kind;
        unsigned lines;
    };
    const Case cases[] = {
        {{Op::ClearBreak, Op::SetBreak}, serial::FailureKind::Unsupported, lineBit(ControlLine::Latch)},
        {{Op::ClearDtr, Op::SetDtr, Op::ClearRts, Op::SetRts}, serial::FailureKind::Unsupported,
         lineBit(ControlLine::Data) | lineBit(ControlLine::Clock)},
        {{Op::ClearRts}, serial::FailureKind::Other, lineBit(ControlLine::Clock)},
        {{Op::ClearRts, Op::ClearBreak, Op::ClearDtr}, serial::FailureKind::Unsupported,
         lineBit(ControlLine::Data) | lineBit(ControlLine::Clock) | lineBit(ControlLine::Latch)},
    };
    for (const Case& c : cases) {
        fake_serial::reset();
        fake_serial::refuseLineOps(c.refused, c.kind, 25);
        EXPECT_FALSE(connect("ttyUSB0"));
        EXPECT_FALSE(isConnected());
        EXPECT_FALSE(isLost());
        EXPECT_EQ(fake_serial::openPortCount(), 0);
        EXPECT_EQ(fake_serial::calls().back(), "close");
        EXPECT_EQ(fake_serial::lineOps().size(), 3u) << "every line is tried once, so every refusal is named";
        EXPECT_EQ(linkFailure().cause.kind, c.kind);
        EXPECT_EQ(linkFailure().cause.systemError, 25);
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        EXPECT_EQ(linkFailure().device, "dev:ttyUSB0");

        // Nothing of the refused attempt sticks to the next one.
        fake_serial::refuseLineOps({});
        EXPECT_TRUE(connect("ttyUSB0"));
        EXPECT_EQ(linkFailure().refusedLines, 0u);
        // Without this the next round's connect would return false because the link is still open,
        // not because a line was refused.
        disconnect();
    }
}

// An adapter pulled out while the lines are brought to rest is no adapter that can't drive the
// board: the connect stands, and the link is lost with the device gone, so the front end tells
// the operator the connection was lost rather than that it could not be made.
TEST_F(RegisterLinkTest, AnAdapterGoneWhileTheLinesComeToRestLeavesTheLinkConnectedAndLost) {
    using Op = serial::LineOp;
    // The second case names only ClearDtr, the last rest operation, so the device goes after two
    // lines have already been cleared. Both cases must end the same way, with all three operations
    // issued.
    struct Case {
        const char* what;
        std::vector<Op> gone;  // the rest operations that find the device gone
    };
    const Case cases[] = {
        {"gone from the first rest operation on", {Op::ClearRts, Op::ClearBreak, Op::ClearDtr}},
        {"gone at the last rest operation", {Op::ClearDtr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_serial::reset();
        fake_serial::refuseLineOps(c.gone, serial::FailureKind::Gone, 5);
        EXPECT_TRUE(connect("ttyUSB0"));
        EXPECT_TRUE(isConnected()) << "the port stays open until the front end closes it";
        EXPECT_TRUE(isLost());
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Gone);
        EXPECT_EQ(linkFailure().cause.systemError, 5);
        EXPECT_EQ(linkFailure().refusedLines, 0u) << "a device that has gone refused no line";
        EXPECT_EQ(linkFailure().device, "dev:ttyUSB0");
        EXPECT_EQ(fake_serial::openPortCount(), 1);
        EXPECT_EQ(fake_serial::lineOps().size(), 3u);
        disconnect();
        // Closing the port also ends the lost state, so a later connect starts afresh.
        EXPECT_FALSE(isLost());
    }
}

// The first failure of a frame is what the operator hears of: a later one (the adapter pulled
// out after it refused a line, say) adds the lines it refused but does not replace the cause.
TEST_F(RegisterLinkTest, TheFirstFailureOfAFrameIsKeptWhenAnotherLineFailsAfterIt) {
    using Op = serial::LineOp;
    const std::vector<Op> every = {Op::SetDtr, Op::ClearDtr, Op::SetRts, Op::ClearRts, Op::SetBreak, Op::ClearBreak};
    struct Failure {
        std::vector<Op> ops;
        serial::FailureKind kind;
        long error;
    };
    struct Case {
        const char* what;
        ControlLine firstLine;  // switched first, and fails; then Data is switched, and fails too
        Failure first;
        Failure then;
        // Refusals add up across both failures, but a Gone failure adds no bit. Latch refused and
        // then Gone on Data leaves only Latch; Gone on Latch and then Data refused leaves only
        // Data, with Gone still the cause; two refusals leave both bits.
        unsigned lines;
    };
    const Case cases[] = {
        {"the latch refused, then the adapter pulled out", ControlLine::Latch,
         {{Op::SetBreak}, serial::FailureKind::Unsupported, 25},
         {every, serial::FailureKind::Gone, 5},
         lineBit(ControlLine::Latch)},
        {"the adapter pulled out, then a line refused for another reason", ControlLine::Latch,
         {every, serial::FailureKind::Gone, 5},
         {every, serial::FailureKind::Other, 22},
         lineBit(ControlLine::Data)},
        {"the clock refused, then the data line refused otherwise", ControlLine::Clock,
         {{Op::SetRts}, serial::FailureKind::Unsupported, 25},
         {every, serial::FailureKind::Other, 22},
         lineBit(ControlLine::Clock) | lineBit(ControlLine::Data)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_serial::reset();
        // This connect succeeds only if reset() dropped the refusals of the previous round, which
        // covered all six operations. The new ones are planted after it, so the lines come to rest
        // undisturbed.
        ASSERT_TRUE(connect("ttyACM0"));
        fake_serial::refuseLineOps(c.first.ops, c.first.kind, c.first.error);
        setLine(c.firstLine, true);
        ASSERT_TRUE(isLost());
        fake_serial::refuseLineOps(c.then.ops, c.then.kind, c.then.error);
        setLine(ControlLine::Data, true);
        EXPECT_TRUE(isLost());
        EXPECT_EQ(linkFailure().cause.kind, c.first.kind);
        EXPECT_EQ(linkFailure().cause.systemError, c.first.error);
        // The text must belong to the same failure as the number, "system text 25" in the first
        // case, so the later failure may not overwrite either of them.
        EXPECT_EQ(linkFailure().cause.systemText, "system text " + std::to_string(c.first.error));
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        disconnect();
    }
}

TEST_F(RegisterLinkTest, AFailedLineOperationAfterTheConnectMarksTheLinkLost) {
    using Op = serial::LineOp;
    struct Case {
        std::vector<Op> failing;
        serial::FailureKind kind;
        unsigned lines;
    };
    const Case cases[] = {
        {{Op::SetBreak}, serial::FailureKind::Unsupported, lineBit(ControlLine::Latch)},
        {{Op::SetRts, Op::SetDtr}, serial::FailureKind::Other, lineBit(ControlLine::Clock) | lineBit(ControlLine::Data)},
        {{Op::SetRts, Op::ClearRts, Op::SetDtr, Op::SetBreak}, serial::FailureKind::Gone, 0u},
    };
    for (const Case& c : cases) {
        fake_serial::reset();
        ASSERT_TRUE(connect("ttyACM0"));
        // Planted after the connect, so the failures strike an open link. The same kinds during
        // connect would have made it fail, except Gone, which leaves it connected and lost.
        fake_serial::refuseLineOps(c.failing, c.kind, 5);
        setLine(ControlLine::Data, true);
        setLine(ControlLine::Clock, true);
        setLine(ControlLine::Clock, false);
        setLine(ControlLine::Latch, true);
        setLine(ControlLine::Latch, false);
        EXPECT_TRUE(isLost());
        EXPECT_TRUE(isConnected()) << "the port stays open until it is closed on purpose";
        EXPECT_EQ(linkFailure().cause.kind, c.kind);
        // Each refused line is named once, while Gone gives 0 even though four operations fail,
        // because a missing device refuses nothing.
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        EXPECT_EQ(linkFailure().device, "dev:ttyACM0");
        // Three operations from bringing the lines to rest plus the five setLine calls above make
        // eight, so a lost link still passes every switch on to the driver.
        EXPECT_EQ(fake_serial::lineOps().size(), 8u) << "every operation is still issued";
        disconnect();
        EXPECT_FALSE(isLost());
        EXPECT_FALSE(isConnected());
    }
}

}  // namespace
