// The board's answer: the check's sequence and its decoding (tables of reads made up from the
// sequence), and the check and verified frames on a modelled board behind the recording fake,
// with the faults and the lagging adapters the check must tell apart.
#include "link/board_answer.h"

#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "tests/fakes/fake_serial.h"
#include "tests/support/board_model.h"
#include "wording/answer_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bits = std::vector<int>;

// What a chain answers before each clock: `delay` reads of old content, then the sequence.
Bits answered(int delay, bool inverted, int old = 1) {
    const Bits sent = checkSequence();
    Bits reads;
    for (int k = 0; k < static_cast<int>(sent.size()); ++k)
        reads.push_back(k < delay ? old : sent[static_cast<std::size_t>(k - delay)] ^ (inverted ? 1 : 0));
    return reads;
}

Bits flipped(Bits reads, std::vector<int> at) {
    for (int k : at) reads[static_cast<std::size_t>(k)] ^= 1;
    return reads;
}

TEST(CheckSequence, LocatesItselfFromAnyNineBitsAndFlushesAFullChain) {
    const Bits sent = checkSequence();
    ASSERT_EQ(static_cast<int>(sent.size()), AnswerLimits::SequenceBits);
    EXPECT_GE(AnswerLimits::SequenceBits - AnswerLimits::MaxDelay, 32) << "a window left after a full chain";
    std::set<Bits> windows;
    for (std::size_t k = 0; k + 9 <= sent.size(); ++k) windows.insert(Bits(sent.begin() + static_cast<long>(k), sent.begin() + static_cast<long>(k) + 9));
    EXPECT_EQ(windows.size(), sent.size() - 8) << "every nine bits in a row occur once";
}

TEST(DecodeAnswer, FindsDelayAndPolarityOrSaysWhichWayItFailed) {
    const Bits sent = checkSequence();
    Bits dropped;  // every fifth clock lost on the way: the chain falls behind the sequence
    for (std::size_t k = 0; k < sent.size(); ++k) dropped.push_back(sent[k * 4 / 5]);
    Bits movedThenStill = answered(8, false);
    std::fill(movedThenStill.begin() + 100, movedThenStill.end(), 0);
    movedThenStill[99] = 1;
    Bits noise;
    unsigned state = 12345;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<int>((state >> 16) & 1u));
    }
    struct Case {
        const char* name;
        Bits reads;
        AnswerVerdict verdict;
        int delay;
        bool inverted;
    };
    const std::vector<Case> cases = {
        {"1 register", answered(8, false), AnswerVerdict::Found, 8, false},
        {"2 registers, old content zeros", answered(16, false, 0), AnswerVerdict::Found, 16, false},
        {"4 registers, inverted", answered(32, true), AnswerVerdict::Found, 32, true},
        {"32 registers", answered(256, false), AnswerVerdict::Found, 256, false},
        {"32 registers, inverted", answered(256, true, 0), AnswerVerdict::Found, 256, true},
        {"a glitch does not move 1 register", flipped(answered(8, false), {40}), AnswerVerdict::Found, 8, false},
        {"two glitches in 64 bits do not move 32", flipped(answered(256, false), {260, 300}), AnswerVerdict::Found, 256, false},
        {"three in 64 are too many", flipped(answered(256, false), {260, 280, 300}), AnswerVerdict::NoMatch, 0, false},
        {"a stage short", answered(15, false), AnswerVerdict::NotWhole, 15, false},
        {"a clock counted twice", answered(9, true), AnswerVerdict::NotWhole, 9, true},
        {"the answer on the data line", answered(0, false), AnswerVerdict::NotWhole, 0, false},
        {"33 registers", answered(264, false), AnswerVerdict::NotWhole, 264, false},
        {"never moves, off", Bits(sent.size(), 0), AnswerVerdict::NoAnswer, 0, false},
        {"never moves, on", Bits(sent.size(), 1), AnswerVerdict::StuckOn, 0, false},
        {"moves, then stands still", movedThenStill, AnswerVerdict::StuckStage, 0, false},
        {"a fifth of the clocks lost", dropped, AnswerVerdict::NoMatch, 0, false},
        {"noise", noise, AnswerVerdict::NoMatch, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerDecoding decoding = decodeAnswer(sent, c.reads);
        EXPECT_EQ(decoding.verdict, c.verdict);
        if (c.verdict != AnswerVerdict::Found && c.verdict != AnswerVerdict::NotWhole) continue;
        EXPECT_EQ(decoding.delay, c.delay);
        EXPECT_EQ(decoding.inverted, c.inverted);
    }
    const AnswerDecoding still = decodeAnswer(sent, movedThenStill);
    EXPECT_EQ(still.stillFrom, 101);
    EXPECT_FALSE(still.level);
}

