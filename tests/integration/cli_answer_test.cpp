// klemmbit-cli reading the board's answer, natively and the Windows program under Wine: the
// check on boards of several lengths and with each fault the test board has, chains of
// registers, and frames read back with --verify, on adapters whose status reads lag too.
#include "tests/integration/cli_board.h"

#include "tests/support/board_model.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <signal.h>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

using namespace cliboard;

class CliAnswers : public CliOnBoard {
protected:
    CliRun runOn(const std::string& board, const std::vector<std::string>& arguments) {
        ::unlink(boardLog.c_str());
        std::vector<std::string> environment = watched();
        environment.push_back("KLEMMBIT_BOARD=" + board);
        std::vector<std::string> all = {"-p", port()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Child child = startProcess(command(all), environment);
        return collect(finish(child));
    }
    long countOf(const Lines& lines, const std::string& line) const {
        return static_cast<long>(std::count(lines.begin(), lines.end(), line));
    }
    // A stream of frames whose board turns from `startsAs` into `turnsInto` (personalities) once
    // the first frame is latched: the rest of the frames are written then.
    CliRun playTurning(const std::string& startsAs, const std::string& turnsInto, std::vector<std::string> arguments,
                       const std::string& first, const std::string& rest,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
        const std::string boardFile = tempPath(std::string(GetParam().name) + "-turning");
        cleanUp.push_back(boardFile);
        std::ofstream(boardFile) << startsAs << "\n";
        ::unlink(boardLog.c_str());
        std::vector<std::string> environment = watched();
        environment.push_back("KLEMMBIT_BOARD_FILE=" + boardFile);
        std::vector<std::string> all = {"-p", port()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.insert(all.end(), {"play", "-"});
        Child child = startProcess(command(all), environment);
        EXPECT_EQ(::write(child.input, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (countOf(readLineLog(boardLog).changes, "BRK 0") < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(boardFile) << turnsInto << "\n";
        std::this_thread::sleep_for(pause);
        EXPECT_EQ(::write(child.input, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        return collect(finish(child));
    }
};

TEST_P(CliAnswers, TheCheckFindsTheChainAndLeavesTheOutputsAlone) {
    struct Case {
        std::string board;
        std::vector<std::string> arguments;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"chain=1", {"check"}, "Die Platine antwortet auf CTS: 1 Register in der Kette, 8 Ausg\u00e4nge."},
        {"chain=2", {"check"}, "Die Platine antwortet auf CTS: 2 Register in der Kette, 16 Ausg\u00e4nge."},
        {"chain=4,answer=dcd", {"--answer", "dcd", "check"}, "Die Platine antwortet auf DCD: 4 Register"},
        {"chain=32", {"--chain", "32", "check"}, "Die Platine antwortet auf CTS: 32 Register in der Kette, 256 Ausg\u00e4nge."},
        {"chain=3,inverted", {"check"}, "3 Register in der Kette, 24 Ausg\u00e4nge. Die Antwort kommt invertiert zur\u00fcck"},
        {"chain=2,lag-us=3000", {"check"}, "Die Platine antwortet auf CTS: 2 Register in der Kette"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const CliRun done = runOn(c.board, c.arguments);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.err, "");
        EXPECT_NE(done.out.find(c.found), std::string::npos) << done.out;
        EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 1) << "one line";
        const LineLog lines = readLineLog(boardLog);
        EXPECT_EQ(countOf(lines.changes, "BRK 1"), 0) << "a latch edge: the outputs changed";
        EXPECT_GE(countOf(lines.requests, "TIOCMGET"), 264 + 80) << "a pass read";
    }
}

TEST_P(CliAnswers, EachFaultOfTheAnswerHasItsOwnSentenceAndCode) {
    struct Case {
        std::string board;
        std::vector<std::string> arguments;
        int code;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"no-answer", {"check"}, 6, "Keine Antwort auf CTS: die Leitung bleibt die ganze Pr\u00fcfung \u00fcber aus."},
        {"chain=2,stuck-answer", {"check"}, 7, "Die Antwort auf CTS steht die ganze Pr\u00fcfung \u00fcber an"},
        // The test board's adapter may lag as far as the program knows: it names no stage number.
        {"chain=2,stuck-stage=5", {"check"}, 11, "steht nun still auf aus: eine Stufe der Kette h\u00e4ngt"},
        {"lost-clock=5", {"check"}, 9, "Takt (RTS)"},
        {"chain=2,lost-clock=1", {"check"}, 7, "der Takt (RTS) erreicht die Register nicht"},
        {"chain=2", {"--chain", "3", "check"}, 12, "Die Pr\u00fcfung findet 2 Register in der Kette, angegeben sind 3"},
        {"chain=41", {"check"}, 8, "erst nach 328 Takten zur\u00fcck: mehr als 32 Register"},
        {"chain=41", {"--chain", "auto", "--verify", "on"}, 8, "mehr als 32 Register"},
        {"chain=2,lag-us=150000", {"check"}, 13, "Latenz-Timer"},
        {"chain=2", {"--verify", "on"}, 12, "angegeben sind 1 (--chain). Die Platine hat nicht die erwartete L\u00e4nge"},
        {"no-answer", {"--verify", "set", "10000001"}, 6, "Keine Antwort auf CTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board + " " + c.arguments.front());
        const CliRun done = runOn(c.board, c.arguments);
        EXPECT_EQ(done.exitCode, c.code) << done.err;
        EXPECT_EQ(done.out, "");
        EXPECT_NE(done.err.find("klemmbit-cli: "), std::string::npos);
        EXPECT_NE(done.err.find(c.sentence), std::string::npos) << done.err;
        EXPECT_NE(done.err.find("Es wurde kein Muster gesendet."), std::string::npos) << done.err;
        EXPECT_EQ(countOf(readLineLog(boardLog).changes, "BRK 1"), 0) << "a latch after a failed check";
    }
}

TEST_P(CliAnswers, AChainTakesPatternsOfEightCharactersPerRegisterFirstCharacterFarthest) {
    const std::string pattern = "110000000000000110100101";
    const CliRun done = runOn("chain=3", {"--chain", "3", "set", pattern});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    BoardModel board = boardWithChain(3);
    for (const std::string& change : readLineLog(boardLog).changes) {
        const bool level = change.size() > 4 && change[4] == '1';
        if (change.rfind("DTR", 0) == 0) driveBoard(board, BoardSignal::Dtr, level);
        if (change.rfind("RTS", 0) == 0) driveBoard(board, BoardSignal::Rts, level);
        if (change.rfind("BRK", 0) == 0) driveBoard(board, BoardSignal::Break, level);
    }
    EXPECT_EQ(latchedPattern(board), pattern);
    EXPECT_EQ(board.latchPulses, 1);
    if (!windows()) {
        EXPECT_EQ(countOf(readLineLog(boardLog).requests, "TIOCMGET"), 0) << "a frame without --verify reads nothing";
    }

    const CliRun wrong = runOn("chain=3", {"--chain", "3", "set", "10000001"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("hat nicht genau 24 Zeichen 0 oder 1."), std::string::npos) << wrong.err;

    // --chain auto: the length the check finds; a pattern of another ends the run before it.
    const std::string list = file("auto", "1000000000000001\n10000001\n");
    const CliRun found = runOn("chain=2", {"--log", "-", "--chain", "auto", "play", list});
    EXPECT_EQ(found.exitCode, 2) << found.err;
    EXPECT_NE(found.err.find("Das Muster '10000001' hat nicht genau 16 Zeichen 0 oder 1: die Kette hat 2 Register. "
                             "Muster mit 16 Zeichen angeben oder die Platine zur\u00fcckweisen. "
                             "Gesendet wurde 1 Muster (1000000000000001)."),
              std::string::npos)
        << found.err;
    EXPECT_EQ(readProgramLog(found.out).frames, Lines{"1000000000000001"});
}

TEST_P(CliAnswers, VerifyReadsEveryFrameBackAndNamesTheOneThatCameBackWrong) {
    const std::string list = file("verified", "10000001\n01100110\n11110000\n");
    struct Case {
        std::string board;
        std::vector<std::string> arguments;
        int code;
        std::string said;
        Lines frames;
    };
    const std::vector<Case> cases = {
        {"chain=1", {"--verify", "play", list}, 0, "", {"10000001", "01100110", "11110000"}},
        {"chain=2,inverted,lag-us=2000", {"--verify", "--chain", "auto", "on"}, 0, "", {"1111111111111111"}},
        {"chain=1,flip-bit=3", {"--verify", "play", list}, 10,
         "Muster 2 kam anders zur\u00fcck, als es gesendet wurde: gesendet 01100110, zur\u00fcck 01000110.", {"10000001", "01100110", "11110000"}},
        // The last frame's bit 1: only the pass after it, never latched, can bring it back.
        {"chain=1,flip-bit=9", {"--verify", "play", list}, 10,
         "Muster 3 kam anders zur\u00fcck, als es gesendet wurde: gesendet 11110000, zur\u00fcck 01110000.", {"10000001", "01100110", "11110000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        std::vector<std::string> arguments = {"--log", "-"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun done = runOn(c.board, arguments);
        EXPECT_EQ(done.exitCode, c.code) << done.err;
        if (!c.said.empty()) EXPECT_NE(done.err.find(c.said), std::string::npos) << done.err;
        else EXPECT_EQ(done.err, "");
        const ProgramLog programLog = readProgramLog(done.out);
        EXPECT_EQ(programLog.frames, c.frames);
        const LineLog lines = readLineLog(boardLog);
        const long reads = countOf(programLog.operations, "CTS 0") + countOf(programLog.operations, "CTS 1");
        EXPECT_GE(reads, 264 + 2 * 40 + 8 * static_cast<long>(c.frames.size())) << "the check's and each frame's reads logged";
        if (!windows()) {
            EXPECT_EQ(reads, countOf(lines.requests, "TIOCMGET")) << "a read the log does not show";
        }
        EXPECT_EQ(countOf(lines.changes, "BRK 1"), static_cast<long>(c.frames.size())) << "one latch per frame, none for the check";
    }
}

// The adapter pulled out in the middle of the check's first pass: the port is lost (4), no frame
// went out, nothing was latched.
TEST_P(CliAnswers, APortLostDuringTheCheckEndsTheRunBeforeAnyFrame) {
    const std::string fifo = tempPath("check-hold");
    cleanUp.push_back(fifo);
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::unlink(boardLog.c_str());
    Child running = startProcess(command({"-p", port(), "--verify", "on"}),
                                 {"LD_PRELOAD=" + std::string(HoldPreload) + ":" + paths::ModemLinesPreload,
                                  "KLEMMBIT_LINE_LOG=" + boardLog, "KLEMMBIT_HOLD_AT=200", "KLEMMBIT_HOLD_FIFO=" + fifo});
    int release = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(release, 0) << "the program never reached line request 200";
    closeMaster(pty);
    ::close(release);
    const CliRun lost = collect(finish(running));
    EXPECT_EQ(lost.exitCode, 4) << lost.err;
    EXPECT_NE(lost.err.find("ist verloren gegangen."), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("Es wurde kein Muster gesendet."), std::string::npos) << lost.err;
    EXPECT_EQ(countOf(readLineLog(boardLog).changes, "BRK 1"), 0) << "a latch after the port was lost";
}

// What the answer did goes where the lines go: a wire of its own in the waveform, the registers
// found and each fault's word in the run's record.
TEST_P(CliAnswers, TheAnswerIsAWireOfTheWaveformAndTheCheckIsInTheRecord) {
    const std::string wave = tempPath(std::string(GetParam().name) + "-check.vcd");
    const std::string records = tempPath(std::string(GetParam().name) + "-check.jsonl");
    cleanUp.push_back(wave);
    cleanUp.push_back(records);
    ::unlink(records.c_str());
    const CliRun found = runOn("chain=2", {"--vcd", hostPath(wave), "--result", hostPath(records), "check"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    const CliRun none = runOn("no-answer", {"--result", hostPath(records), "--verify", "on"});
    EXPECT_EQ(none.exitCode, 6) << none.err;

    const std::string dump = readFile(wave);
    EXPECT_NE(dump.find("$var wire 1 a answer $end"), std::string::npos) << dump.substr(0, 600);
    long rises = 0;
    unsigned long long previous = 0;
    bool forward = true;
    for (const std::string& line : splitLines(dump)) {
        if (line == "1a") ++rises;
        if (line.size() > 1 && line[0] == '#') {
            const unsigned long long at = std::stoull(line.substr(1));
            forward = forward && (at > previous || previous == 0);
            previous = at;
        }
    }
    EXPECT_TRUE(forward) << "times go only forward";
    // The check's sequence comes back out, so the answer rises many times; never latched.
    EXPECT_GT(rises, 50);
    EXPECT_EQ(dump.find("1l"), std::string::npos) << "a latch in the check's waveform";

    const auto read = readRecords(records);
    ASSERT_GE(read.size(), 2u);
    expectFields(read[0], {{"verb", "check"}, {"registers", "2"}, {"frames_sent", "0"}, {"outcome", "done"},
                           {"exit_code", "0"}});
    expectFields(read[1], {{"verb", "on"}, {"registers", "null"}, {"frames_sent", "0"}, {"outcome", "no-answer"},
                           {"exit_code", "6"}});
}


// The check on adapters that answer late: the length right up to the bound, on the test board's
// lag and on one whose status is refreshed only now and then, with slow line requests too.
TEST_P(CliAnswers, ALaggingAdapterStillGetsTheRightLengthAndSaysHowItRead) {
    struct Case {
        std::string board;
        int registers;
    };
    std::vector<Case> cases = {{"chain=2,lag-us=600", 2}, {"chain=1,lag-us=16200,request-us=100", 1},
                               {"chain=3,refresh-ms=16", 3}, {"chain=2,lag-us=1100,request-us=1000", 2}};
    if (!windows()) cases.push_back({"chain=5,lag-us=60000", 5});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const std::string records = tempPath(std::string(GetParam().name) + "-lag.jsonl");
        cleanUp.push_back(records);
        ::unlink(records.c_str());
        const CliRun done = runOn(c.board, {"--result", hostPath(records), "check"});
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_NE(done.out.find(": " + std::to_string(c.registers) + " Register in der Kette"), std::string::npos) << done.out;
        const auto read = readRecords(records);
        ASSERT_EQ(read.size(), 1u);
        expectFields(read[0], {{"registers", std::to_string(c.registers)}, {"outcome", "done"}});
        const std::string answer = read[0].at("answer");
        EXPECT_NE(answer.find("\"input\": \"CTS\", \"inverted\": false"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"passes\": "), std::string::npos) << answer;
    }
}

// stdout carries what was asked for there and nothing else: with a file on stdout, the check's
// sentence goes to stderr. Every verb's record on stdout is one JSON object a line.
TEST_P(CliAnswers, StdoutCarriesOnlyWhatWasAskedForThere) {
    const CliRun plain = runOn("chain=2", {"check"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.out.find("2 Register in der Kette"), std::string::npos);
    for (const char* option : {"--result", "--log", "--vcd"}) {
        SCOPED_TRACE(option);
        const CliRun done = runOn("chain=2", {option, "-", "check"});
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.out.find("Register in der Kette"), std::string::npos) << done.out.substr(0, 300);
        EXPECT_NE(done.err.find("klemmbit-cli: Die Platine antwortet auf CTS: 2 Register in der Kette"), std::string::npos)
            << done.err;
    }
    const std::string list = file("json-play", "10000001\n");
    const std::vector<std::vector<std::string>> verbs = {{"check"}, {"set", "10000001"}, {"on"}, {"off"},
                                                         {"walk", "-w", "0"}, {"play", list},
                                                         {"--verify", "on"}, {"--chain", "auto", "off"}};
    for (const std::vector<std::string>& verb : verbs) {
        SCOPED_TRACE(verb.front());
        std::vector<std::string> arguments = {"--result", "-"};
        arguments.insert(arguments.end(), verb.begin(), verb.end());
        const CliRun done = runOn("chain=1", arguments);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        const std::string out = tempPath(std::string(GetParam().name) + "-stdout.jsonl");
        cleanUp.push_back(out);
        std::ofstream(out) << done.out;
        const ProcessResult parsed = runProcess(
            {"sh", "-c", "python3 -c 'import json, sys\nfor line in sys.stdin: json.loads(line)\n' < \"$1\"", "sh", out});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.output << "\n" << done.out;
        EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 1) << done.out;
    }
}

// Faults that earlier slipped through: the walk of --chain auto made for the chain found, a
// found length compared with the default one register, a refused line not drawn as driven.
TEST_P(CliAnswers, TheFramesFitTheChainFoundAndARefusedLineIsNotDrawnAsDriven) {
    const CliRun walked = runOn("chain=2", {"--log", "-", "--chain", "auto", "walk", "-w", "0"});
    EXPECT_EQ(walked.exitCode, 0) << walked.err;
    const ProgramLog programLog = readProgramLog(walked.out);
    ASSERT_EQ(programLog.frames.size(), 17u) << walked.err;
    EXPECT_EQ(programLog.frames.front(), "1000000000000000");
    EXPECT_EQ(countOf(readLineLog(boardLog).changes, "BRK 1"), 17);

    // The adapter starts refusing the latch after the first frame of a stream.
    const std::string wave = tempPath(std::string(GetParam().name) + "-refused.vcd");
    cleanUp.push_back(wave);
    const CliRun refused = playTurning("", "break-refused", {"--vcd", hostPath(wave)}, "10000001\n", "11111111\n");
    EXPECT_EQ(refused.exitCode, 4) << refused.err;
    const Lines dump = splitLines(readFile(wave));
    EXPECT_EQ(std::count(dump.begin(), dump.end(), "1l"), 1) << "the refused latch drawn as driven";
}


// The random table's rule on the real programs: boards and adapters drawn from a seed, the check
// run on each; a length with exit 0 is the board's own, and a sound board within the bound is
// found. Natively a dozen, under Wine a sample.
TEST_P(CliAnswers, BoardsDrawnAtRandomNeverGetAWrongLength) {
    std::mt19937 random(windows() ? 3301 : 3300);
    const int cases = windows() ? 4 : 12;
    for (int n = 0; n < cases; ++n) {
        const int registers = 1 + static_cast<int>(random() % 40);
        std::string board = "chain=" + std::to_string(registers);
        const unsigned kind = static_cast<unsigned>(random() % 4);
        const bool slow = n % 3 == 2;
        if (slow && kind % 2 == 0) board += ",lag-us=" + std::to_string(random() % 30'000);
        if (slow && kind % 2 == 1) board += ",refresh-ms=" + std::to_string(1 + random() % 20);
        if (random() % 2 == 0) board += ",request-us=" + std::to_string(random() % 300);
        if (random() % 3 == 0) board += ",inverted";
        SCOPED_TRACE(board);
        const CliRun done = runOn(board, {"check"});
        if (registers <= 32) {
            EXPECT_EQ(done.exitCode, 0) << done.err;
            EXPECT_NE(done.out.find(": " + std::to_string(registers) + " Register in der Kette"), std::string::npos) << done.out;
        } else {
            EXPECT_EQ(done.exitCode, 8) << done.err;
            EXPECT_NE(done.err.find("mehr als 32 Register"), std::string::npos) << done.err;
        }
    }
}


// --verify judges frames at the lag the check found: an adapter that answers later from some
// moment on (another load on its hub) makes a frame come back late, which is told as such,
// whatever the frames' bits and however close together they go out. The answer seen late may
// end where it began and move only for less than a read's spacing: frames back to back, or a
// frame after a pause whose first bit is the one before's (its moves come back as one burst
// from the level the answer stood at, to that level).
TEST_P(CliAnswers, AnAdapterThatAnswersLaterAfterTheCheckIsToldAsLateNotAsWrongOutputs) {
    struct Case {
        const char* what;
        std::string rest;
        std::chrono::milliseconds pause;
    };
    const std::vector<Case> cases = {
        {"the rest as soon as the first is latched", "01001110\n11110000\n", std::chrono::milliseconds(0)},
        {"a frame after a pause, starting as the one before", "11001110\n", std::chrono::milliseconds(60)},
        {"a frame after a pause, starting otherwise", "01001110\n", std::chrono::milliseconds(60)},
        {"ones only, after a pause", "11111111\n", std::chrono::milliseconds(60)},
    };
    const std::string records = tempPath(std::string(GetParam().name) + "-growing.jsonl");
    cleanUp.push_back(records);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(records.c_str());
        const CliRun late = playTurning("chain=1", "chain=1,lag-us=30000", {"--result", hostPath(records), "--verify"},
                                        "10110001\n", c.rest, c.pause);
        EXPECT_EQ(late.exitCode, 13) << late.err;
        EXPECT_NE(late.err.find("kam anders zur\u00fcck, aber der Adapter meldet den Eingang jetzt"), std::string::npos) << late.err;
        const auto read = readRecords(records);
        ASSERT_EQ(read.size(), 1u);
        expectFields(read[0], {{"outcome", "answer-later"}, {"exit_code", "13"}});
    }
}

// Each request to end, at a random moment of a check on a lagging adapter: the check stops
// before its next read, the port is put back, nothing was latched, and the record says so.
TEST_P(CliAnswers, EveryRequestToEndIsHonouredDuringTheCheck) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<std::pair<const char*, int>> ways = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                                                     {"SIGQUIT", SIGQUIT}};
    if (windows()) ways.resize(1);  // Wine turns SIGINT into Ctrl+C; the others are other tests' work
    const std::string records = tempPath(std::string(GetParam().name) + "-ended.jsonl");
    cleanUp.push_back(records);
    ::unlink(records.c_str());
    int runs = 0;
    for (const auto& [name, signal] : ways) {
        for (int run = 0; run < (windows() ? 2 : 3); ++run) {
            // A moment of the check: after so many of its reads, anywhere from the first pass to
            // the holds and timed edges.
            const long reads = std::uniform_int_distribution<long>(1, windows() ? 1500 : 1550)(random);
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(reads) + " reads");
            Child child = startedUntilRead({"-p", port(), "--result", hostPath(records), "--verify", "on"},
                                           "chain=2,lag-us=40000", reads);
            ASSERT_GE(statusReads(), reads) << "the check never got there";
            const auto asked = std::chrono::steady_clock::now();
            ASSERT_EQ(::kill(child.pid, signal), 0);
            const CliRun ended = collect(finish(child));
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            ++runs;
            EXPECT_EQ(ended.exitCode, 130) << ended.err;
            if (!windows()) {
                EXPECT_LE(took.count(), 500) << "honoured within a settle time";
            }
            EXPECT_NE(ended.err.find("Abgebrochen"), std::string::npos) << ended.err;
            EXPECT_EQ(countOf(readLineLog(boardLog).changes, "BRK 1"), 0) << "latched after the request";
        }
    }
    const auto read = readRecords(records);
    ASSERT_EQ(static_cast<int>(read.size()), runs);
    for (const auto& record : read) expectFields(record, {{"outcome", "interrupted"}, {"exit_code", "130"}});
}

// An adapter that switches every line but can't read the answer's input: refused, not lost.
TEST_P(CliAnswers, AnInputTheAdapterCantReadIsRecordedAsRefused) {
    if (windows()) GTEST_SKIP() << "Wine reads the inputs before it writes a line: the test board can't refuse the reads alone";
    const std::string records = tempPath("refused-read.jsonl");
    cleanUp.push_back(records);
    ::unlink(records.c_str());
    const CliRun done = runOn("status-refused", {"--result", records, "check"});
    EXPECT_EQ(done.exitCode, 4) << done.err;
    EXPECT_NE(done.err.find("kann den Eingang CTS nicht lesen"), std::string::npos) << done.err;
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), 1u);
    expectFields(read[0], {{"outcome", "line-refused"}, {"exit_code", "4"}});
}

INSTANTIATE_TEST_SUITE_P(Programs, CliAnswers, ::testing::Values(Program{"linux", false}, Program{"windows", true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
