#include "link/board_answer.h"

#include "link/register_link.h"

#include <algorithm>
#include <cstddef>

namespace {

using namespace AnswerLimits;

AnswerWatcher theAnswerWatcher = nullptr;
bool theAnswerRefused = false;
unsigned long long theLastRiseUs = 0;  // when the last rising clock was issued
unsigned long theReads = 0;

// Between the samples of a hold: 50 us in the first millisecond after the clock, then 1 ms: fine
// enough to time a lag, few enough reads for the log and for a slow adapter.
constexpr unsigned PollPauseUs = 1'000;
constexpr unsigned FirstPauseUs = 50;

void clockRises() {
    setLine(ControlLine::Clock, true);
    theLastRiseUs = serial::microseconds();
}

// One bit as a frame sends it: data up for a 1, clock pulse, data down. With `read`, the answer
// is read while data settles, before the clock rises: it shows the chain's last stage as the
// clock before left it. `readAt`: when the read was issued.
bool shiftBit(int bit, const AnswerSetup* read, bool& level, unsigned long long* readAt = nullptr) {
    bool ok = true;
    if (bit == 1) setLine(ControlLine::Data, true);
    if (read != nullptr) {
        if (read->settleUs > 0) serial::pauseFor(read->settleUs);
        if (readAt != nullptr) *readAt = serial::microseconds();
        ok = readAnswer(read->line, level);
    }
    clockRises();
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Data, false);
    return ok && !isLost();
}

enum class Step { Going, Stopped, Lost, Exhausted };

// One check under way: the stream, what has gone out of it, and what was seen.
struct Check {
    const AnswerReading* reading = nullptr;
    AnswerSetup setup;
    std::vector<int> stream;
    std::vector<int> sent;
    bool everMoved = false;
    int firstLevel = -1;
    unsigned lagUs = 0;
    // The stretch the answer has stood at one level: since when, and for how many reads.
    int lastLevel = -1;
    unsigned long long stillSinceUs = 0;
    long stillReads = 0;
};

bool stopAsked(const Check& c) { return c.reading->stopRequested != nullptr && c.reading->stopRequested(); }

void noteLevel(Check& c, int level) {
    if (c.firstLevel < 0) c.firstLevel = level;
    if (level != c.firstLevel) c.everMoved = true;
    if (level != c.lastLevel) {
        c.lastLevel = level;
        c.stillSinceUs = serial::microseconds();
        c.stillReads = 0;
    }
    ++c.stillReads;
}

// Standing still for long enough that no adapter within the bound could hide a move: one that
// samples the input only every LagBoundUs would have shown a moving answer by then.
bool longStill(const Check& c) {
    return c.stillReads >= StillReads && serial::microseconds() - c.stillSinceUs >= StillSpanUs;
}

// A pass: `count` more bits of the stream, each read before its clock. reads[k] and gaps[k]
// belong to clock `first + k`; a gap is the time from the clock before to the read.
struct Pass {
    int first = 0;
    std::vector<int> reads;
    std::vector<unsigned long long> gaps;
};

Step shiftPass(Check& c, int count, Pass& pass) {
    for (int k = 0; k < count; ++k) {
        if (c.sent.size() >= c.stream.size()) return Step::Exhausted;
        if (stopAsked(c)) return Step::Stopped;
        const int bit = c.stream[c.sent.size()];
        const unsigned long long riseBefore = theLastRiseUs;
        const bool afterAClock = !c.sent.empty();
        bool level = false;
        unsigned long long readAt = 0;
        const bool ok = shiftBit(bit, &c.setup, level, &readAt);
        ++theReads;
        c.sent.push_back(bit);
        if (!ok) return Step::Lost;
        pass.reads.push_back(level ? 1 : 0);
        pass.gaps.push_back(afterAClock ? readAt - riseBefore : ~0ULL);
        noteLevel(c, level ? 1 : 0);
    }
    return Step::Going;
}

// The answer read over and over, the lines still, for `forUs` after the last rising clock (or
// until `done` says so): each sample's level and its time after the clock.
struct Sample {
    unsigned long long atUs;
    int level;
};

Step sampleOnce(Check& c, std::vector<Sample>& samples) {
    if (stopAsked(c)) return Step::Stopped;
    const unsigned long long since = serial::microseconds() - theLastRiseUs;
    if (!samples.empty()) serial::pauseFor(since >= PollPauseUs ? PollPauseUs : FirstPauseUs);
    const unsigned long long at = serial::microseconds() - theLastRiseUs;
    bool level = false;
    const bool ok = readAnswer(c.setup.line, level);
    ++theReads;
    if (!ok || isLost()) return Step::Lost;
    samples.push_back({at, level ? 1 : 0});
    noteLevel(c, level ? 1 : 0);
    return Step::Going;
}

