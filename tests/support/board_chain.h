/* The test board's register chain, shared by the preloaded modem-line library (plain C) and the
 * board model of the unit tests: N registers of 8 stages each, shifting on a rising clock, and
 * the last stage's level (QH' of the last register) as the answer on a status input, with the
 * faults a real board has.
 *
 * Stages are numbered from 1 at the data input (register 1's first stage) to 8N (the last
 * register's last stage). A rising clock moves every stage one on and takes the data level into
 * stage 1, so the first bit of a frame of 8N ends in stage 8N; a latch copies all stages to the
 * outputs, which are kept in pattern order: output i (from 1) shows stage 8N + 1 - i. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Longer than the 32 registers a program drives: a test board may be too long for it. */
enum { BoardChainMaxRegisters = 128, BoardChainMaxStages = 8 * BoardChainMaxRegisters };

struct BoardChain {
    int registers;                /* 1 to 128 */
    unsigned char stage[BoardChainMaxStages]; /* stage[0] is stage 1 */
    unsigned char latched[BoardChainMaxStages]; /* in pattern order: latched[0] is output 1 */
    /* Faults, 0 for none. */
    int inverted;                 /* the answer comes back inverted (the board's level adaptation) */
    int noAnswer;                 /* the answer input is not driven: it reads off */
    int stuckAnswer;              /* the answer input is held on */
    int stuckStage;               /* K: stage K holds 0 whatever is shifted into it */
    long flipBit;                 /* K: the K-th bit taken in (from 1) is taken in inverted */
    int lostClock;                /* K: every K-th rising clock never reaches the registers */
    long risingClocks;            /* rising clock edges seen */
    long taken;                   /* bits taken in */
};

/* `registers` registers, every stage at `powerUp` (a register comes up with any content). */
void boardChainReset(struct BoardChain* chain, int registers, int powerUp);
void boardChainClock(struct BoardChain* chain, int data);
void boardChainLatch(struct BoardChain* chain);
/* The answer input's level: 1 is on. */
int boardChainAnswer(const struct BoardChain* chain);

#ifdef __cplusplus
}
#endif
