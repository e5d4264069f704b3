// The board's answer: the check's sequence and its decoding (tables of reads made up from the
// sequence), and the check and verified frames on a modelled board behind the recording fake,
// with the faults and the lagging adapters the check must tell apart.
#include "link/board_answer.h"

#include "cli/answer_run.h"

#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "tests/fakes/fake_serial.h"
#include "tests/support/board_model.h"
#include "wording/answer_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bits = std::vector<int>;

// Reads that a chain of `delay` clocks gives for clocks first .. first+count-1 of `sent`.
Bits readsAt(const Bits& sent, int first, int count, int delay, bool inverted) {
    // Each read at clock k is the bit sent `delay` clocks earlier, so `first` must be at least
    // `delay` or the index falls below zero. With first 900 and delay 640 the first read is
    // sent[260].
    Bits reads;
    for (int k = first; k < first + count; ++k) reads.push_back(sent[static_cast<std::size_t>(k - delay)] ^ (inverted ? 1 : 0));
    return reads;
}

// Positions count from 0 within the window, not along the stream. The reads come in by value, so
// the caller's window stays whole; a position listed twice would flip back.
Bits flipped(Bits reads, std::vector<int> at) {
    for (int k : at) reads[static_cast<std::size_t>(k)] ^= 1;
    return reads;
}

// Guards the property the decoding rests on: a window of reads may match the stream at one delay
// and polarity only. It is shown first for exact repeats, then as a distance with room for
// misreads.
TEST(CheckStream, NeverRepeatsWithinTheCheckSoNoWindowFitsTwoDelays) {
    const Bits stream = checkStream();
    ASSERT_EQ(static_cast<int>(stream.size()), AnswerLimits::StreamBits);
    std::set<Bits> windows;
    // A stream of n bits has n - 11 windows of twelve. The set drops duplicates, so its size
    // reaches that number only if no window occurs twice.
    for (std::size_t k = 0; k + 12 <= stream.size(); ++k)
        windows.insert(Bits(stream.begin() + static_cast<long>(k), stream.begin() + static_cast<long>(k) + 12));
    EXPECT_EQ(windows.size(), stream.size() - 11) << "every twelve bits in a row occur once";
    // Every window of the check's length, at every delay it could be read with, against every
    // other delay and polarity: a glitch can neither move it nor make it fit two.
    const int first = AnswerLimits::FarDelay;
    // Starting at FarDelay keeps start - other at zero or above even for the largest delay tried
    // below. The starts lie 97 bits apart, which keeps the three nested loops affordable.
    for (int start = first; start + AnswerLimits::WindowBits <= static_cast<int>(stream.size()); start += 97) {
        const Bits reads = readsAt(stream, start, AnswerLimits::WindowBits, 0, false);
        int closest = AnswerLimits::WindowBits;
        // `reads` is the stream at delay 0, upright, so the search for rivals starts at 1. The
        // smallest number of misses over the other delays, in both polarities, is what counts.
        for (int other = 1; other <= AnswerLimits::FarDelay; ++other)
            for (int inverted = 0; inverted <= 1; ++inverted) {
                const Bits shifted = readsAt(stream, start, AnswerLimits::WindowBits, other, inverted != 0);
                int misses = 0;
                for (std::size_t k = 0; k < reads.size(); ++k) misses += reads[k] != shifted[k];
                closest = std::min(closest, misses);
            }
        // The sum leaves a margin: if WindowMismatches reads were all flipped towards the rival
        // delay, it would still miss at least OtherDelayMisses. Raising either limit, or
        // shortening the window, has to keep this true.
        EXPECT_GE(closest, AnswerLimits::OtherDelayMisses + AnswerLimits::WindowMismatches) << "at " << start;
    }
}