// The board behind the fake: every line operation drives the model, and a status read reports
// the wired input as the model had it `lagUs` before, on the fake's clock.
class AnswerOnBoard : public ::testing::Test {
protected:
    void SetUp() override {
        fake_serial::reset();
        fake_serial::onLineOp([this](serial::LineOp op, unsigned long long at) {
            driveBoard(board, op);
            note(at);
        });
        fake_serial::answerStatus([this](serial::StatusLine line, unsigned long long at) {
            if (line != wired) return false;
            note(at);
            bool level = history.front().second;
            for (const auto& change : history)
                if (change.first + lagUs <= at) level = change.second;
            return level;
        });
    }
    void TearDown() override {
        disconnect();
        fake_serial::reset();
    }
    void useBoard(BoardModel model) {
        disconnect();
        board = std::move(model);
        history = {{0, answerLevel(board)}};
        ASSERT_TRUE(connect("COM1"));
        connectOps = fake_serial::lineOps().size();
    }
    void note(unsigned long long at) {
        const bool level = answerLevel(board);
        if (history.empty() || history.back().second != level) history.push_back({at, level});
    }
    std::vector<serial::LineOp> opsSinceConnect() const {
        const std::vector<serial::LineOp> all = fake_serial::lineOps();
        return {all.begin() + static_cast<long>(connectOps), all.end()};
    }

    BoardModel board;
    serial::StatusLine wired = serial::StatusLine::Cts;
    unsigned long long lagUs = 0;
    std::vector<std::pair<unsigned long long, bool>> history;
    std::size_t connectOps = 0;
};

TEST_F(AnswerOnBoard, TheCheckTellsTheChainAndEachFaultApartWithoutALatch) {
    struct Case {
        const char* name;
        int registers;
        int powerUp;
        void (*fault)(BoardChain&);
        serial::StatusLine asked;
        unsigned long long lagUs;
        AnswerVerdict verdict;
        bool inverted;
    };
    const auto none = [](BoardChain&) {};
    const std::vector<Case> cases = {
        {"1 register", 1, 0, none, serial::StatusLine::Cts, 0, AnswerVerdict::Found, false},
        {"2 registers", 2, 1, none, serial::StatusLine::Cts, 0, AnswerVerdict::Found, false},
        {"4 registers", 4, 0, none, serial::StatusLine::Cts, 0, AnswerVerdict::Found, false},
        {"32 registers", 32, 1, none, serial::StatusLine::Cts, 0, AnswerVerdict::Found, false},
        {"inverted", 3, 0, [](BoardChain& c) { c.inverted = 1; }, serial::StatusLine::Cts, 0, AnswerVerdict::Found, true},
        {"a read that lags 2 ms", 2, 0, none, serial::StatusLine::Cts, 2000, AnswerVerdict::Found, false},
        {"a read that lags 5 bits", 1, 1, none, serial::StatusLine::Cts, 250, AnswerVerdict::Found, false},
        {"the wrong input asked", 1, 1, none, serial::StatusLine::Dsr, 0, AnswerVerdict::NoAnswer, false},
        {"no board", 1, 1, [](BoardChain& c) { c.noAnswer = 1; }, serial::StatusLine::Cts, 0, AnswerVerdict::NoAnswer, false},
        {"held on", 2, 1, [](BoardChain& c) { c.stuckAnswer = 1; }, serial::StatusLine::Cts, 0, AnswerVerdict::StuckOn, false},
        {"a stuck stage", 2, 1, [](BoardChain& c) { c.stuckStage = 5; }, serial::StatusLine::Cts, 0, AnswerVerdict::StuckStage, false},
        {"every fifth clock lost", 1, 0, [](BoardChain& c) { c.lostClock = 5; }, serial::StatusLine::Cts, 0, AnswerVerdict::NoMatch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        BoardModel model = boardWithChain(c.registers, c.powerUp);
        c.fault(model.chain);
        lagUs = c.lagUs;
        useBoard(model);
        const ChainCheck check = checkChain(c.asked);
        EXPECT_EQ(check.decoding.verdict, c.verdict);
        if (c.verdict == AnswerVerdict::Found) {
            EXPECT_EQ(check.registers, c.registers);
            EXPECT_EQ(check.decoding.inverted, c.inverted);
            EXPECT_GE(check.settleUs, c.lagUs) << "the reads that agreed waited out the lag";
            if (c.lagUs == 0) {
                EXPECT_EQ(check.settleUs, 0u) << "reads that do not lag wait nothing later";
                EXPECT_EQ(check.passes, 2) << "one pass read at once, one to confirm it";
            }
        }
        if (c.verdict == AnswerVerdict::StuckStage) {
            // The stages behind stage 5 came out first: 11 of 16, so the 12th from the end hangs.
            EXPECT_EQ(check.decoding.stillFrom, 12);
        }
        const std::vector<serial::LineOp> ops = opsSinceConnect();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), serial::LineOp::SetBreak), 0) << "no latch edge";
        EXPECT_EQ(board.latchPulses, 0);
        EXPECT_FALSE(board.dtr || board.rts) << "the lines at rest";
    }
}

