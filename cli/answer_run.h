#pragma once
// The board's answer in a run of klemmbit-cli: the frames put to the length the check found,
// and frames sent plain, on a chain or read back.
//
//   fitFrames       --chain auto: on, off and walk made for the length found
//   sendPattern     one frame as the plan says: the window's 34 line operations for one register
//                   without --verify, a chain's frame, or a verified one; a verified frame's reads
//                   are compared with the frame before it (none before the first)
//   confirmLast     --verify: the last frame once more without a latch, its reads compared with it
//   wrongLengthSentence  a pattern that does not fit the chain the check found

#include "cli/plan.h"
#include "link/board_answer.h"

#include <string>
#include <vector>

struct VerifiedRun {
    AnswerSetup setup;
    std::vector<int> last;  // the frame before, as the chain should hold it
    bool started = false;   // a frame has gone out
    std::string back;       // what came back of the frame compared last
    unsigned lagUs = 0;     // the longest the answer took after a clock at the check
};

void fitFrames(CliPlan& plan, int registers);
// False when the frame before came back other than it was sent (run.back says how).
bool sendPattern(const CliPlan& plan, const std::string& pattern, VerifiedRun& run);
bool confirmLast(VerifiedRun& run);
std::string wrongLengthSentence(const std::string& pattern, int registers);
