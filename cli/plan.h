#pragma once
// What the console program was asked to do, read from its arguments and, for play, from the
// frame list, before any port is opened. Portable; no input or output of its own.
//
//   readArguments  the command line after the program name: a plan, or a one-line refusal
//   readFrameLine  one of play's lines ("PATTERN [MS]", '#' comments, blank lines): a frame,
//                  nothing, or a line that does not parse
//   readFrameList  a whole text of such lines: frames, or the first line that does not parse
//   readPattern    "10000001", Bit1 first, into a frame
//   readBits       a pattern of any length into its bits, first character first
//   patternLength  the characters a pattern has for a chain of registers: 8 each

#include "link/board_answer.h"
#include "link/frame_shifter.h"

#include <string>
#include <string_view>
#include <vector>

enum class CliCommand { Help, Version, Ports, Frames, Check };

struct TimedFrame {
    std::string pattern;       // as given: "10000001", Bit1 first
    unsigned waitMs = 0;       // after this frame, before the next
};

namespace CliLimits {
inline constexpr unsigned DefaultWalkWaitMs = 500;
inline constexpr unsigned MaxWaitMs = 86'400'000;           // a day
inline constexpr unsigned long MaxRounds = 1'000'000'000UL;
}  // namespace CliLimits

struct CliPlan {
    CliCommand command = CliCommand::Help;
    std::string port;
    std::string logPath;        // empty: no log; "-": stdout
    std::string vcdPath;        // the waveform, the same way
    std::string resultPath;     // the run's record, the same way
    std::string junitPath;      // the run as a JUnit report (a file, never "-")
    bool dutGiven = false;      // --dut: the board under test, for the record and the report
    std::string dut;
    bool stationGiven = false;  // --station: the test station, for the record and the report
    std::string station;
    bool json = false;          // ports --json
    std::string verb;           // the command as given: set, on, off, walk, play, check, ports
    std::string frameListPath;  // play: a file, or "-" for stdin; the frames are read from it later
    std::vector<TimedFrame> frames;  // one round
    unsigned long rounds = 1;
    bool waitAfterLast = true;  // walk waits only between frames; play holds each frame its time
    // The board's answer: the status input its chain's QH' is wired to, the chain's length
    // (0: found by the check first, --chain auto), and whether each frame is read back.
    serial::StatusLine answer = serial::StatusLine::Cts;
    int chain = 1;
    bool chainGiven = false;    // check compares what it finds only with a length given
    bool verify = false;
    unsigned walkWaitMs = CliLimits::DefaultWalkWaitMs;
};

struct PlanReading {
    bool ok = false;
    std::string refusal;  // German, one line, without the program's name
    CliPlan plan;
};

enum class FrameLine { Frame, Nothing, Bad };

PlanReading readArguments(const std::vector<std::string>& arguments);
// `length` 0: any whole number of registers (--chain auto, checked once the check has run).
FrameLine readFrameLine(std::string_view line, TimedFrame& frame, std::size_t length = 8);
bool readFrameList(std::string_view text, std::vector<TimedFrame>& frames, std::size_t& badLine, std::size_t length = 8);
bool readPattern(std::string_view text, BitFrame& frame);
bool readBits(std::string_view text, std::vector<int>& bits);
constexpr std::size_t patternLength(int registers) { return 8 * static_cast<std::size_t>(registers); }
// The patterns of walk for a chain: a single 1 through every output, then all off.
std::vector<TimedFrame> walkFrames(int registers, unsigned waitMs);
