#pragma once
// What the board does with its three inputs: a serial-in, parallel-out shift register with an
// output latch. A rising clock shifts in the data level; a rising latch copies the register to
// the outputs. Outputs are named by entry order among the last eight bits shifted in, so a
// board wired that way shows Bit1 on output 1.
//
// It also keeps the register chain the board may have (tests/support/board_chain.h): N registers
// whose last stage answers on a status input, with its faults. `outputs` stay the last eight bits
// shifted in (a chain's first register); latchedPattern shows every output of the chain, the
// first eight characters being the last register's.

#include "platform/serial/serial.h"
#include "tests/support/board_chain.h"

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
    BoardChain chain = chainOf(1, 0);

    static BoardChain chainOf(int registers, int powerUp) {
        BoardChain made;
        boardChainReset(&made, registers, powerUp);
        return made;
    }
};

// A board of `registers` registers whose stages come up at `powerUp`.
BoardModel boardWithChain(int registers, int powerUp = 0);
// All outputs of the chain as a pattern of 8N characters, in the order a pattern gives them.
std::string latchedPattern(const BoardModel& board);
// The answer input's level now: the chain's last stage, or what a fault makes of it.
bool answerLevel(const BoardModel& board);

enum class BoardSignal { Dtr, Rts, Break };

void driveBoard(BoardModel& board, BoardSignal signal, bool level);
void driveBoard(BoardModel& board, serial::LineOp op);
// Outputs as "10000001", output 1 first.
std::string outputPattern(const BoardModel& board);