// One stretch of reads is located per case, with `sent` and `first` fixed, so the cases differ
// only in what was read and how far the search may go.
TEST(LocateWindow, FitsOneDelayAndPolarityOrNone) {
    const Bits sent = checkStream();
    const int first = 900;
    const int w = AnswerLimits::WindowBits;
    Bits noise;
    // A fixed start value gives the same noise on each run. Unsigned overflow wraps by definition,
    // and bit 16 is taken because the lowest bits of such a generator repeat after a few steps.
    unsigned state = 12345;
    for (int k = 0; k < w; ++k) {
        state = state * 1103515245u + 12345u;
        noise.push_back(static_cast<int>((state >> 16) & 1u));
    }
    Bits drifting;  // every fifth clock lost: the delay grows along the window
    // At k = 4 the index is 900 + 4 - 8 - 0 = 896, at k = 5 it is 900 + 5 - 8 - 1 = 896 again: the
    // chain stood still for one clock. The delay starts at 8 and grows by one every five reads, so
    // no single delay fits the window.
    for (int k = 0; k < w; ++k) drifting.push_back(sent[static_cast<std::size_t>(first + k - 8 - k / 5)]);
    struct Case {
        const char* name;
        Bits reads;
        // In clocks, eight to a register: 264 reaches 33 registers and 768 reaches 96. The
        // 80-register reads (delay 640) therefore fit under the second bound and must be turned
        // down under the first, not matched to something nearer.
        int maxDelay;
        bool fits;
        // Ignored when `fits` is false; those rows carry 0 and false only to fill the fields.
        int delay;
        bool inverted;
    };
    const std::vector<Case> cases = {
        {"1 register", readsAt(sent, first, w, 8, false), 264, true, 8, false},
        {"32 registers, inverted", readsAt(sent, first, w, 256, true), 264, true, 256, true},
        {"80 registers, looked for far", readsAt(sent, first, w, 640, false), 768, true, 640, false},
        {"80 registers, looked for near", readsAt(sent, first, w, 640, false), 264, false, 0, false},
        {"a glitch", flipped(readsAt(sent, first, w, 16, false), {7}), 264, true, 16, false},
        {"two glitches are too many", flipped(readsAt(sent, first, w, 16, false), {7, 30}), 264, false, 0, false},
        {"the data line", readsAt(sent, first, w, 0, false), 264, true, 0, false},
        {"a stage short", readsAt(sent, first, w, 15, false), 264, true, 15, false},
        {"noise", noise, 768, false, 0, false},
        {"clocks lost", drifting, 768, false, 0, false},
        {"standing still", Bits(static_cast<std::size_t>(w), 1), 768, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowFit fit = locateWindow(sent, c.reads, first, c.maxDelay);
        EXPECT_EQ(fit.fits, c.fits);
        // Without a fit, delay and polarity mean nothing, so they are not compared.
        if (!c.fits) continue;
        EXPECT_EQ(fit.delay, c.delay);
        EXPECT_EQ(fit.inverted, c.inverted);
    }
}

// How an adapter reports the answer: as it was lagUs ago (laterLagUs from changeAtUs on, a lag
// that grows or shrinks mid-run), sampled every refreshUs, a read now and then flipped, and each
// line request taking escapeUs.
struct Adapter {
    // Age of the answer in microseconds on the fake's clock: a read at time t shows the level the
    // board had at t - lagUs.
    unsigned long long lagUs = 0;
    // Zero means no sampling. Otherwise a read sees the last multiple of refreshUs, so the answer
    // may be up to one interval older than lagUs alone makes it.
    unsigned long long refreshUs = 0;
    // The largest value stands for a change that never comes; the random table tests for exactly
    // this value to tell steady adapters from changing ones.
    unsigned long long changeAtUs = ~0ULL;
    unsigned long long laterLagUs = 0;
    // Chance from 0 to 1 that a single read comes back flipped. The board itself is not disturbed,
    // so the next read may be right again.
    double noise = 0;
    unsigned long long escapeUs = fake_serial::StepMicroseconds;
    bool fresh = false;  // told so to the check
};

// A second board written apart from the test board's chain: a plain list of stages, powered up
// with random content, the answer the last stage.
struct ListBoard {
    // The front stage takes the new bit and the back stage is the answer. It must hold at least
    // one stage, since pop_back and back are called without a check.
    std::vector<int> stages;
    bool dtr = false;
    bool rts = false;
    void drive(serial::LineOp op) {
        if (op == serial::LineOp::SetDtr) dtr = true;
        if (op == serial::LineOp::ClearDtr) dtr = false;
        if (op == serial::LineOp::ClearRts) rts = false;
        // Only a rise of RTS clocks the chain: a second SetRts while the line is already high
        // shifts nothing. The data bit is DTR as it stands at that moment, so DTR has to be set
        // before the clock.
        if (op == serial::LineOp::SetRts && !rts) {
            rts = true;
            // One stage in at the front and one out at the back keeps the length. With 16 stages,
            // a bit put in at clock 1 reaches the last stage at clock 16 and drops out at clock
            // 17.
            stages.insert(stages.begin(), dtr ? 1 : 0);
            stages.pop_back();
        }
    }
};

// The board behind the fake: every line operation drives a model, and a status read reports
// the wired input as the adapter would, on the fake's clock.
class AnswerOnBoard : public ::testing::Test {
protected:
    // Tests with many cases also call TearDown and SetUp themselves between cases. That resets the
    // fake and its hooks' surroundings, but the fixture's own members stay: adapter, board and the
    // noise generator carry over until a test sets them anew.
    void SetUp() override {
        fake_serial::reset();
        fake_serial::onLineOp([this](serial::LineOp op, unsigned long long at) {
            // Only the model in use is driven; the other keeps whatever state it had.
            if (onList) list.drive(op);
            else driveBoard(board, op);
            // Noted after the model has moved, so the history holds the level this operation led
            // to, stamped with the operation's time.
            note(at);
        });
        fake_serial::answerStatus([this](serial::StatusLine line, unsigned long long at) {
            // The inputs the answer is not wired to read as off at all times. A check that asks
            // for DSR while the board is on CTS therefore sees a line that never moves.
            if (line != wired) return false;
            note(at);
            // The moment of the read decides which lag applies, not the moment the level changed.
            // When the lag shrinks mid-run the answer can jump ahead, and when it grows a read can
            // show an older level than the read before.
            const unsigned long long lag = at >= adapter.changeAtUs ? adapter.laterLagUs : adapter.lagUs;
            // The times are unsigned, so a read earlier than the lag is held at 0 instead of
            // wrapping round; it sees the level at power-up.
            unsigned long long seen = at > lag ? at - lag : 0;
            // With lag 1000 and refresh 16000, a read at 40000 looks back to 39000, and 39000 -
            // 7000 gives 32000: the answer is 8 ms old.
            if (adapter.refreshUs > 0) seen -= seen % adapter.refreshUs;
            // The history runs in time order and starts with an entry at 0, so there is always a
            // level to begin with, and the last change at or before `seen` wins.
            bool level = history.front().second;
            for (const auto& change : history)
                if (change.first <= seen) level = change.second;
            // The generator is drawn from only when noise is asked for. The flip is made on the
            // returned level after the lookup, so the history stays true.
            if (adapter.noise > 0 && std::uniform_real_distribution<double>(0, 1)(noise) < adapter.noise) level = !level;
            return level;
        });
    }
    void TearDown() override {
        disconnect();
        fake_serial::reset();
    }
    bool level() const { return onList ? list.stages.back() != 0 : answerLevel(board); }
    void useBoard(BoardModel model) {
        // The link is closed while the old model is still in place, so line changes made on the
        // way out cannot shift or latch the new board.
        disconnect();
        onList = false;
        board = std::move(model);
        startOn();
    }
    void useList(int registers, std::mt19937& random) {
        disconnect();
        onList = true;
        list = ListBoard{};
        // Power-up content comes from the caller's generator, eight stages to a register, and so
        // moves that generator on by 8 * registers draws.
        for (int k = 0; k < 8 * registers; ++k) list.stages.push_back(static_cast<int>(random() & 1u));
        startOn();
    }
    // Set `adapter` before useBoard or useList, because the request time is handed to the fake
    // here. The ASSERT leaves only this function: after a failed connect the test is marked failed
    // but its body runs on.
    void startOn() {
        // A fresh history with one entry at time 0 gives reads a level before the first clock, and
        // drops the changes of the previous board.
        history = {{0, level()}};
        fake_serial::setEscapeMicroseconds(adapter.escapeUs);
        ASSERT_TRUE(connect("COM1"));
        // Taken after connecting, so that the line changes of the connect itself are not counted
        // as the check's.
        connectOps = fake_serial::lineOps().size();
    }
    void note(unsigned long long at) {
        const bool now = level();
        // Only changes are stored, which keeps the list short for the search in each read.
        // Comparing with the last entry relies on calls arriving in time order.
        if (history.empty() || history.back().second != now) history.push_back({at, now});
    }
    std::vector<serial::LineOp> opsSinceConnect() const {
        const std::vector<serial::LineOp> all = fake_serial::lineOps();
        return {all.begin() + static_cast<long>(connectOps), all.end()};
    }
    // `asked` is the input the check reads and may differ from `wired`. The adapter's `fresh` flag
    // is only passed on as a promise; it does not alter how the fake answers, so set it only with
    // zero lag and refresh.
    ChainCheck check(serial::StatusLine asked = serial::StatusLine::Cts, int chainGiven = 0) {
        AnswerReading reading;
        reading.line = asked;
        reading.freshReads = adapter.fresh;
        reading.chainGiven = chainGiven;
        return checkChain(reading);
    }

    BoardModel board;
    ListBoard list;
    bool onList = false;
    Adapter adapter;
    std::mt19937 noise{7};
    serial::StatusLine wired = serial::StatusLine::Cts;
    std::vector<std::pair<unsigned long long, bool>> history;
    std::size_t connectOps = 0;
};

// There is no default case, so a compiler that warns about switches can point out a verdict added
// later. The texts are also the keys of the tally in the random table.
const char* verdictName(AnswerVerdict verdict) {
    switch (verdict) {
    case AnswerVerdict::Found: return "found";
    case AnswerVerdict::NoAnswer: return "no answer";
    case AnswerVerdict::StuckOn: return "stuck on";
    case AnswerVerdict::StuckStage: return "stuck stage";
    case AnswerVerdict::NotWhole: return "not whole";
    case AnswerVerdict::TooMany: return "too many";
    case AnswerVerdict::NoMatch: return "no match";
    case AnswerVerdict::ClockLost: return "clock lost";
    case AnswerVerdict::TooSlow: return "too slow";
    case AnswerVerdict::Interrupted: return "interrupted";
    case AnswerVerdict::Lost: return "lost";
    }
    return "?";
}

// Boards drawn at random, on both models: no case may end with a length that is not the board's.
// Sound boards of 1 to 32 registers whose adapter answers within the bound must be found; longer
// ones told as too long; adapters far beyond the bound as too slow.
TEST_F(AnswerOnBoard, ARandomTableOfBoardsAndAdaptersNeverGetsAWrongLength) {
    // A fixed seed makes a failing case come back on the next run. The table is drawn in full
    // first; the boards' power-up content then comes from the same generator, so a case depends on
    // the ones before it and cannot be replayed alone.
    std::mt19937 random(20270104);
    struct Drawn {
        int registers;
        bool listModel;
        Adapter adapter;
        int fault = 0;  // test board only: 1 a stuck stage, 2 lost clocks, 3 a bit flipped
        int faultAt = 0;
    };
    std::vector<Drawn> table;
    const auto draw = [&](bool slow, bool listModel) {
        Drawn d;
        d.listModel = listModel;
        // A first draw over 1 to 80 is replaced by one over 1 to 32 a third of the time. About 1/3
        // + 2/3 * 32/80, or 60 percent, of the boards thus have 32 registers or fewer.
        d.registers = 1 + static_cast<int>(random() % 80);
        if (random() % 3 == 0) d.registers = 1 + static_cast<int>(random() % 32);
        d.adapter.escapeUs = 1 + random() % 1000;
        if (random() % 8 == 0) d.adapter.noise = 0.002;
        if (!listModel && random() % 6 == 0) {
            d.fault = 1 + static_cast<int>(random() % 3);
            // For lost clocks the number is an interval, up to 400; for the other two faults it is
            // a position from 1 to the chain's length in stages.
            d.faultAt = 1 + static_cast<int>(random() % static_cast<unsigned>(d.fault == 2 ? 400 : 8 * d.registers));
        }
        // The quick adapters have neither lag nor refresh, so promising fresh reads is true for
        // them. Slow ones return further down and never get the flag.
        if (!slow) {
            d.adapter.fresh = random() % 2 == 0;
            return d;
        }
        // Kinds 0 and 3 have a pure lag, 1 only sampling, 2 both. Kind 3 also switches to a second
        // lag at some moment in the first three seconds, which may fall before, during or after
        // the check.
        const unsigned kind = static_cast<unsigned>(random() % 4);
        // Even on a log scale from 10 us to 150 ms: short lags, a few bits' time, alias most easily.
        const unsigned long long lag = static_cast<unsigned long long>(
            std::exp(std::uniform_real_distribution<double>(std::log(10.0), std::log(150'000.0))(random)));
        if (kind == 0 || kind == 3) d.adapter.lagUs = lag;
        if (kind == 1) d.adapter.refreshUs = 1000 + lag;
        if (kind == 2) {
            d.adapter.lagUs = random() % 20'000;
            d.adapter.refreshUs = 1000 + random() % 20'000;
        }
        if (kind == 3) {
            d.adapter.changeAtUs = random() % 3'000'000;
            d.adapter.laterLagUs = static_cast<unsigned long long>(
                std::exp(std::uniform_real_distribution<double>(std::log(10.0), std::log(150'000.0))(random)));
        }
        return d;
    };
    // KLEMMBIT_TABLE_SCALE=N draws N times as many, with the seed N, for a longer soak by hand.
    const char* scaleText = std::getenv("KLEMMBIT_TABLE_SCALE");
    // A missing variable, text that is no number, zero and negative values all end as scale 1, so
    // the loops below never get an empty table.
    const int scale = scaleText != nullptr && std::atoi(scaleText) > 0 ? std::atoi(scaleText) : 1;
    // Scale 1 keeps the seed above and so the standard table; a larger scale draws a different
    // table, not a longer version of the same one.
    if (scale > 1) random.seed(static_cast<unsigned>(scale));
    // Odd draws go to the list board and even ones to the test board, so both models get the same
    // share of quick and slow adapters.
    for (int k = 0; k < 3000 * scale; ++k) table.push_back(draw(false, k % 2 == 1));
    for (int k = 0; k < 1000 * scale; ++k) table.push_back(draw(true, k % 2 == 1));
    std::map<std::string, int> tally;
    for (std::size_t n = 0; n < table.size(); ++n) {
        const Drawn& d = table[n];
        TearDown();
        SetUp();
        adapter = d.adapter;
        if (d.listModel) useList(d.registers, random);
        else {
            BoardModel model = boardWithChain(d.registers, static_cast<int>(random() & 1u));
            if (d.fault == 1) model.chain.stuckStage = d.faultAt;
            if (d.fault == 2) model.chain.lostClock = d.faultAt;
            if (d.fault == 3) model.chain.flipBit = d.faultAt;
            useBoard(model);
        }
        const ChainCheck found = check();
        const std::string said = std::string(verdictName(found.decoding.verdict));
        ++tally[said];
        // The oldest an answer can be: lag 1000 with refresh 16000 may show a level 17000 us old.
        // For an adapter that changes, the worse of its two phases counts.
        const unsigned long long lagged = std::max(adapter.lagUs + adapter.refreshUs,
                                                   adapter.changeAtUs == ~0ULL ? 0 : adapter.laterLagUs + adapter.refreshUs);
        const std::string drawn = "case " + std::to_string(n) + (d.listModel ? " (list board)" : "") + ": " +
                                  std::to_string(d.registers) + " registers, lag " + std::to_string(adapter.lagUs) +
                                  " us, refresh " + std::to_string(adapter.refreshUs) + " us, later " +
                                  std::to_string(adapter.laterLagUs) + " us from " + std::to_string(adapter.changeAtUs) +
                                  ", noise " + std::to_string(adapter.noise) + ", requests " +
                                  std::to_string(adapter.escapeUs) + " us, fresh " + std::to_string(adapter.fresh) +
                                  ", fault " + std::to_string(d.fault) + " at " + std::to_string(d.faultAt) +
                                  ": " + said + " " + std::to_string(found.registers);
        // This holds for each case, faulty and noisy ones included: the check may give up with any
        // other verdict, but a length it names has to be right.
        if (found.decoding.verdict == AnswerVerdict::Found) {
            ASSERT_EQ(found.registers, d.registers) << drawn;
        }
        // stillFrom counts from the end of the chain and the model from its start: stage 20 of 24
        // is 24 - 20 + 1 = 5 from the end. Zero means the check did not count it, and noise could
        // shift the count, so both are passed over.
        if (d.fault == 1 && found.decoding.stillFrom > 0 && adapter.noise == 0) {
            EXPECT_EQ(found.decoding.stillFrom, 8 * d.registers - d.faultAt + 1) << drawn << ": the stage named";
        }
        // Noise, a fault or a changing lag may rightly end in several verdicts. Only without them
        // can one exact verdict be demanded.
        const bool steady = adapter.changeAtUs == ~0ULL && adapter.noise == 0 && d.fault == 0;
        if (steady && lagged <= AnswerLimits::LagBoundUs && d.registers <= AnswerLimits::MaxRegisters) {
            EXPECT_EQ(found.decoding.verdict, AnswerVerdict::Found) << drawn;
        }
        if (steady && lagged <= AnswerLimits::LagBoundUs && d.registers > AnswerLimits::MaxRegisters) {
            EXPECT_EQ(found.decoding.verdict, AnswerVerdict::TooMany) << drawn;
        }
        // Between the bound and a fifth above it no verdict is demanded, since either outcome is
        // reasonable there. Sampling adapters are left out because their answer's age varies from
        // read to read.
        if (steady && adapter.refreshUs == 0 && adapter.lagUs > AnswerLimits::LagBoundUs + AnswerLimits::LagBoundUs / 5) {
            EXPECT_EQ(found.decoding.verdict, AnswerVerdict::TooSlow) << drawn;
        }
        EXPECT_EQ(board.latchPulses, 0);
    }
    for (const auto& [said, count] : tally) std::printf("    %s: %d\n", said.c_str(), count);
}

// Runs 13 boards against 6 adapters, 78 checks. A fault must not change its name because the
// adapter is slow, and the checks at the end hold for each pair, whatever the verdict.
TEST_F(AnswerOnBoard, EachFaultIsOneVerdictAtEveryLagAndNoLatch) {
    struct Fault {
        const char* name;
        int registers;
        int powerUp;
        // A plain function pointer suffices, as the lambdas below capture nothing.
        void (*fault)(BoardChain&);
        serial::StatusLine asked;
        std::vector<AnswerVerdict> verdicts;  // one exit code: the same for each of these
        bool inverted;
    };
    // Lets sound boards go through the same call as faulty ones, with no null to test for.
    const auto none = [](BoardChain&) {};
    const std::vector<Fault> faults = {
        {"1 register", 1, 0, none, serial::StatusLine::Cts, {AnswerVerdict::Found}, false},
        {"32 registers", 32, 1, none, serial::StatusLine::Cts, {AnswerVerdict::Found}, false},
        {"inverted", 3, 0, [](BoardChain& c) { c.inverted = 1; }, serial::StatusLine::Cts, {AnswerVerdict::Found}, true},
        {"a bit flipped on the way", 2, 1, [](BoardChain& c) { c.flipBit = 300; }, serial::StatusLine::Cts, {AnswerVerdict::Found}, false},
        {"the answer on another input", 1, 1, none, serial::StatusLine::Dsr, {AnswerVerdict::NoAnswer}, false},
        {"no board", 1, 1, [](BoardChain& c) { c.noAnswer = 1; }, serial::StatusLine::Cts, {AnswerVerdict::NoAnswer}, false},
        {"held on", 2, 1, [](BoardChain& c) { c.stuckAnswer = 1; }, serial::StatusLine::Cts, {AnswerVerdict::StuckOn}, false},
        {"no clock reaches the chain", 2, 1, [](BoardChain& c) { c.lostClock = 1; }, serial::StatusLine::Cts, {AnswerVerdict::StuckOn}, false},
        {"every second clock lost", 1, 0, [](BoardChain& c) { c.lostClock = 2; }, serial::StatusLine::Cts, {AnswerVerdict::NoMatch, AnswerVerdict::ClockLost}, false},
        {"every fifth clock lost", 2, 0, [](BoardChain& c) { c.lostClock = 5; }, serial::StatusLine::Cts, {AnswerVerdict::NoMatch, AnswerVerdict::ClockLost}, false},
        {"every 60th clock lost", 2, 0, [](BoardChain& c) { c.lostClock = 60; }, serial::StatusLine::Cts, {AnswerVerdict::NoMatch, AnswerVerdict::ClockLost}, false},
        {"a stuck stage", 2, 1, [](BoardChain& c) { c.stuckStage = 5; }, serial::StatusLine::Cts, {AnswerVerdict::StuckStage}, false},
        {"a stuck stage in the last register", 3, 1, [](BoardChain& c) { c.stuckStage = 20; }, serial::StatusLine::Cts, {AnswerVerdict::StuckStage}, false},
    };
    struct Lag {
        const char* name;
        Adapter adapter;
    };
    Adapter fresh;
    fresh.fresh = true;
    Adapter timed250;
    timed250.lagUs = 250;
    Adapter timed1ms;
    timed1ms.lagUs = 1000;
    timed1ms.escapeUs = 1000;
    Adapter timed16;
    timed16.lagUs = 16'200;
    Adapter sampled16;
    // Sampling every 16 ms on top of 1 ms lag makes answers between 1 and 17 ms old, unlike the
    // steady 16.2 ms of the adapter above.
    sampled16.refreshUs = 16'000;
    sampled16.lagUs = 1000;
    const std::vector<Lag> lags = {{"fresh reads", fresh}, {"no lag", Adapter{}}, {"250 us", timed250},
                                   {"1 ms, slow requests", timed1ms}, {"16.2 ms", timed16}, {"16 ms refresh", sampled16}};
    for (const Fault& f : faults) {
        for (const Lag& lag : lags) {
            SCOPED_TRACE(std::string(f.name) + ", " + lag.name);
            TearDown();
            SetUp();
            BoardModel model = boardWithChain(f.registers, f.powerUp);
            // The fault goes in before the board is handed over. useBoard gets a copy, so `model`
            // still tells the stuck stage further down, and changing it after that call would not
            // reach the board.
            f.fault(model.chain);
            adapter = lag.adapter;
            useBoard(model);
            const ChainCheck found = check(f.asked);
            EXPECT_NE(std::find(f.verdicts.begin(), f.verdicts.end(), found.decoding.verdict), f.verdicts.end())
                << verdictName(found.decoding.verdict);
            if (found.decoding.verdict == AnswerVerdict::Found) {
                EXPECT_EQ(found.registers, f.registers);
                EXPECT_EQ(found.decoding.inverted, f.inverted);
                if (lag.adapter.fresh) {
                    EXPECT_EQ(found.settleUs, 0u) << "fresh reads wait nothing";
                    EXPECT_EQ(found.passes, 1) << "two windows of one pass confirm each other";
                    EXPECT_EQ(found.reads, static_cast<unsigned long>(AnswerLimits::MaxDelay + 2 * AnswerLimits::WindowBits))
                        << "one pass's reads and no more";
                }
            }
            if (found.decoding.verdict == AnswerVerdict::StuckStage) {
                // The stages behind the stuck one came out first; only fresh reads count them.
                const int behind = 8 * f.registers - model.chain.stuckStage + 1;
                // Two registers with stage 5 stuck give 16 - 5 + 1 = 12, three with stage 20 stuck
                // give 5. Under the other adapters the expected value is 0, for not counted.
                EXPECT_EQ(found.decoding.stillFrom, lag.adapter.fresh ? behind : 0);
            }
            const std::vector<serial::LineOp> ops = opsSinceConnect();
            // The latch hangs on the break signal, so a SetBreak would put the check's bits on the
            // outputs. The operations are searched as well as the model's own count.
            EXPECT_EQ(std::count(ops.begin(), ops.end(), serial::LineOp::SetBreak), 0) << "no latch edge";
            EXPECT_EQ(board.latchPulses, 0);
            EXPECT_FALSE(board.dtr || board.rts) << "the lines at rest";
        }
    }
}

// --chain N needs only as much of the stream as locating N registers, and one register more.
TEST_F(AnswerOnBoard, AGivenChainShortensTheCheckAndAnEndRequestStopsIt) {
    adapter.fresh = true;
    useBoard(boardWithChain(2, 0));
    const ChainCheck given = check(serial::StatusLine::Cts, 2);
    EXPECT_EQ(given.registers, 2);
    // Two registers given means looking up to three, so 8 * 3 = 24 reads plus two windows to
    // confirm. Without the given length the first part is MaxDelay reads.
    EXPECT_EQ(given.reads, static_cast<unsigned long>(8 * 3 + 2 * AnswerLimits::WindowBits));
    useBoard(boardWithChain(3, 0));
    // Three registers are a delay of 24, just inside the shortened search.
    EXPECT_EQ(check(serial::StatusLine::Cts, 2).registers, 3) << "one more is still found, and told";
    useBoard(boardWithChain(5, 0));
    // Five registers are a delay of 40, beyond the 24 looked at first, so this passes only if the
    // check widens its search.
    EXPECT_EQ(check(serial::StatusLine::Cts, 2).registers, 5) << "more: looked for as far as without --chain";

    // A request to end, at any point: the check stops before its next read, never latches.
    static int readsLeft = 0;
    // Static like the counter above, so that the lambda below can reach both without a capture.
    // Both must be set again for each case.
    static unsigned long long askedAt = 0;
    for (int at : {1, 200, 400, 700, 1000}) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        adapter.lagUs = 16'000;
        useBoard(boardWithChain(2, 1));
        readsLeft = at;
        askedAt = 0;
        AnswerReading reading;
        reading.stopRequested = [] {
            // Answers no `at` times and yes from then on: with 1, the first question gives 0 and
            // passes, the second gives -1 and stops.
            if (--readsLeft >= 0) return false;
            // Only the first yes sets the time, so being asked again while winding down does not
            // shorten the measured delay.
            if (askedAt == 0) askedAt = fake_serial::now();
            return true;
        };
        const ChainCheck stopped = checkChain(reading);
        EXPECT_EQ(stopped.decoding.verdict, AnswerVerdict::Interrupted);
        EXPECT_LE(fake_serial::now() - askedAt, 100ULL) << "stopped at once: a bit's clock and the lines brought down";
        EXPECT_EQ(board.latchPulses, 0);
        EXPECT_FALSE(board.dtr || board.rts) << "the lines at rest";
    }
}

// Every sentence about the answer's faults says what to check or do next, with one kind of
// quotation marks; a stage is named with the register it is in, counted from the end.
TEST(AnswerWords, EveryFailureNamesTheNextStepAndTheStageItsRegister) {
    std::vector<std::string> sentences;
    for (AnswerVerdict verdict : {AnswerVerdict::NoAnswer, AnswerVerdict::StuckOn, AnswerVerdict::StuckStage, AnswerVerdict::NotWhole,
                                  AnswerVerdict::TooMany, AnswerVerdict::NoMatch, AnswerVerdict::ClockLost, AnswerVerdict::TooSlow}) {
        // 0 is no delay at all, 15 falls between whole registers and 328 is 41 registers. With 15
        // a stage number is set too, so the stuck-stage sentence is built both with and without a
        // known stage.
        for (int delay : {0, 15, 328}) {
            ChainCheck check;
            check.decoding.verdict = verdict;
            check.decoding.delay = delay;
            check.decoding.stillFrom = delay == 15 ? 5 : 0;
            sentences.push_back(checkFaultSentence(check, serial::StatusLine::Dcd));
            EXPECT_FALSE(sentences.back().empty()) << verdictName(verdict);
        }
    }
    sentences.push_back(chainOtherSentence(2, 3));
    sentences.push_back(wrongLengthSentence("10000001", 2));
    sentences.push_back(echoWrongSentence(2, "01100110", "01000110"));
    sentences.push_back(lagGrewSentence(2, 30'000, 1'500));
    sentences.push_back(answerRefusedSentence(LinkFailure{{serial::FailureKind::Unsupported, 22, "Invalid argument"}, "COM5"},
                                              serial::StatusLine::Ri));
    for (const std::string& sentence : sentences) {
        SCOPED_TRACE(sentence);
        // One of these verbs stands for the next step. The search is case-sensitive, hence the
        // verb for checking in both spellings; a sentence that advises with another verb needs it
        // added here.
        const std::vector<std::string> steps = {"pr\u00fcfen", "Pr\u00fcfen", "verwenden", "zur\u00fcckweisen", "k\u00fcrzen", "stellen"};
        const bool nextStep = std::any_of(steps.begin(), steps.end(),
                                          [&](const std::string& verb) { return sentence.find(verb) != std::string::npos; });
        EXPECT_TRUE(nextStep);
        EXPECT_TRUE(sentence.find("\u201e") == std::string::npos && sentence.find("\u201c") == std::string::npos)
            << "only '...' quotes";
        EXPECT_EQ(sentence.find("nach keiner Zahl"), std::string::npos);
        EXPECT_EQ(sentence.find("\u00b5s"), std::string::npos) << "waits in ms";
    }
    EXPECT_EQ(chainOtherSentence(2, 3).find("--chain auto"), std::string::npos) << "a station rejects the board";

    struct Stage {
        int stillFrom;
        const char* named;
    };
    // The register from the end is (stillFrom - 1) / 8 + 1. The values 8 and 9 sit on either side
    // of a border: 7 / 8 + 1 = 1, but 8 / 8 + 1 = 2.
    for (const Stage& s : {Stage{1, "die 1. Stufe vom Ende der Kette (im 1. Register von hinten)"},
                           Stage{5, "die 5. Stufe vom Ende der Kette (im 1. Register von hinten)"},
                           Stage{8, "(im 1. Register von hinten)"}, Stage{9, "(im 2. Register von hinten)"},
                           Stage{12, "die 12. Stufe vom Ende der Kette (im 2. Register von hinten)"},
                           Stage{17, "(im 3. Register von hinten)"}}) {
        ChainCheck check;
        check.decoding.verdict = AnswerVerdict::StuckStage;
        check.decoding.stillFrom = s.stillFrom;
        EXPECT_NE(checkFaultSentence(check, serial::StatusLine::Cts).find(s.named), std::string::npos) << s.stillFrom;
    }
    ChainCheck slow;
    slow.registers = 2;
    // 32900 us has to read as 33 ms and 16210 us as 16 ms: whole milliseconds, rounded to the
    // nearest.
    slow.settleUs = 32'900;
    slow.lagUs = 16'210;
    EXPECT_NE(checkFoundSentence(slow, serial::StatusLine::Cts)
                  .find("Der Adapter meldet den Eingang bis zu 16 ms nach dem Takt; gelesen wird deshalb jeweils 33 ms danach."),
              std::string::npos)
        << checkFoundSentence(slow, serial::StatusLine::Cts);
    // Below a millisecond one decimal is kept, with the German comma, and 0.25 goes up to 0,3.
    EXPECT_EQ(millisecondsText(250), "0,3 ms");
    EXPECT_EQ(millisecondsText(1'000), "1 ms");
    EXPECT_EQ(millisecondsText(100'000), "100 ms");
}

// The chain works as the memory: shifting 16 new bits in pushes the 16 old ones out at the answer,
// so the echo always belongs to the frame before.
TEST_F(AnswerOnBoard, AVerifiedFrameBringsBackTheOneBeforeAndCostsOneReadPerBit) {
    BoardModel model = boardWithChain(2, 0);
    model.chain.inverted = 1;
    useBoard(model);
    // The board inverts its answer, and the setup says so; the echoes below are compared upright.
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
    // Two frames of 16 bits so far, one read each. Counted before the third frame, which would add
    // 16 more.
    EXPECT_EQ(reads, 32u);
    // Once more without a latch: the same frame comes back, the outputs stay.
    ASSERT_TRUE(shiftVerified(second, false, setup, echo));
    // The second frame was still in the chain, so it comes back although the same bits are going
    // in. The latch count stays at the two from the frames before.
    EXPECT_EQ(echo, second);
    EXPECT_EQ(board.latchPulses, 2);

    // A bit the chain takes in wrongly shows in the next frame's reads.
    board.chain.flipBit = board.chain.taken + 3;
    // `taken` counts the bits so far, so taken + 3 is the third bit of this frame, index 2 in the
    // echo. This call returns the earlier frame undamaged; the wrong bit shows only when the next
    // frame pushes it out.
    ASSERT_TRUE(shiftVerified(first, true, setup, echo));
    ASSERT_TRUE(shiftVerified(second, false, setup, echo));
    EXPECT_EQ(echo, flipped(first, {2}));
}

TEST_F(AnswerOnBoard, AChainFrameLandsFirstCharacterOnTheLastRegisterAndAPlainFrameReadsNothing) {
    useBoard(boardWithChain(3, 0));
    // Three registers of eight: 10000000, 01000000, 00100001. The groups differ, so swapped
    // registers or reversed bits would show.
    const std::string pattern = "100000000100000000100001";
    Bits bits;
    for (char c : pattern) bits.push_back(c == '1');
    shiftOutBits(bits);
    EXPECT_EQ(latchedPattern(board), pattern);
    EXPECT_EQ(outputPattern(board), "00100001") << "the first register: the last eight characters";

    useBoard(boardWithChain(1, 0));
    // The list of calls goes on growing across boards, so only what follows this mark belongs to
    // the plain frame.
    const std::size_t before = fake_serial::calls().size();
    BitFrame frame = uniformFrame(1);
    shiftOutFrame(frame);
    const std::vector<std::string> calls(fake_serial::calls().begin() + static_cast<long>(before), fake_serial::calls().end());
    // The exact count catches an extra line change as well as a read; the next check then rules
    // out reads by name, with rfind at position 0 as a starts-with test.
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
        // Set after useBoard, so the connect succeeds and the first status read is the one that
        // fails.
        fake_serial::failStep(fake_serial::Step::Status, c.kind, 22);
        AnswerReading reading;
        reading.line = serial::StatusLine::Ri;
        const ChainCheck check = checkChain(reading);
        EXPECT_EQ(check.decoding.verdict, AnswerVerdict::Lost);
        EXPECT_EQ(check.passes, 1);
        // Both kinds leave the link lost with the same verdict; answerRefused alone tells a
        // refusal of the input from a port that has gone.
        EXPECT_TRUE(isLost());
        EXPECT_EQ(answerRefused(), c.refused);
        EXPECT_FALSE(board.dtr || board.rts) << "the bit under way finished, the lines at rest";
    }
    // The whole sentence is fixed here: device and system text come from the failure, the input's
    // name from the second argument.
    EXPECT_EQ(answerRefusedSentence(LinkFailure{{serial::FailureKind::Unsupported, 22, "Invalid argument"}, "/dev/ttyUSB0"},
                                    serial::StatusLine::Ri),
              "Der Adapter an '/dev/ttyUSB0' kann den Eingang RI nicht lesen (Invalid argument). Mit --answer einen "
              "anderen Eingang angeben und die Antwort dort anschlie\u00dfen, oder einen Adapter mit allen "
              "Eing\u00e4ngen (CTS, DSR, DCD, RI) verwenden.");
}

}  // namespace
