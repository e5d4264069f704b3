/*
 * Fits a plan's frames to the chain's register count, sends patterns, and in a verified run
 * compares what returns with what went out before. Each verified shift brings back the preceding
 * pattern, so run.last carries it between calls. After the final sendPattern, only confirmLast can
 * check that last pattern.
 */
#include "cli/answer_run.h"

#include "link/frame_shifter.h"
#include "wording/messages.h"

namespace {

std::string patternOf(const std::vector<int>& bits) {
    std::string pattern;
    for (int bit : bits) pattern += bit == 1 ? '1' : '0';
    return pattern;
}

}  // namespace

void fitFrames(CliPlan& plan, int registers) {
    if (plan.verb == "walk") plan.frames = walkFrames(registers, plan.walkWaitMs);
    // In place: assigning a new list would bring a vector copy into the Windows program.
    if (plan.verb == "on" || plan.verb == "off")
        plan.frames[0].pattern.assign(patternLength(registers), plan.verb == "on" ? '1' : '0');
}

bool sendPattern(const CliPlan& plan, const std::string& pattern, VerifiedRun& run) {
    if (!plan.verify && plan.chain == 1) {
        BitFrame frame;
        readPattern(pattern, frame);
        shiftOutFrame(frame);
        return true;
    }
    std::vector<int> bits;
    readBits(pattern, bits);
    if (!plan.verify) {
        shiftOutBits(bits);
        return true;
    }
    // The first frame's reads carry the check's sequence: nothing the run sent.
    std::vector<int> echo;
    shiftVerified(bits, true, run.setup, echo);
    // Must precede the replacement of run.last: after A then B, B's echo is compared with A.
    const bool same = !run.started || echo == run.last;
    run.back = patternOf(echo);
    run.last = std::move(bits);
    run.started = true;
    return same;
}

// Shifts the last pattern again to push its first copy back out; run.last stays unchanged.
bool confirmLast(VerifiedRun& run) {
    std::vector<int> echo;
    const std::vector<int> again = run.last;
    shiftVerified(again, false, run.setup, echo);
    run.back = patternOf(echo);
    return echo == run.last;
}

// Takes the length from patternLength, as fitFrames does, so both agree.
std::string wrongLengthSentence(const std::string& pattern, int registers) {
    std::string sentence = "Das Muster " + quoted(pattern);
    sentence += " hat nicht genau " + std::to_string(patternLength(registers));
    sentence += " Zeichen 0 oder 1: die Kette hat " + std::to_string(registers);
    sentence += " Register. Muster mit " + std::to_string(patternLength(registers));
    sentence += " Zeichen angeben oder die Platine zur\u00fcckweisen.";
    return sentence;
}
