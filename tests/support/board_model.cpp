/*
 * Feeds line levels into two records of one board: the list of entered bits with its eight
 * outputs, and the register chain. Both move only on a rising Rts or Break, so the order in which
 * the signals are driven decides what is shifted and shown.
 */
#include "tests/support/board_model.h"

#include <algorithm>

void driveBoard(BoardModel& board, BoardSignal signal, bool level) {
    switch (signal) {
    case BoardSignal::Dtr:
        board.dtr = level;
        break;
    case BoardSignal::Rts:
        // The old level is compared before it is overwritten below; repeating a level gives no
        // second clock.
        if (level && !board.rts) {
            // Recorded even if a chain fault loses or flips the bit, so outputs and the chain's
            // latched levels can then differ.
            board.entered.push_back(board.dtr ? 1 : 0);
            boardChainClock(&board.chain, board.dtr ? 1 : 0);
        }
        board.rts = level;
        break;
    case BoardSignal::Break:
        if (level && !board.brk) {
            ++board.latchPulses;
            boardChainLatch(&board.chain);
            board.outputs.fill(0);
            // With 1, 0, 1 entered, n is 3 and outputs 6 to 8 are filled, giving 00000101; with
            // ten entered, copying starts at entered[2].
            const std::size_t n = std::min<std::size_t>(8, board.entered.size());
            // With fewer than eight shifted in, the register's older stages still hold zeros.
            for (std::size_t i = 0; i < n; ++i) board.outputs[8 - n + i] = board.entered[board.entered.size() - n + i];
        }
        board.brk = level;
        break;
    }
}

void driveBoard(BoardModel& board, serial::LineOp op) {
    switch (op) {
    case serial::LineOp::SetDtr: driveBoard(board, BoardSignal::Dtr, true); break;
    case serial::LineOp::ClearDtr: driveBoard(board, BoardSignal::Dtr, false); break;
    case serial::LineOp::SetRts: driveBoard(board, BoardSignal::Rts, true); break;
    case serial::LineOp::ClearRts: driveBoard(board, BoardSignal::Rts, false); break;
    case serial::LineOp::SetBreak: driveBoard(board, BoardSignal::Break, true); break;
    case serial::LineOp::ClearBreak: driveBoard(board, BoardSignal::Break, false); break;
    }
}

std::string outputPattern(const BoardModel& board) {
    std::string pattern;
    for (int bit : board.outputs) pattern += bit ? '1' : '0';
    return pattern;
}

BoardModel boardWithChain(int registers, int powerUp) {
    BoardModel board;
    board.chain = BoardModel::chainOf(registers, powerUp);
    return board;
}

std::string latchedPattern(const BoardModel& board) {
    std::string pattern;
    // Reads zeros until the first latch, whatever the power-up level.
    for (int i = 0; i < 8 * board.chain.registers; ++i) pattern += board.chain.latched[i] ? '1' : '0';
    return pattern;
}

bool answerLevel(const BoardModel& board) { return boardChainAnswer(&board.chain) != 0; }
