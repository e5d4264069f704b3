#pragma once
// The board's answer: the register chain's serial output (QH' of its last stage) wired back to
// one of the port's status inputs. What goes in on DTR comes out there 8 clocks later per
// register, without touching the outputs, which change only on the latch.
//
//   checkSequence   the bits the check shifts in: PRBS9 (x^9 + x^5 + 1), any 9 in a row unique
//   decodeAnswer    one pass's reads against the sequence: the delay and polarity it came back
//                   with, or which way it failed
//   checkChain      the check on the board: passes of the sequence, no latch, until two agree
//   shiftOutBits    a frame of any length, first bit first, latched: as shiftOutFrame, per bit
//   shiftVerified   the same, reading the answer before each clock: the register's previous
//                   content comes out, first bit first; latched or not
//   answerRefused   whether a status read since the check began failed for a reason other than a
//                   device that has gone: the adapter can't read that input (kept here, beside the
//                   link's failure, so the window's link stays as it is)
//
// The answer is read before each rising clock: the read before clock k shows what clock k-1
// moved into the chain's last stage, so a chain of N registers answers read k with the bit that
// went in at clock k - 8N, and a frame's reads carry the frame before it.

#include "platform/serial/serial.h"

#include <vector>

namespace AnswerLimits {
inline constexpr int MaxRegisters = 32;
inline constexpr int SequenceBits = 320;
// Delays looked at: a full chain and one register more, so a 33rd shows as too many.
inline constexpr int MaxDelay = 8 * MaxRegisters + 8;
// One mismatch allowed per this many bits compared: a glitch on the line, not a wrong length.
inline constexpr int BitsPerMismatch = 32;
// The answer standing still for this many reads at the end of a pass that moved before it.
inline constexpr int StillReads = 64;
// Settle times, waited before each read: the first step up from none, and the last one tried.
inline constexpr unsigned FirstSettleUs = 250;
inline constexpr unsigned MaxSettleUs = 16'000;
inline constexpr int MaxPasses = 10;
}  // namespace AnswerLimits

enum class AnswerVerdict {
    Found,       // a whole number of registers, 1 to 32
    NoAnswer,    // the line never moved and is off: nothing drives it
    StuckOn,     // the line never moved and is on: something holds it on
    StuckStage,  // it moved at first (the old content came out), then stood still
    NotWhole,    // the sequence came back, but not after whole registers (or after more than 32)
    NoMatch,     // the line moves, but not as the sequence went in
    Lost,        // the port was lost or refused a line or a read
};

struct AnswerDecoding {
    AnswerVerdict verdict = AnswerVerdict::NoMatch;
    int delay = 0;          // Found, NotWhole: in clocks
    bool inverted = false;  // Found, NotWhole
    int mismatches = 0;     // Found, NotWhole: reads that differ from the sequence
    int stillFrom = 0;      // StuckStage: the first read (from 1) of the still end
    bool level = false;     // NoAnswer, StuckOn, StuckStage: the level it stood at
};

struct ChainCheck {
    AnswerDecoding decoding;
    int registers = 0;     // Found: delay / 8
    unsigned settleUs = 0; // to wait before each read from now on: none when the first pass, read at
                           // once, was confirmed; else the longer wait of the two passes that agreed
    int passes = 0;
};

// Where the answer is and how it reads: what checkChain found, for the reads of verified frames.
struct AnswerSetup {
    serial::StatusLine line = serial::StatusLine::Cts;
    bool inverted = false;
    unsigned settleUs = 0;
};

std::vector<int> checkSequence();
AnswerDecoding decodeAnswer(const std::vector<int>& sent, const std::vector<int>& received);
ChainCheck checkChain(serial::StatusLine line);

void shiftOutBits(const std::vector<int>& bits);
// `echo` gets one bit per bit sent, as the chain held it before (inversion taken out); false
// when the port was lost on the way (the frame still ran to its end).
bool shiftVerified(const std::vector<int>& bits, bool latch, const AnswerSetup& setup, std::vector<int>& echo);
bool answerRefused();
