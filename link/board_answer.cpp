#include "link/board_answer.h"

#include "link/register_link.h"

#include <algorithm>
#include <cstddef>

namespace {

using namespace AnswerLimits;

AnswerWatcher theAnswerWatcher = nullptr;
bool theAnswerRefused = false;

// One bit as a frame sends it: data up for a 1, clock pulse, data down. With `read`, the answer
// is read while data settles, before the clock rises: it shows the chain's last stage as the
// clock before left it.
bool shiftBit(int bit, const AnswerSetup* read, bool& level) {
    bool ok = true;
    if (bit == 1) setLine(ControlLine::Data, true);
    if (read != nullptr) {
        if (read->settleUs > 0) serial::pauseFor(read->settleUs);
        ok = readAnswer(read->line, level);
    }
    setLine(ControlLine::Clock, true);
    setLine(ControlLine::Clock, false);
    setLine(ControlLine::Data, false);
    return ok && !isLost();
}

bool isStill(AnswerVerdict verdict) {
    return verdict == AnswerVerdict::NoAnswer || verdict == AnswerVerdict::StuckOn ||
           verdict == AnswerVerdict::StuckStage;
}

// Two passes say the same: the same verdict (a line standing still counts as one, whether it
// moved before or not: a second pass only sees what the first left in the chain), and the same
// reads once the sequence has gone through a full chain, where nothing of the chain's old
// content is left. A reading that lags shows there as a shift the next pass does not repeat.
bool agree(const AnswerDecoding& a, const std::vector<int>& readA, const AnswerDecoding& b,
           const std::vector<int>& readB) {
    if (!std::equal(readA.begin() + MaxDelay, readA.end(), readB.begin() + MaxDelay)) return false;
    if (isStill(a.verdict) || isStill(b.verdict)) return isStill(a.verdict) && isStill(b.verdict) && a.level == b.level;
    if (a.verdict != b.verdict) return false;
    return a.verdict == AnswerVerdict::NoMatch || (a.delay == b.delay && a.inverted == b.inverted);
}

}  // namespace

// Made afresh on each call: a function-local static would bring the runtime's guards (and with
// them the threading and exception support) into the Windows program.
std::vector<int> checkSequence() {
    std::vector<int> bits;
    unsigned state = 0x1FF;  // any state but zero
    for (int i = 0; i < SequenceBits; ++i) {
        bits.push_back(static_cast<int>(state & 1u));
        const unsigned feedback = (state ^ (state >> 4)) & 1u;
        state = (state >> 1) | (feedback << 8);
    }
    return bits;
}

AnswerDecoding decodeAnswer(const std::vector<int>& sent, const std::vector<int>& received) {
    AnswerDecoding decoding;
    const int length = static_cast<int>(std::min(sent.size(), received.size()));
    if (length == 0) return decoding;
    int moved = 1;
    while (moved < length && received[static_cast<std::size_t>(moved)] == received[0]) ++moved;
    if (moved == length) {
        decoding.level = received[0] != 0;
        decoding.verdict = decoding.level ? AnswerVerdict::StuckOn : AnswerVerdict::NoAnswer;
        return decoding;
    }

    // Every delay, both polarities: the fewest reads that differ, the shorter delay on a tie.
    int bestDelay = -1;
    int bestMismatches = length;
    bool bestInverted = false;
    for (int delay = 0; delay <= std::min(MaxDelay, length - 1); ++delay) {
        for (int inverted = 0; inverted <= 1; ++inverted) {
            int mismatches = 0;
            for (int k = delay; k < length && mismatches < bestMismatches; ++k)
                mismatches += (received[static_cast<std::size_t>(k)] != (sent[static_cast<std::size_t>(k - delay)] ^ inverted));
            if (mismatches < bestMismatches) {
                bestDelay = delay;
                bestMismatches = mismatches;
                bestInverted = inverted != 0;
            }
        }
    }
    if (bestDelay >= 0 && bestMismatches <= (length - bestDelay) / BitsPerMismatch) {
        decoding.delay = bestDelay;
        decoding.inverted = bestInverted;
        decoding.mismatches = bestMismatches;
        const bool whole = bestDelay % 8 == 0 && bestDelay >= 8 && bestDelay <= 8 * MaxRegisters;
        decoding.verdict = whole ? AnswerVerdict::Found : AnswerVerdict::NotWhole;
        return decoding;
    }

    // Moved, then stood still: what the chain held came out, and nothing sent after it.
    int stillFrom = length - 1;
    while (stillFrom > 0 && received[static_cast<std::size_t>(stillFrom - 1)] == received[static_cast<std::size_t>(length - 1)])
        --stillFrom;
    if (length - stillFrom >= StillReads) {
        decoding.verdict = AnswerVerdict::StuckStage;
        decoding.stillFrom = stillFrom + 1;
        decoding.level = received[static_cast<std::size_t>(length - 1)] != 0;
        return decoding;
    }
    decoding.verdict = AnswerVerdict::NoMatch;
    return decoding;
}

// Passes of the sequence, never latched. The first reads at once; each next one waits longer
// before every read (first the time a bit took, at least FirstSettleUs, then twice as long each
// time) until two passes in a row agree, or the longest wait has been tried.
ChainCheck checkChain(serial::StatusLine line) {
    const std::vector<int> sent = checkSequence();
    theAnswerRefused = false;
    ChainCheck check;
    AnswerSetup setup;
    setup.line = line;
    AnswerDecoding previous;
    std::vector<int> previousReads;
    AnswerDecoding movedThenStill;
    bool sawMovedThenStill = false;
    unsigned previousSettleUs = 0;
    for (int pass = 1; pass <= MaxPasses; ++pass) {
        std::vector<int> reads;
        const unsigned long long start = serial::microseconds();
        for (int bit : sent) {
            bool level = false;
            if (!shiftBit(bit, &setup, level)) {
                check.decoding.verdict = AnswerVerdict::Lost;
                check.passes = pass;
                return check;
            }
            reads.push_back(level ? 1 : 0);
        }
        const unsigned long long bitUs = (serial::microseconds() - start) / sent.size();
        const AnswerDecoding decoding = decodeAnswer(sent, reads);
        if (decoding.verdict == AnswerVerdict::StuckStage && !sawMovedThenStill) {
            movedThenStill = decoding;
            sawMovedThenStill = true;
        }
        check.passes = pass;
        const bool agreed = pass > 1 && agree(previous, previousReads, decoding, reads);
        if (agreed || setup.settleUs >= MaxSettleUs || pass == MaxPasses) {
            check.decoding = isStill(decoding.verdict) && sawMovedThenStill ? movedThenStill : decoding;
            // A first pass that read at once and was confirmed needs no wait; else the longer
            // of the two that agreed, which left the lag behind.
            check.settleUs = agreed && previousSettleUs == 0 ? 0 : setup.settleUs;
            if (check.decoding.verdict == AnswerVerdict::Found) check.registers = check.decoding.delay / 8;
            return check;
        }
        previous = decoding;
        previousReads = std::move(reads);
        previousSettleUs = setup.settleUs;
        setup.settleUs = setup.settleUs == 0
                             ? static_cast<unsigned>(std::clamp<unsigned long long>(bitUs, FirstSettleUs, MaxSettleUs))
                             : std::min(2 * setup.settleUs, MaxSettleUs);
    }
    return check;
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
