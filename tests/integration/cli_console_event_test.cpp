// The Windows console program asked to end by its console the ways Wine's console never asks:
// its window closed, a logoff, a shutdown, Ctrl+Break. console_event.exe sends each as Windows
// does. The program waits between two frames on the test board, or is in the middle of its
// check: no frame follows, the port is closed before the program says so, and it ends with 130. (Wine itself, when its console window
// is closed, ends the programs on it outright: no last words, exit code 0.)
#include "tests/integration/cli_board.h"

#include <algorithm>
#include <random>

namespace {

using namespace cliboard;

const char* const ConsoleEvent = KLEMMBIT_WINDOWS_CONSOLE_EVENT;

class CliConsoleEvents : public CliOnBoard {
protected:
    void SetUp() override {
        if (::access(ConsoleEvent, R_OK) != 0) {
            if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << ConsoleEvent;
            GTEST_SKIP() << "the Windows build is not there: " << ConsoleEvent;
        }
        CliOnBoard::SetUp();
    }
};

TEST_P(CliConsoleEvents, EachRequestBetweenFramesEndsTheRunClosesThePortAndExitsWith130) {
    for (const std::string event : {"close", "logoff", "shutdown", "break"}) {
        SCOPED_TRACE(event);
        ::unlink(boardLog.c_str());
        Child cli = startProcess(command({"-p", port(), "--log", "-", "walk", "-w", "600000"}), watched());
        std::string seen;
        ASSERT_TRUE(awaitOutput(cli, "Rahmen 10000000", seen)) << seen << readFile(errFile);
        const ProcessResult sent = runProcess({paths::WineRun, ConsoleEvent, "klemmbit-cli.exe", event});
        EXPECT_EQ(sent.exitCode, 0) << sent.output;
        const CliRun done = collect(finish(cli));
        EXPECT_EQ(done.exitCode, 130) << done.err;
        // Said once the port is closed. A Windows program leaves the port's settings as they are
        // when it closes it, as Windows does, so the board log has no record of the close.
        EXPECT_EQ(done.err,
                  "klemmbit-cli: Abgebrochen; die Schnittstelle ist wieder frei. Gesendet wurde 1 Muster (10000000).\n");
        const ProgramLog programLog = readProgramLog(seen + done.out);
        expectBoardSaw({"10000000"}, &programLog);
    }
}

// The same requests during the check on a lagging adapter, at a moment drawn from so many of its
// reads: the check stops before its next read, nothing was latched, and the record says so.
TEST_P(CliConsoleEvents, EachRequestDuringTheCheckEndsItWith130AndLatchesNothing) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string records = tempPath(std::string(GetParam().name) + "-events.jsonl");
    cleanUp.push_back(records);
    ::unlink(records.c_str());
    const std::vector<std::string> events = {"close", "logoff", "shutdown", "break"};
    for (const std::string& event : events) {
        const long reads = std::uniform_int_distribution<long>(1, 1500)(random);
        SCOPED_TRACE(event + " after " + std::to_string(reads) + " reads");
        Child cli = startedUntilRead({"-p", port(), "--result", hostPath(records), "--verify", "on"},
                                     "chain=2,lag-us=40000", reads);
        ASSERT_GE(statusReads(), reads) << "the check never got there";
        const ProcessResult sent = runProcess({paths::WineRun, ConsoleEvent, "klemmbit-cli.exe", event});
        EXPECT_EQ(sent.exitCode, 0) << sent.output;
        const CliRun done = collect(finish(cli));
        EXPECT_EQ(done.exitCode, 130) << done.err;
        EXPECT_EQ(done.err, "klemmbit-cli: Abgebrochen; die Schnittstelle ist wieder frei. Es wurde kein Muster gesendet.\n");
        const Lines changes = readLineLog(boardLog).changes;
        EXPECT_EQ(std::count(changes.begin(), changes.end(), "BRK 1"), 0) << "latched after the request";
    }
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), events.size());
    for (const auto& record : read) expectFields(record, {{"outcome", "interrupted"}, {"exit_code", "130"}});
}

// Two sessions of the one Wine prefix side by side, as the suite has them: a console program with
// no display, and a program started with a display while the first still runs. The second waits
// for the first instead of ending it: the first plays its stream to the end.
TEST_P(CliConsoleEvents, AProgramOfAnotherWineSessionIsNeverEnded) {
    std::vector<std::string> environment = watched();
    environment.push_back("DISPLAY=");
    Child first = startProcess(command({"-p", port(), "--log", "-", "play", "-"}), environment);
    const std::string frame = "10000000\n";
    ASSERT_EQ(::write(first.input, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    std::string seen;
    ASSERT_TRUE(awaitOutput(first, "Rahmen 10000000", seen)) << seen << readFile(errFile);
    // A display no X server has: only the session's name matters here.
    Child second = startProcess({paths::WineRun, WindowsCli, "--version"},
                                {"DISPLAY=:" + std::to_string(40000 + ::getpid() % 20000)});
    // It can't start its session while the first runs: in ten seconds it has said nothing.
    std::string early;
    EXPECT_FALSE(awaitOutput(second, "klemmbit-cli ", early, 10)) << "a new session beside a running program";
    const std::string more = "01000000\n";
    ASSERT_EQ(::write(first.input, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    const CliRun done = collect(finish(first));
    EXPECT_EQ(done.exitCode, 0) << done.err;
    const ProgramLog programLog = readProgramLog(seen + done.out);
    expectBoardSaw({"10000000", "01000000"}, &programLog);
    const ProcessResult version = finish(second);
    EXPECT_EQ(version.exitCode, 0) << version.output;
    EXPECT_NE((early + version.output).find("klemmbit-cli "), std::string::npos) << version.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, CliConsoleEvents, ::testing::Values(Program{"windows", true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
