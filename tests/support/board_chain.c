/*
 * Keeps the chain as one flat array of stages, which a clock moves on by one place and a latch
 * copies out in reverse. Reset must come first, since the others take their stage count from the
 * length it clamps.
 */
#include "tests/support/board_chain.h"

#include <string.h>

void boardChainReset(struct BoardChain* chain, int registers, int powerUp) {
    /* Clears the faults and counters too, so a fault has to be set after the reset. */
    memset(chain, 0, sizeof *chain);
    chain->registers = registers < 1 ? 1 : registers > BoardChainMaxRegisters ? BoardChainMaxRegisters : registers;
    memset(chain->stage, powerUp ? 1 : 0, sizeof chain->stage);
}

void boardChainClock(struct BoardChain* chain, int data) {
    const int stages = 8 * chain->registers;
    ++chain->risingClocks;
    /* A lost clock counts in risingClocks but not in taken, so flipBit counts only the bits that
       got in. */
    if (chain->lostClock > 0 && chain->risingClocks % chain->lostClock == 0) return;
    ++chain->taken;
    int bit = data ? 1 : 0;
    if (chain->flipBit > 0 && chain->taken == chain->flipBit) bit = !bit;
    /* Held before the shift too: a stuck stage passes on its stuck level, never what it came up with. */
    const int stuck = chain->stuckStage > 0 && chain->stuckStage <= stages;
    if (stuck) chain->stage[chain->stuckStage - 1] = 0;
    memmove(chain->stage + 1, chain->stage, (size_t)(stages - 1));
    chain->stage[0] = (unsigned char)bit;
    if (stuck) chain->stage[chain->stuckStage - 1] = 0;
}

void boardChainLatch(struct BoardChain* chain) {
    const int stages = 8 * chain->registers;
    for (int i = 0; i < stages; ++i) chain->latched[i] = chain->stage[stages - 1 - i];
}

int boardChainAnswer(const struct BoardChain* chain) {
    if (chain->noAnswer) return 0;
    if (chain->stuckAnswer) return 1;
    const int stages = 8 * chain->registers;
    /* Before the first clock the array may still hold the power-up level here. */
    const int last = chain->stuckStage == stages ? 0 : chain->stage[stages - 1];
    return chain->inverted ? !last : last;
}
