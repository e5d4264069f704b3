#pragma once
// The board's answer: the register chain's serial output (QH' of its last stage) wired back to
// one of the port's status inputs. What goes in on DTR comes out there 8 clocks later per
// register, without touching the outputs, which change only on the latch.
//
//   checkStream     the bits the check shifts in: one run of a 12-bit maximal-length sequence
//                   (x^12 + x^6 + x^4 + x + 1), which does not repeat within 4095 bits, so a
//                   stretch of reads can sit at one delay only, whatever was shifted before it
//   locateWindow    a stretch of reads against everything shifted so far: the one delay and
//                   polarity it fits, or none
//   checkChain      the check on the board: the stream, never latched, read in passes until two
//                   windows of one pass agree and a measured lag shows the reads were fresh
//   shiftOutBits    a frame of any length, first bit first, latched: as shiftOutFrame, per bit
//   shiftVerified   the same, reading the answer before each clock: the register's previous
//                   content comes out, first bit first; latched or not
//   answerLagNow    the answer after the last clock: when its last change came, held still, and
//                   how late it shows a move the chain makes at a known clock
//   answerRefused   whether a status read since the check began failed for a reason other than a
//                   device that has gone: the adapter can't read that input (kept here, beside the
//                   link's failure, so the window's link stays as it is)
//
// The answer is read before each rising clock: the read before clock k shows what clock k-1
// moved into the chain's last stage, so a chain of N registers answers read k with the bit that
// went in at clock k - 8N, and a frame's reads carry the frame before it. A read that lags shows
// an older state of the chain: it can only make the chain look longer, never shorter.

#include "platform/serial/serial.h"

#include <vector>

namespace AnswerLimits {
inline constexpr int MaxRegisters = 32;
// Delays looked at: a full chain and one register more on the first look; when nothing fits
// there, on to this many registers, so a longer chain is told as too long rather than as noise.
inline constexpr int MaxDelay = 8 * MaxRegisters + 8;
inline constexpr int FarRegisters = 96;
inline constexpr int FarDelay = 8 * FarRegisters;
inline constexpr int StreamBits = 4095;
// A window of reads that must fit one delay, with at most WindowMismatches reads off (a glitch
// on the line), while every other delay misses at least OtherDelayMisses of them.
inline constexpr int WindowBits = 40;
inline constexpr int WindowMismatches = 1;
inline constexpr int OtherDelayMisses = 8;
// The answer standing still for this many reads, and this long, at the end of the check.
inline constexpr int StillReads = 64;
// The longest lag the check waits out, and the hold after a pass that measures the lag: a change
// later than LagBoundUs after the last clock is an adapter too slow for the check.
inline constexpr unsigned LagBoundUs = 100'000;
// The longest wait before a read, and the latest a change may come: the bound, and what timing
// it on a slow adapter adds (a pause between samples, a request or two).
inline constexpr unsigned MaxSettleUs = LagBoundUs + 4'000;
inline constexpr unsigned HoldUs = 2 * LagBoundUs;
inline constexpr unsigned StillSpanUs = 16 * LagBoundUs;
inline constexpr unsigned FirstSettleUs = 1'000;
// Edges of the answer timed after a pass, each after a hold, to measure the lag.
inline constexpr int TimedEdges = 2;
}  // namespace AnswerLimits

enum class AnswerVerdict {
    Found,        // a whole number of registers, 1 to 32
    NoAnswer,     // the line never moved and is off: nothing drives it, or no clock reaches it
    StuckOn,      // the line never moved and is on: something holds it on, or no clock reaches it
    StuckStage,   // it moved at first (the old content came out), then stood still
    NotWhole,     // the sequence came back, but not after whole registers
    TooMany,      // the sequence came back after more than 32 registers
    NoMatch,      // the line moves, but not as the sequence went in
    ClockLost,    // the sequence came back, later and later: clocks that never reach the registers
    TooSlow,      // the adapter reports the input later than the check waits
    Interrupted,  // a request to end came during the check
    Lost,         // the port was lost or refused a line or a read
};

// How the check may read the adapter's status input. A plain input from whoever knows the
// adapter: reads that are fresh (asked from the chip on every read) need no waiting and no
// second pass; without that knowledge every read may come from a cache and lag.
struct AnswerReading {
    serial::StatusLine line = serial::StatusLine::Cts;
    bool freshReads = false;
    int chainGiven = 0;  // the registers the board should have; 0: any, up to 32
    bool (*stopRequested)() = nullptr;  // polled before every read: a request to end
};

struct AnswerDecoding {
    AnswerVerdict verdict = AnswerVerdict::NoMatch;
    int delay = 0;          // Found, NotWhole, TooMany: in clocks
    bool inverted = false;  // Found, NotWhole, TooMany
    int mismatches = 0;     // Found: reads of the two windows that differ from the sequence
    int stillFrom = 0;      // StuckStage: the first read (from 1) of the still end; 0: not counted
    bool level = false;     // NoAnswer, StuckOn, StuckStage: the level it stood at
};

struct ChainCheck {
    AnswerDecoding decoding;
    int registers = 0;          // Found: delay / 8
    unsigned settleUs = 0;      // waited before each read of the pass that decided, and from now on
    unsigned lagUs = 0;         // the longest the answer was seen to take after a clock
    int passes = 0;
    unsigned long reads = 0;    // status reads the check made
    unsigned long clocks = 0;   // bits it shifted
    unsigned long long tookUs = 0;
};

// Where the answer is and how it reads: what checkChain found, for the reads of verified frames.
struct AnswerSetup {
    serial::StatusLine line = serial::StatusLine::Cts;
    bool inverted = false;
    unsigned settleUs = 0;
};

struct WindowFit {
    bool fits = false;
    int delay = 0;
    bool inverted = false;
    int mismatches = 0;
};

std::vector<int> checkStream();
// reads[k] was read before clock `first + k`; `sent` is every bit shifted since the check began.
WindowFit locateWindow(const std::vector<int>& sent, const std::vector<int>& reads, int first, int maxDelay);
ChainCheck checkChain(const AnswerReading& reading);

void shiftOutBits(const std::vector<int>& bits);
// `echo` gets one bit per bit sent, as the chain held it before (inversion taken out); false
// when the port was lost on the way (the frame still ran to its end).
bool shiftVerified(const std::vector<int>& bits, bool latch, const AnswerSetup& setup, std::vector<int>& echo);
// Holds the lines still for HoldUs, reading the answer: how long after the last clock it last
// changed (0: not at all); then, with `chainHolds` the bits the chain should hold (the frame last
// shifted, first bit first), times a move of the answer those bits make, never latched, and
// leaves them in the chain. For a frame that came back wrong: an adapter that lags more than at
// the check shows here.
unsigned answerLagNow(const AnswerSetup& setup, const std::vector<int>& chainHolds, bool (*stopRequested)());
bool answerRefused();
