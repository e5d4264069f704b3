/*
 * Turns the command line into a CliPlan and the text of a frame list into TimedFrames, without
 * opening a port or a file. readArguments works in two steps: a loop takes the options in whatever
 * order they come and sets the other words aside, then the first of those words, the command,
 * decides which operands and options fit. The first fault found ends the reading with a refusal. A
 * chain of 0 means that the length isn't known yet. For play the plan carries just the path;
 * readFrameList takes the text later and passes it line by line to readFrameLine.
 */
#include "cli/plan.h"

#include "wording/messages.h"

#include <cstdlib>
#include <utility>

namespace {

bool isPattern(std::string_view text, std::size_t length = 8) {
    return text.size() == length && text.find_first_not_of("01") == std::string_view::npos;
}

// "acht", or the number for a chain: the sentences about patterns name the length they want.
std::string characters(std::size_t length) { return length == 8 ? std::string("acht") : std::to_string(length); }

// Digits only (no sign, no spaces), at most `limit`.
bool readNumber(std::string_view text, unsigned long limit, unsigned long& value) {
    // Ten digits are enough for the limits used here, and an overflow still ends in false: where
    // unsigned long has 32 bits, strtoul turns 9999999999 into 4294967295, which is above
    // MaxRounds. Leading zeros count as digits, so 00000000005 with its eleven is refused.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = std::strtoul(std::string(text).c_str(), nullptr, 10);
    return value <= limit;
}

PlanReading refuse(std::string text) {
    PlanReading reading;
    reading.refusal = std::move(text);
    return reading;
}

std::string_view trimmed(std::string_view text) {
    // The \r lets a list with Windows line ends parse: readFrameList cuts at \n and leaves the \r
    // on the line.
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

bool readPattern(std::string_view text, BitFrame& frame) {
    if (!isPattern(text)) return false;
    // Frame positions count from 1 and the text from 0, so "10000001" sets frame[1] and frame[8]
    // to 1 and the six between to 0. Position 0 isn't written.
    for (int bit = 1; bit <= 8; ++bit) frame[bit] = text[static_cast<std::size_t>(bit - 1)] == '1' ? 1 : 0;
    return true;
}

bool readBits(std::string_view text, std::vector<int>& bits) {
    // bits keeps its old content when the text is refused, as the clear comes after this test.
    if (text.empty() || text.find_first_not_of("01") != std::string_view::npos) return false;
    bits.clear();
    for (char c : text) bits.push_back(c == '1' ? 1 : 0);
    return true;
}

std::vector<TimedFrame> walkFrames(int registers, unsigned waitMs) {
    const std::size_t length = patternLength(registers);
    std::vector<TimedFrame> frames;
    // One register gives 9 frames, 10000000 to 00000001 and then 00000000; two give 17 of 16
    // characters.
    for (std::size_t bit = 0; bit < length; ++bit) {
        std::string pattern(length, '0');
        pattern[bit] = '1';
        frames.push_back({pattern, waitMs});
    }
    frames.push_back({std::string(length, '0'), waitMs});
    return frames;
}

PlanReading readArguments(const std::vector<std::string>& arguments) {
    CliPlan plan;
    std::vector<std::string> words;  // the command and its operands
    bool waitGiven = false;
    bool roundsGiven = false;
    bool portGiven = false;
    bool chainGiven = false;
    bool answerGiven = false;
    unsigned long waitMs = CliLimits::DefaultWalkWaitMs;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Ends the reading at once: faults in later arguments aren't seen, while one in an earlier
        // argument has already been refused.
        if (argument == "--help" || argument == "-h") {
            plan.command = CliCommand::Help;
            return {true, {}, plan};
        }
        if (argument == "--version") {
            plan.command = CliCommand::Version;
            return {true, {}, plan};
        }
        if (argument == "--json") {
            if (plan.json) return refuse("--json ist doppelt angegeben.");
            plan.json = true;
            continue;
        }
        if (argument == "--verify") {
            if (plan.verify) return refuse("--verify ist doppelt angegeben.");
            plan.verify = true;
            continue;
        }
        if (argument == "--chain" || argument == "--answer") {
            if (i + 1 == arguments.size()) return refuse("Nach " + argument + " fehlt der Wert.");
            const std::string& value = arguments[++i];
            bool& given = argument == "--chain" ? chainGiven : answerGiven;
            if (given) return refuse(argument + " ist doppelt angegeben.");
            given = true;
            unsigned long registers = 0;
            if (argument == "--answer") {
                if (value == "cts") plan.answer = serial::StatusLine::Cts;
                else if (value == "dsr") plan.answer = serial::StatusLine::Dsr;
                else if (value == "dcd") plan.answer = serial::StatusLine::Dcd;
                else if (value == "ri") plan.answer = serial::StatusLine::Ri;
                else return refuse("--answer braucht cts, dsr, dcd oder ri, nicht " + quoted(value) + ".");
            } else if (value == "auto") {
                // 0 stands for a length still to be found, which is why a typed 0 is refused
                // below.
                plan.chain = 0;
            } else if (readNumber(value, AnswerLimits::MaxRegisters, registers) && registers > 0) {
                plan.chain = static_cast<int>(registers);
            } else {
                return refuse("--chain braucht eine Anzahl Register von 1 bis " + std::to_string(AnswerLimits::MaxRegisters) +
                              " oder auto, nicht " + quoted(value) + ".");
            }
            continue;
        }
        const bool takesValue = argument == "-p" || argument == "--port" || argument == "--log" || argument == "--vcd" ||
                                argument == "--result" || argument == "--junit" || argument == "--dut" || argument == "--station" ||
                                argument == "-w" || argument == "-n";
        if (!takesValue) {
            // A lone - has size 1 and passes as a word, which is how "play -" gets its operand.
            if (argument.size() > 1 && argument[0] == '-') return refuse("Unbekannte Option " + quoted(argument) + ".");
            words.push_back(argument);
            continue;
        }
        if (i + 1 == arguments.size()) return refuse("Nach " + argument + " fehlt der Wert.");
        // The next argument is taken as the value even if it starts with a dash: "--log -" depends
        // on that, and "--log --help" names a file.
        const std::string& value = arguments[++i];
        // Given twice, one of the two would be dropped without a word: which one was meant?
        const bool portOption = argument == "-p" || argument == "--port";
        // The path options need no flag of their own: an empty value is refused below, so a path
        // that isn't empty means the option was seen.
        const bool again = portOption                ? portGiven
                           : argument == "--log"     ? !plan.logPath.empty()
                           : argument == "--vcd"     ? !plan.vcdPath.empty()
                           : argument == "--result"  ? !plan.resultPath.empty()
                           : argument == "--junit"   ? !plan.junitPath.empty()
                           : argument == "--dut"     ? plan.dutGiven
                           : argument == "--station" ? plan.stationGiven
                           : argument == "-w"        ? waitGiven
                                                     : roundsGiven;
        if (again) return refuse((portOption ? std::string("-p/--port") : argument) + " ist doppelt angegeben.");
        if (portOption) {
            if (trimPortName(value).empty()) return refuse("Der Name der Schnittstelle nach " + argument + " ist leer.");
            plan.port = value;
            portGiven = true;
        } else if (argument == "--log") {
            if (value.empty()) return refuse("Der Name der Protokolldatei nach --log ist leer.");
            plan.logPath = value;
        } else if (argument == "--vcd") {
            if (value.empty()) return refuse("Der Name der Wellenform-Datei nach --vcd ist leer.");
            plan.vcdPath = value;
        } else if (argument == "--result") {
            if (value.empty()) return refuse("Der Name der Ergebnisdatei nach --result ist leer.");
            plan.resultPath = value;
        } else if (argument == "--junit") {
            if (value.empty()) return refuse("Der Name der JUnit-Datei nach --junit ist leer.");
            // Whole or not at all: a file that takes the report's place once it is written.
            if (value == "-")
                return refuse("--junit schreibt eine Datei als Ganzes, nicht auf die Ausgabe: einen Dateinamen angeben.");
            plan.junitPath = value;
        } else if (argument == "--dut" || argument == "--station") {
            if (value.empty()) return refuse("Die Kennung nach " + argument + " ist leer.");
            (argument == "--dut" ? plan.dut : plan.station) = value;
            (argument == "--dut" ? plan.dutGiven : plan.stationGiven) = true;
        } else if (argument == "-w") {
            if (!readNumber(value, CliLimits::MaxWaitMs, waitMs))
                return refuse("-w braucht Millisekunden von 0 bis " + std::to_string(CliLimits::MaxWaitMs) +
                              ", nicht " + quoted(value) + ".");
            waitGiven = true;
        } else {
            if (!readNumber(value, CliLimits::MaxRounds, plan.rounds) || plan.rounds == 0)
                return refuse("-n braucht eine Anzahl von 1 bis " + std::to_string(CliLimits::MaxRounds) +
                              ", nicht " + quoted(value) + ".");
            roundsGiven = true;
        }
    }

    // Comes after the loop, so a faulty option is reported before a missing command.
    if (words.empty()) return refuse("Kein Befehl angegeben.");
    const std::string& command = words[0];
    plan.verb = command;
    plan.walkWaitMs = static_cast<unsigned>(waitMs);
    std::size_t operands = 0;
    // With --chain auto the length is known only once the check has run: patterns are then
    // checked against it before the first frame goes out.
    const std::size_t length = patternLength(plan.chain == 0 ? 1 : plan.chain);
    const bool lengthKnown = plan.chain != 0;
    if (command == "ports") {
        plan.command = CliCommand::Ports;
    } else if (command == "check") {
        plan.command = CliCommand::Check;
    } else if (command == "set") {
        if (words.size() < 2) return refuse("Nach set fehlt das Muster, zum Beispiel 10000001.");
        const bool fits = lengthKnown ? isPattern(words[1], length)
                                      : words[1].size() % 8 == 0 && isPattern(words[1], words[1].size());
        if (!fits)
            return refuse("Das Muster " + quoted(words[1]) + " hat nicht genau " +
                          (lengthKnown ? characters(length) : std::string("8, 16, ... 256")) + " Zeichen 0 oder 1.");
        plan.frames.push_back({words[1], 0});
        operands = 1;
    } else if (command == "on" || command == "off") {
        // With --chain auto the length is put in once the check has found it.
        plan.frames.push_back({std::string(length, command == "on" ? '1' : '0'), 0});
    } else if (command == "walk") {
        plan.frames = walkFrames(lengthKnown ? plan.chain : 1, static_cast<unsigned>(waitMs));
        plan.waitAfterLast = false;
    } else if (command == "play") {
        if (words.size() < 2) return refuse("Nach play fehlt die Datei mit den Mustern (oder - f\u00fcr die Eingabe).");
        plan.frameListPath = words[1];
        operands = 1;
    } else {
        return refuse("Unbekannter Befehl " + quoted(command) + ".");
    }
    // operands is 1 for set and play and 0 otherwise: "set 10000001 x" has three words, more than
    // 2, and the refusal names x.
    if (words.size() > operands + 1) return refuse("\u00dcberz\u00e4hliges Argument " + quoted(words[operands + 1]) + ".");
    if ((waitGiven || roundsGiven) && command != "walk") return refuse("-w und -n gelten nur f\u00fcr walk.");
    // For set, on, off, walk and play plan.command is still the default Help here, so until Frames
    // is set further down it can only be tested for Ports or Check.
    if (plan.json && plan.command != CliCommand::Ports) return refuse("--json gilt nur f\u00fcr ports.");
    if ((plan.dutGiven || plan.stationGiven) && plan.resultPath.empty() && plan.junitPath.empty())
        return refuse("--dut und --station gelten nur mit --result oder --junit.");
    if ((chainGiven || answerGiven || plan.verify) && command == "ports")
        return refuse("--chain, --answer und --verify gelten nicht f\u00fcr ports.");
    if (plan.verify && command == "check") return refuse("--verify gilt f\u00fcr set, on, off, walk und play; check liest ohnehin zur\u00fcck.");
    // ports leaves here, before the test for a port name, since it needs none.
    if (plan.command == CliCommand::Ports) {
        if (!plan.vcdPath.empty() || !plan.resultPath.empty() || !plan.junitPath.empty())
            return refuse("--vcd, --result und --junit gelten nicht f\u00fcr ports.");
        return {true, {}, plan};
    }
    // Two of them on the standard output would be one stream that neither reader could take apart.
    if ((plan.logPath == "-") + (plan.vcdPath == "-") + (plan.resultPath == "-") > 1)
        return refuse("Nur eine von --log, --vcd und --result kann - (die Ausgabe) sein.");

    // Help and Version have returned in the loop and Ports just above, so what isn't Check is a
    // command that sends frames.
    if (plan.command != CliCommand::Check) plan.command = CliCommand::Frames;
    plan.chainGiven = chainGiven;
    if (plan.port.empty()) return refuse("Keine Schnittstelle angegeben: -p PORT.");
    return {true, {}, plan};
}

// Cuts the line down to its pattern and wait, and writes frame only when both pass; after Bad or
// Nothing it is unchanged. "10000001 200 # both ends" gives the pattern 10000001 and a wait of
// 200.
FrameLine readFrameLine(std::string_view line, TimedFrame& frame, std::size_t length) {
    const std::size_t comment = line.find('#');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = trimmed(line);
    if (line.empty()) return FrameLine::Nothing;
    // Without a gap the wait stays 0 and substr(0, npos) takes the whole line as the pattern. A
    // third word makes the line bad: the rest, say "200 5", holds a space, and readNumber takes
    // digits only.
    const std::size_t gap = line.find_first_of(" \t");
    unsigned long waitMs = 0;
    const bool waitOk =
        gap == std::string_view::npos || readNumber(trimmed(line.substr(gap)), CliLimits::MaxWaitMs, waitMs);
    const std::string_view pattern = line.substr(0, gap);
    // With length 0 each line is measured by itself, so lines of 8 and of 16 characters can both
    // pass in one list. The pattern can't be empty, as the trimmed line starts with a character
    // that isn't blank.
    const bool fits = length != 0 ? isPattern(pattern, length)
                                  : pattern.size() % 8 == 0 && pattern.size() <= patternLength(AnswerLimits::MaxRegisters) &&
                                        isPattern(pattern, pattern.size());
    if (!fits || !waitOk) return FrameLine::Bad;
    frame.pattern = std::string(pattern);
    frame.waitMs = static_cast<unsigned>(waitMs);
    return FrameLine::Frame;
}

// Adds to frames without clearing it. The frames before a bad line stay in it, so after false the
// list is only a part.
bool readFrameList(std::string_view text, std::vector<TimedFrame>& frames, std::size_t& badLine, std::size_t length) {
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without \n is taken whole, and a \n at the very end starts no further line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blank and comment lines count too, so badLine is the line's number in the whole text,
        // starting at 1.
        ++number;
        TimedFrame frame;
        switch (readFrameLine(line, frame, length)) {
        case FrameLine::Frame: frames.push_back(std::move(frame)); break;
        case FrameLine::Nothing: break;
        case FrameLine::Bad: badLine = number; return false;
        }
    }
    return true;
}
