#pragma once
// What the board does with its three inputs: a serial-in, parallel-out shift register with an
// output latch. A rising clock shifts in the data level; a rising latch copies the register to
// the outputs. Outputs are named by entry order among the last eight bits shifted in, so a
// board wired that way shows Bit1 on output 1.

#include "platform/serial/serial.h"

#include <array>
#include <string>
#include <vector>

struct BoardModel {
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    std::vector<int> entered;        // every bit shifted in, oldest first
    std::array<int, 8> outputs{};    // output i+1 shows the (i+1)-th of the last eight entered
    int latchPulses = 0;
};

enum class BoardSignal { Dtr, Rts, Break };

void driveBoard(BoardModel& board, BoardSignal signal, bool level);
void driveBoard(BoardModel& board, serial::LineOp op);
// Outputs as "10000001", output 1 first.
std::string outputPattern(const BoardModel& board);