struct Held {
    bool changed = false;
    unsigned lastChangeUs = 0;  // after the last clock
    int level = 0;              // the last sample
};

Step hold(Check& c, unsigned forUs, Held& held) {
    std::vector<Sample> samples;
    while (samples.empty() || samples.back().atUs < forUs) {
        const Step step = sampleOnce(c, samples);
        if (step != Step::Going) return step;
    }
    // A sample unlike both its neighbours is a glitch on the line, not the answer moving.
    for (std::size_t k = 1; k + 1 < samples.size(); ++k)
        if (samples[k].level != samples[k - 1].level && samples[k + 1].level == samples[k - 1].level)
            samples[k].level = samples[k - 1].level;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        if (samples[k].level == samples[k - 1].level) continue;
        held.changed = true;
        held.lastChangeUs = static_cast<unsigned>(samples[k].atUs);
    }
    held.level = samples.back().level;
    return Step::Going;
}

// The level the chain `fit` describes shows once clock `clock` (an index into sent) has risen.
int predictedAfter(const Check& c, const WindowFit& fit, long clock) {
    return c.stream[static_cast<std::size_t>(clock + 1 - fit.delay)] ^ (fit.inverted ? 1 : 0);
}

// The stream clocked on without reads, up to the clock before the next one the chain `fit`
// describes moves the answer at: on the way the answer stays as it is, if the chain is as fitted.
Step advanceToEdge(Check& c, const WindowFit& fit) {
    long clock = static_cast<long>(c.sent.size());
    while (clock < static_cast<long>(c.stream.size()) && predictedAfter(c, fit, clock) == predictedAfter(c, fit, clock - 1))
        ++clock;
    if (clock >= static_cast<long>(c.stream.size())) return Step::Exhausted;
    while (static_cast<long>(c.sent.size()) < clock) {
        if (stopAsked(c)) return Step::Stopped;
        bool unused = false;
        const int bit = c.stream[c.sent.size()];
        const bool ok = shiftBit(bit, nullptr, unused);
        c.sent.push_back(bit);
        if (!ok) return Step::Lost;
    }
    return Step::Going;
}

// One timed edge, after a hold that left the answer still: the clock `fit` says moves it, and the
// answer read from that clock's rise until it shows the move and as long again. It must move
// once, to the level predicted, and stay. `lagUs`: when it moved.
Step timeEdge(Check& c, const WindowFit& fit, bool& ok, unsigned& lagUs) {
    ok = false;
    const long clock = static_cast<long>(c.sent.size());
    const int before = predictedAfter(c, fit, clock - 1);
    const int bit = c.stream[c.sent.size()];
    if (bit == 1) setLine(ControlLine::Data, true);
    clockRises();
    c.sent.push_back(bit);
    std::vector<Sample> samples;
    unsigned long long movedAt = 0;
    bool moved = false;
    bool clean = true;
    Step step = Step::Going;
    while (step == Step::Going) {
        const unsigned long long until = moved ? movedAt + std::max<unsigned long long>(movedAt, PollPauseUs)
                                               : MaxSettleUs + PollPauseUs;
        if (!samples.empty() && samples.back().atUs >= until) break;
        step = sampleOnce(c, samples);
        if (step != Step::Going) break;
        const int level = samples.back().level;
        if (!moved && level != before) {
            moved = true;
            movedAt = samples.back().atUs;
        } else if (moved && level == before) {
            clean = false;
        }
    }
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Data, false);
    if (step != Step::Going) return step;
    if (isLost()) return Step::Lost;
    if (moved) lagUs = static_cast<unsigned>(movedAt);
    ok = moved && clean;
    return Step::Going;
}

// What the reads of a pass end with: how many stand at the last level (a read unlike both its
// neighbours is a glitch, and counts as standing).
int stillAtEnd(const std::vector<int>& reads) {
    const int n = static_cast<int>(reads.size());
    int still = 0;
    while (still < n) {
        const std::size_t k = static_cast<std::size_t>(n - 1 - still);
        const bool glitch = k > 0 && reads[k] != reads.back() && reads[k - 1] == reads.back();
        if (reads[k] != reads.back() && !glitch) break;
        ++still;
    }
    return still;
}

