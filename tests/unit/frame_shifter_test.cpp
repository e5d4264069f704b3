/*
 * Checks the exact sequence of line operations that sending one 8-bit frame produces, using a
 * recording fake in place of the serial port. Tests in the fixture connect first, send frames and
 * compare the recorded operations with a list built bit by bit. The table test also replays the
 * recording into a board model, to see which outputs a board would show. The recording is shared
 * by everything in the process, so each test resets it before use.
 */
#include "link/frame_shifter.h"

#include "link/register_link.h"
#include "tests/fakes/fake_serial.h"
#include "tests/support/board_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using serial::LineOp;
using Ops = std::vector<LineOp>;

// BitFrame is indexed from 1 and the vector from 0, so values[0] becomes Bit1. The vector must
// hold at least eight values.
BitFrame frameOf(std::vector<int> values) {
    BitFrame frame;
    for (int i = 1; i <= 8; ++i) frame[i] = values[static_cast<std::size_t>(i - 1)];
    return frame;
}

// The operations one bit costs: Data raised only for exactly 1, dropped always.
Ops bitOps(bool on) {
    Ops ops;
    if (on) ops.push_back(LineOp::SetDtr);
    ops.insert(ops.end(), {LineOp::SetRts, LineOp::ClearRts, LineOp::ClearDtr});
    return ops;
}

class FrameShifterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_serial::reset();
        ASSERT_TRUE(connect("COM1"));
        restOps = fake_serial::lineOps().size();
    }
    void TearDown() override {
        disconnect();
        fake_serial::reset();
    }
    Ops frameOps() const {
        Ops all = fake_serial::lineOps();
        return Ops(all.begin() + static_cast<long>(restOps), all.end());
    }
    // Number of operations connect() had already recorded. frameOps() skips that many, so it works
    // only as long as the recording has not been reset since SetUp.
    std::size_t restOps = 0;
};

TEST_F(FrameShifterTest, SequenceForATableOfFrames) {
    struct Case {
        const char* name;
        std::vector<int> values;
        std::vector<bool> expectedOn;
        // Three operations per bit, one more for each bit that is on, and two for the latch: Bit1
        // and Bit8 give 24 + 2 + 2 = 28.
        std::size_t expectedCount;
        std::string shownOnBoard;
    };
    const std::vector<Case> cases = {
        {"all off", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 26, "00000000"},
        {"all on", {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, 34, "11111111"},
        {"Bit1 and Bit8", {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, 28, "10000001"},
        {"Bit1 only", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, 27, "10000000"},
        {"alternating", {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 0, 1, 0, 1}, 30, "01010101"},
        {"only exactly 1 is on", {2, -1, 1, 255, 0, 1, 100, -255}, {0, 0, 1, 0, 0, 1, 0, 0}, 28, "00100100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the recording between cases while the link stays connected, which the next line
        // confirms. From here restOps no longer fits, so this test reads lineOps() directly.
        fake_serial::reset();
        ASSERT_TRUE(isConnected());
        BoardModel board;
        EXPECT_EQ(shiftOutFrame(frameOf(c.values)), 0);

        Ops expected;
        for (bool on : c.expectedOn) {
            Ops bit = bitOps(on);
            expected.insert(expected.end(), bit.begin(), bit.end());
        }
        expected.insert(expected.end(), {LineOp::SetBreak, LineOp::ClearBreak});
        const Ops actual = fake_serial::lineOps();
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(actual.size(), c.expectedCount);

        for (LineOp op : actual) driveBoard(board, op);
        EXPECT_EQ(outputPattern(board), c.shownOnBoard);
        EXPECT_EQ(board.latchPulses, 1);
        EXPECT_FALSE(board.dtr || board.rts || board.brk) << "all lines rest when the frame is done";
        std::vector<int> entered(c.expectedOn.begin(), c.expectedOn.end());
        EXPECT_EQ(board.entered, entered) << "Bit1 enters first";
    }
}

TEST_F(FrameShifterTest, DataIsStableAroundEveryClockPulse) {
    shiftOutFrame(frameOf({1, 1, 0, 1, 0, 0, 1, 1}));
    bool dtr = false;
    bool clock = false;
    for (LineOp op : frameOps()) {
        if (op == LineOp::SetDtr || op == LineOp::ClearDtr) {
            EXPECT_FALSE(clock) << "data changed while the clock was high";
            dtr = op == LineOp::SetDtr;
        }
        if (op == LineOp::SetRts) clock = true;
        if (op == LineOp::ClearRts) clock = false;
    }
    EXPECT_FALSE(dtr);
}

TEST_F(FrameShifterTest, TheSameFrameTwiceIsSentTwiceInFull) {
    // frameOps() returns everything since connecting, so the second reading holds both frames and
    // its tail is the second one alone.
    const BitFrame frame = frameOf({1, 0, 1, 0, 0, 0, 0, 1});
    shiftOutFrame(frame);
    const Ops once = frameOps();
    shiftOutFrame(frame);
    const Ops twice = frameOps();
    ASSERT_EQ(twice.size(), 2 * once.size());
    EXPECT_EQ(Ops(twice.begin() + static_cast<long>(once.size()), twice.end()), once);
}

TEST_F(FrameShifterTest, AFailingLineOperationDoesNotStopTheFrame) {
    // Set only after SetUp has connected, so the failure meets the frame and not the connection.
    // All 34 operations, 8 * 4 + 2, must still be attempted.
    fake_serial::failStep(fake_serial::Step::Escape);
    EXPECT_EQ(shiftOutFrame(uniformFrame(1)), 0);
    EXPECT_EQ(frameOps().size(), 34u);
}

// Uses plain TEST because the fixture would connect. It looks at calls() rather than lineOps(), so
// other recorded port calls would fail it too.
TEST(FrameShifterDisconnected, NoLineActivityWhileDisconnected) {
    fake_serial::reset();
    ASSERT_FALSE(isConnected());
    EXPECT_EQ(shiftOutFrame(uniformFrame(1)), 0);
    EXPECT_TRUE(fake_serial::calls().empty());
}

}  // namespace
