/* The register board the rig's emulated chips drive: the same chain as the pseudo-terminal tests'
 * (tests/support/board_chain.h), behind a few functions a Python chip can call through ctypes
 * without knowing the chain's layout. */
#include <stdlib.h>
#include <string.h>

#include "tests/support/board_chain.h"

struct BoardChain* rigBoardNew(int registers) {
    struct BoardChain* chain = calloc(1, sizeof *chain);
    if (chain) boardChainReset(chain, registers, 1);
    return chain;
}

void rigBoardFree(struct BoardChain* chain) { free(chain); }

/* A fault by the name the pty board's personalities give it; 0 when the name is unknown. */
int rigBoardFault(struct BoardChain* chain, const char* name, long value) {
    if (strcmp(name, "inverted") == 0) chain->inverted = (int)value;
    else if (strcmp(name, "no-answer") == 0) chain->noAnswer = (int)value;
    else if (strcmp(name, "stuck-answer") == 0) chain->stuckAnswer = (int)value;
    else if (strcmp(name, "stuck-stage") == 0) chain->stuckStage = (int)value;
    else if (strcmp(name, "flip-bit") == 0) chain->flipBit = value;
    else if (strcmp(name, "lost-clock") == 0) chain->lostClock = (int)value;
    else return 0;
    return 1;
}

long rigBoardTaken(const struct BoardChain* chain) { return chain->taken; }
int rigBoardRegisters(const struct BoardChain* chain) { return chain->registers; }
/* Output i (from 1, pattern order) as latched. */
int rigBoardOutput(const struct BoardChain* chain, int i) { return chain->latched[i - 1]; }