void classify(ChainCheck& check, const WindowFit& a, const WindowFit& b) {
    AnswerDecoding& d = check.decoding;
    d.delay = a.delay;
    d.inverted = a.inverted;
    d.mismatches = a.mismatches + b.mismatches;
    if (a.delay > 8 * MaxRegisters) d.verdict = AnswerVerdict::TooMany;
    else if (a.delay == 0 || a.delay % 8 != 0) d.verdict = AnswerVerdict::NotWhole;
    else d.verdict = AnswerVerdict::Found;
    if (d.verdict == AnswerVerdict::Found) check.registers = a.delay / 8;
}

ChainCheck finish(ChainCheck check, const Check& c, unsigned long long start) {
    check.settleUs = c.setup.settleUs;
    check.lagUs = c.lagUs;
    check.reads = theReads;
    check.clocks = static_cast<unsigned long>(c.sent.size());
    check.tookUs = serial::microseconds() - start;
    return check;
}

ChainCheck ended(ChainCheck check, const Check& c, unsigned long long start, Step step) {
    check.decoding.verdict = step == Step::Stopped ? AnswerVerdict::Interrupted
                           : step == Step::Lost    ? AnswerVerdict::Lost
                                                   : AnswerVerdict::NoMatch;
    return finish(check, c, start);
}

// The still end of the first pass: the old content that came out before it counts the stages
// behind the one that hangs, but only reads known to be fresh count them right.
AnswerDecoding standingStill(const Check& c, const std::vector<int>& firstReads, int level) {
    AnswerDecoding d;
    d.level = level != 0;
    if (!c.everMoved) {
        d.verdict = d.level ? AnswerVerdict::StuckOn : AnswerVerdict::NoAnswer;
        return d;
    }
    d.verdict = AnswerVerdict::StuckStage;
    const int still = stillAtEnd(firstReads);
    if (c.reading->freshReads && still < static_cast<int>(firstReads.size()) && firstReads.back() == level)
        d.stillFrom = static_cast<int>(firstReads.size()) - still + 1;
    return d;
}

}  // namespace

// Made afresh on each call: a function-local static would bring the runtime's guards (and with
// them the threading and exception support) into the Windows program.
std::vector<int> checkStream() {
    std::vector<int> bits;
    unsigned state = 0xFFF;  // any state but zero
    for (int i = 0; i < StreamBits; ++i) {
        bits.push_back(static_cast<int>(state & 1u));
        // Taps 12, 6, 4 and 1 of x^12 + x^6 + x^4 + x + 1, shifting towards bit 0.
        const unsigned feedback = (state ^ (state >> 6) ^ (state >> 8) ^ (state >> 11)) & 1u;
        state = (state >> 1) | (feedback << 11);
    }
    return bits;
}

WindowFit locateWindow(const std::vector<int>& sent, const std::vector<int>& reads, int first, int maxDelay) {
    WindowFit best;
    const int length = static_cast<int>(reads.size());
    int bestMisses = length + 1;
    int otherMisses = length + 1;  // the best of every other delay
    for (int delay = 0; delay <= std::min(maxDelay, first); ++delay) {
        for (int inverted = 0; inverted <= 1; ++inverted) {
            int misses = 0;
            for (int k = 0; k < length; ++k)
                misses += reads[static_cast<std::size_t>(k)] != (sent[static_cast<std::size_t>(first + k - delay)] ^ inverted);
            if (misses < bestMisses) {
                otherMisses = std::min(otherMisses, bestMisses);
                bestMisses = misses;
                best.delay = delay;
                best.inverted = inverted != 0;
            } else {
                otherMisses = std::min(otherMisses, misses);
            }
        }
    }
    best.mismatches = bestMisses;
    best.fits = bestMisses <= WindowMismatches && otherMisses >= OtherDelayMisses;
    return best;
}