TEST_F(AnswerOnBoard, AVerifiedFrameBringsBackTheOneBeforeAndCostsOneReadPerBit) {
    BoardModel model = boardWithChain(2, 0);
    model.chain.inverted = 1;
    useBoard(model);
    const AnswerSetup setup{serial::StatusLine::Cts, true, 0};
    const Bits first = {1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
    const Bits second = {0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1};
    Bits echo;
    ASSERT_TRUE(shiftVerified(first, true, setup, echo));
    EXPECT_EQ(echo, Bits(16, 0)) << "what the chain held: zeros";
    ASSERT_TRUE(shiftVerified(second, true, setup, echo));
    EXPECT_EQ(echo, first);
    EXPECT_EQ(latchedPattern(board), "0100001110001111");
    const std::size_t reads = static_cast<std::size_t>(
        std::count_if(fake_serial::calls().begin(), fake_serial::calls().end(),
                       [](const std::string& call) { return call == "readStatus(Cts)"; }));
    EXPECT_EQ(reads, 32u);
    // Once more without a latch: the same frame comes back, the outputs stay.
    ASSERT_TRUE(shiftVerified(second, false, setup, echo));
    EXPECT_EQ(echo, second);
    EXPECT_EQ(board.latchPulses, 2);

    // A bit the chain takes in wrongly shows in the next frame's reads.
    board.chain.flipBit = board.chain.taken + 3;
    ASSERT_TRUE(shiftVerified(first, true, setup, echo));
    ASSERT_TRUE(shiftVerified(second, false, setup, echo));
    EXPECT_EQ(echo, flipped(first, {2}));
}

TEST_F(AnswerOnBoard, AChainFrameLandsFirstCharacterOnTheLastRegisterAndAPlainFrameReadsNothing) {
    useBoard(boardWithChain(3, 0));
    const std::string pattern = "100000000100000000100001";
    Bits bits;
    for (char c : pattern) bits.push_back(c == '1');
    shiftOutBits(bits);
    EXPECT_EQ(latchedPattern(board), pattern);
    EXPECT_EQ(outputPattern(board), "00100001") << "the first register: the last eight characters";

    useBoard(boardWithChain(1, 0));
    const std::size_t before = fake_serial::calls().size();
    BitFrame frame = uniformFrame(1);
    shiftOutFrame(frame);
    const std::vector<std::string> calls(fake_serial::calls().begin() + static_cast<long>(before), fake_serial::calls().end());
    EXPECT_EQ(calls.size(), 34u);
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("readStatus", 0) == 0; }));
}

TEST_F(AnswerOnBoard, AReadTheAdapterRefusesEndsTheCheckAndNamesTheInputAGoneOneIsALostPort) {
    struct Case {
        serial::FailureKind kind;
        bool refused;
    };
    for (const Case& c : {Case{serial::FailureKind::Unsupported, true}, Case{serial::FailureKind::Gone, false}}) {
        SCOPED_TRACE(c.refused ? "refused" : "gone");
        TearDown();
        SetUp();
        useBoard(boardWithChain(1, 0));
        fake_serial::failStep(fake_serial::Step::Status, c.kind, 22);
        const ChainCheck check = checkChain(serial::StatusLine::Ri);
        EXPECT_EQ(check.decoding.verdict, AnswerVerdict::Lost);
        EXPECT_EQ(check.passes, 1);
        EXPECT_TRUE(isLost());
        EXPECT_EQ(answerRefused(), c.refused);
        EXPECT_FALSE(board.dtr || board.rts) << "the bit under way finished, the lines at rest";
    }
    EXPECT_EQ(answerRefusedSentence(LinkFailure{{serial::FailureKind::Unsupported, 22, "Invalid argument"}, "/dev/ttyUSB0"},
                                    serial::StatusLine::Ri),
              "Der Adapter an '/dev/ttyUSB0' kann den Eingang RI nicht lesen (Invalid argument). Mit --answer einen "
              "anderen Eingang angeben und die Antwort dort anschlie\u00dfen, oder einen Adapter mit allen "
              "Eing\u00e4ngen (CTS, DSR, DCD, RI) verwenden.");
}

}  // namespace