// The stream, never latched, in passes. The first fills the chain and reads two windows at its
// end; each next one reads two more windows, further on in the stream, waiting longer before
// each read. Both windows of a pass must fit one delay. An adapter that may lag must then show,
// with the lines held still, when the answer moves after a clock: after a hold, at the edges
// that delay predicts, and no later than the pass's reads came after their clocks.
ChainCheck checkChain(const AnswerReading& reading) {
    const unsigned long long start = serial::microseconds();
    theAnswerRefused = false;
    theReads = 0;
    Check c;
    c.reading = &reading;
    c.setup.line = reading.line;
    c.stream = checkStream();
    ChainCheck check;
    int reach = reading.chainGiven > 0 ? std::min(8 * reading.chainGiven + 8, MaxDelay) : MaxDelay;
    std::vector<int> firstReads;
    for (int pass = 1;; ++pass) {
        check.passes = pass;
        Pass shifted;
        shifted.first = static_cast<int>(c.sent.size());
        Step step = shiftPass(c, (pass == 1 ? reach : 0) + 2 * WindowBits, shifted);
        if (step != Step::Going) return ended(check, c, start, step);
        const auto windows = [&](WindowFit& a, WindowFit& b) {
            const int end = shifted.first + static_cast<int>(shifted.reads.size());
            const auto part = [&](int from) {
                const auto begin = shifted.reads.begin() + (from - shifted.first);
                return locateWindow(c.sent, std::vector<int>(begin, begin + WindowBits), from, reach);
            };
            a = part(end - 2 * WindowBits);
            b = part(end - WindowBits);
        };
        WindowFit a;
        WindowFit b;
        windows(a, b);
        if (pass == 1 && !a.fits && !b.fits && reach < FarDelay) {
            // Nothing fits a chain of up to 33 registers: on, to tell a longer one (which may stand
            // still all that time, showing the content it came up with).
            reach = FarDelay;
            step = shiftPass(c, FarDelay + 2 * WindowBits - static_cast<int>(c.sent.size()), shifted);
            if (step != Step::Going) return ended(check, c, start, step);
            windows(a, b);
        }
        if (pass == 1) firstReads = shifted.reads;
        const bool agreed = a.fits && b.fits && a.delay == b.delay && a.inverted == b.inverted;
        const int still = stillAtEnd(shifted.reads);
        if (reading.freshReads) {
            if (agreed) classify(check, a, b);
            else if (still >= StillReads) check.decoding = standingStill(c, firstReads, shifted.reads.back());
            else check.decoding.verdict = a.fits && b.fits && b.delay > a.delay ? AnswerVerdict::ClockLost : AnswerVerdict::NoMatch;
            return finish(check, c, start);
        }

        // On to the clock before the first edge the windows' delay predicts, then held still: the
        // hold measures the lag of the pass's last clocks and leaves the answer settled.
        if (agreed && a.delay > 0) {
            step = advanceToEdge(c, a);
            if (step != Step::Going) return ended(check, c, start, step);
        }
        Held held;
        step = hold(c, HoldUs, held);
        if (step != Step::Going) return ended(check, c, start, step);
        if (held.changed) c.lagUs = std::max(c.lagUs, held.lastChangeUs);
        if (held.changed && held.lastChangeUs > MaxSettleUs) {
            check.decoding.verdict = AnswerVerdict::TooSlow;
            return finish(check, c, start);
        }
        // Standing still through the pass's end and the hold: no wait brings a move back, once
        // it has stood still long enough.
        const bool standing = !held.changed && still >= StillReads && held.level == shifted.reads.back() && !a.fits && !b.fits;
        if (standing && longStill(c)) {
            check.decoding = standingStill(c, firstReads, held.level);
            return finish(check, c, start);
        }
        unsigned long long shortestGap = ~0ULL;
        for (unsigned long long gap : shifted.gaps) shortestGap = std::min(shortestGap, gap);
        if (agreed && a.delay == 0) {
            // A lag only ever adds delay: an answer with none is the data line itself.
            classify(check, a, b);
            return finish(check, c, start);
        }
        if (agreed && held.level == predictedAfter(c, a, static_cast<long>(c.sent.size()) - 1)) {
            // Two edges, the second after a hold in which nothing may move: a chain other than
            // the fitted one moves the answer at other clocks, and a read that lags shows it late.
            bool ok = false;
            unsigned edgeLagUs = 0;
            step = timeEdge(c, a, ok, edgeLagUs);
            for (int edge = 1; ok && step == Step::Going && edge < TimedEdges; ++edge) {
                step = advanceToEdge(c, a);
                Held between;
                if (step == Step::Going) step = hold(c, MaxSettleUs, between);
                ok = !between.changed && between.level == predictedAfter(c, a, static_cast<long>(c.sent.size()) - 1);
                if (ok && step == Step::Going) step = timeEdge(c, a, ok, edgeLagUs);
            }
            if (step != Step::Going) return ended(check, c, start, step);
            c.lagUs = std::max(c.lagUs, edgeLagUs);
            if (ok && shortestGap >= c.lagUs) {
                classify(check, a, b);
                return finish(check, c, start);
            }
        }
        if (c.setup.settleUs >= MaxSettleUs) {
            if (c.lagUs > MaxSettleUs) check.decoding.verdict = AnswerVerdict::TooSlow;
            else check.decoding.verdict = a.fits && b.fits && b.delay > a.delay ? AnswerVerdict::ClockLost : AnswerVerdict::NoMatch;
            return finish(check, c, start);
        }
        unsigned longer = c.setup.settleUs == 0 ? FirstSettleUs : 4 * c.setup.settleUs;
        // A line standing still: read slowly enough to see it still for the time it takes.
        if (standing) longer = std::max(longer, StillSpanUs / (2 * WindowBits));
        c.setup.settleUs = std::min(MaxSettleUs, std::max(longer, 2 * c.lagUs + 500));
    }
}

void shiftOutBits(const std::vector<int>& bits) {
    bool unused = false;
    for (int bit : bits) shiftBit(bit, nullptr, unused);
    setLine(ControlLine::Latch, true);
    setLine(ControlLine::Latch, false);
}

bool shiftVerified(const std::vector<int>& bits, bool latch, const AnswerSetup& setup, std::vector<int>& echo) {
    // Fixed at entry, as shiftOutFrame does, so the whole frame is set before the first edge.
    const std::vector<int> frame = bits;
    echo.clear();
    bool ok = true;
    for (int bit : frame) {
        bool level = false;
        ok = shiftBit(bit, &setup, level) && ok;
        echo.push_back((level != setup.inverted) ? 1 : 0);
    }
    if (latch) {
        setLine(ControlLine::Latch, true);
        setLine(ControlLine::Latch, false);
    }
    return ok && !isLost();
}

// The frame held in the chain shifts out once more, never latched, behind a bit unlike its first:
// if the chain holds it, the answer moves at a clock known in advance (at the latest when that
// bit comes out, for a frame of one level), and the frame is in the chain again at the end. The
// answer a lagging adapter reports of the frame itself may end where it began and move for less
// than a sample's spacing, so a hold alone can miss it. The lag counted is the last sample that
// still showed the answer unmoved: a read held up on a busy machine never makes it look late.
unsigned answerLagNow(const AnswerSetup& setup, const std::vector<int>& chainHolds, bool (*stopRequested)()) {
    AnswerReading reading;
    reading.line = setup.line;
    reading.stopRequested = stopRequested;
    Check c;
    c.reading = &reading;
    c.setup = setup;
    c.sent = chainHolds;
    c.stream = chainHolds;
    if (!chainHolds.empty()) c.stream.push_back(1 - chainHolds.front());
    c.stream.insert(c.stream.end(), chainHolds.begin(), chainHolds.end());
    WindowFit fit;
    fit.delay = static_cast<int>(chainHolds.size());
    fit.inverted = setup.inverted;
    if (!chainHolds.empty() && advanceToEdge(c, fit) != Step::Going) return 0;
    Held held;
    if (hold(c, HoldUs, held) != Step::Going) return 0;
    const unsigned heldLagUs = held.changed ? held.lastChangeUs : 0;
    const long clock = static_cast<long>(c.sent.size());
    if (chainHolds.empty() || held.level != predictedAfter(c, fit, clock - 1)) return heldLagUs;
    const int bit = c.stream[c.sent.size()];
    if (bit == 1) setLine(ControlLine::Data, true);
    clockRises();
    c.sent.push_back(bit);
    std::vector<Sample> samples;
    unsigned long long unmovedUs = 0;
    bool moved = false;
    Step step = Step::Going;
    while (!moved && unmovedUs < HoldUs && (step = sampleOnce(c, samples)) == Step::Going) {
        moved = samples.back().level != held.level;
        if (!moved) unmovedUs = samples.back().atUs;
    }
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Data, false);
    bool unused = false;
    while (step == Step::Going && c.sent.size() < c.stream.size() && !isLost()) {
        const int next = c.stream[c.sent.size()];
        shiftBit(next, nullptr, unused);
        c.sent.push_back(next);
    }
    return moved ? std::max(heldLagUs, static_cast<unsigned>(unmovedUs)) : heldLagUs;
}

bool readAnswer(serial::StatusLine line, bool& level) {
    level = false;
    const serial::PortId port = linkPort();
    if (port == serial::NoPort) return false;
    const bool taken = serial::readStatus(port, line, level);
    if (theAnswerWatcher) theAnswerWatcher(line, level, taken);
    if (taken) return true;
    if (serial::lastFailure().kind != serial::FailureKind::Gone) theAnswerRefused = true;
    noteLinkFailure();
    return false;
}

bool answerRefused() { return theAnswerRefused; }

void watchAnswers(AnswerWatcher watcher) { theAnswerWatcher = watcher; }
