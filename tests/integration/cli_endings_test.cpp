// Every way a klemmbit-cli run ends early puts the port back: a request to end (Ctrl+C, SIGTERM,
// SIGQUIT, SIGHUP and a terminal that really closes) at any point, a log that can't be written,
// an adapter pulled out while the lines are brought to rest. The frame under way is always
// finished, the settings and exclusive mode are restored, the lock file is gone, and the next
// run gets the port.
#include "tests/integration/cli_board.h"

#include <sys/ioctl.h>
#include <sys/wait.h>

#include <cstring>
#include <iostream>
#include <random>

namespace {

using namespace cliboard;

// The port as the next program finds it: settings as before the run, not exclusive, no lock.
void expectThePortPutBack(const PseudoTerminal& pty, const termios& before, const LineLog& lines) {
    if (!lines.settings.empty()) {
        ASSERT_EQ(lines.settings.size(), 2u) << "the port was not closed in order";
        EXPECT_EQ(lines.settings[1].c_cflag, before.c_cflag) << "settings put back";
    }
    const int fd = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port was left exclusive";
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the port is still locked";
    ::close(fd);
    const std::string lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "the lock file stayed: " << lock;
}

// The frames the program logged are the frames the board got, each whole.
void expectWholeFrames(const LineLog& lines, const ProgramLog& programLog) {
    EXPECT_TRUE(programLog.malformed.empty()) << programLog.malformed.front();
    expectFramesOnTheBoard(lines.changes, programLog.frames);
    EXPECT_EQ(replay(lines.changes).latchPulses, static_cast<int>(programLog.frames.size()));
}

// Whether the program has taken over the signals that ask it to end (SIGHUP, SIGINT, SIGQUIT and
// SIGTERM caught): before that it holds nothing, and such a signal simply ends it.
bool catchesTheRequestsToEnd(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    constexpr unsigned long long Asked = (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGQUIT - 1)) |
                                         (1ULL << (SIGTERM - 1));
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
        const std::size_t caught = status.find("SigCgt:");
        if (status.find("Name:\tklemmbit-cli") != std::string::npos && caught != std::string::npos &&
            (std::stoull(status.substr(caught + 7), nullptr, 16) & Asked) == Asked)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// The program runs as a session of its own on a second pseudo-terminal, its controlling terminal,
// so that closing that terminal's master is the real hang-up a closed window or a dropped SSH
// session gives. It walks without a pause, so any moment is inside or between frames.
class CliEndings : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        ASSERT_EQ(tcgetattr(pty.master, &before), 0);
        for (const std::string* path : {&boardLog, &programLog, &errFile}) ::unlink(path->c_str());
    }
    void TearDown() override {
        closeMaster(pty);
        for (const std::string* path : {&boardLog, &programLog, &errFile}) ::unlink(path->c_str());
    }

    Child startOnTerminal(const PseudoTerminal& terminal, const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"sh", "-c", "t=$1; e=$2; shift 2; exec setsid -c \"$@\" <\"$t\" >\"$t\" 2>\"$e\"",
                                        "sh", terminal.slavePath, errFile, Cli};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return startProcess(all, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + boardLog});
    }

    PseudoTerminal pty;
    termios before{};
    std::string boardLog = tempPath("endings-board");
    std::string programLog = tempPath("endings-log");
    std::string errFile = tempPath("endings-stderr");
};

TEST_F(CliEndings, EveryRequestToEndAtAnyMomentFinishesTheFrameAndPutsThePortBack) {
    struct Way {
        const char* name;
        int signal;  // 0: the controlling terminal closes
    };
    const std::vector<Way> ways = {
        {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGQUIT", SIGQUIT}, {"SIGHUP", SIGHUP}, {"terminal closed", 0}};
    constexpr int Runs = 12;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const Way& way : ways) {
        for (int run = 0; run < Runs; ++run) {
            // Early runs come while the port is still being opened; later ones in the frames.
            const int delayUs = std::uniform_int_distribution<int>(0, 500 + run * 2000)(random);
            SCOPED_TRACE(std::string(way.name) + ", run " + std::to_string(run) + " after " + std::to_string(delayUs) + " us");
            ::unlink(boardLog.c_str());
            ::unlink(programLog.c_str());
            PseudoTerminal terminal = openPseudoTerminal();
            ASSERT_GE(terminal.master, 0);
            Child child = startOnTerminal(terminal, {"-p", pty.slavePath, "--log", programLog, "walk", "-w", "0", "-n", "1000000"});
            ASSERT_TRUE(catchesTheRequestsToEnd(child.pid));
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            if (way.signal != 0) ASSERT_EQ(::kill(child.pid, way.signal), 0);
            else closeMaster(terminal);
            const ProcessResult done = finish(child, 60);
            closeMaster(terminal);
            const std::string err = readFile(errFile);
            const LineLog lines = readLineLog(boardLog);
            const ProgramLog logged = readProgramLog(readFile(programLog));
            if (done.exitCode != 130) {
                ADD_FAILURE() << "exit " << done.exitCode << ": " << err;
                continue;
            }
            EXPECT_EQ(err.rfind("klemmbit-cli: Abgebrochen", 0), 0u) << err;
            const std::string sent = logged.frames.empty() ? "Es wurde kein Muster gesendet."
                                     : logged.frames.size() == 1
                                         ? "Gesendet wurde 1 Muster (" + logged.frames.back() + ")."
                                         : "Gesendet wurden " + std::to_string(logged.frames.size()) + " Muster, zuletzt " +
                                               logged.frames.back() + ".";
            EXPECT_NE(err.find(sent), std::string::npos) << err;
            expectWholeFrames(lines, logged);
            expectThePortPutBack(pty, before, lines);
        }
    }
    // And the port is anybody's again.
    const ProcessResult next = runProcess({Cli, "-p", pty.slavePath, "on"},
                                          {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload)});
    EXPECT_EQ(next.exitCode, 0) << next.output;
}

// The log's reader goes away (`| head`): the write fails, the run ends after the frame with exit
// code 5 and says how far it got. No SIGPIPE cuts the frame.
TEST_F(CliEndings, ALogWhoseReaderWentAwayEndsTheRunAfterTheFrameWith5) {
    for (int linesRead : {1, 40, 400}) {
        SCOPED_TRACE(std::to_string(linesRead) + " lines read");
        ::unlink(boardLog.c_str());
        Child child = startProcess({"sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh", errFile, Cli, "-p",
                                    pty.slavePath, "--log", "-", "walk", "-w", "0", "-n", "1000000"},
                                   {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + boardLog});
        long seen = 0;
        char buffer[512];
        ssize_t got = 0;
        while (seen < linesRead && (got = ::read(child.output, buffer, sizeof buffer)) > 0)
            seen += std::count(buffer, buffer + got, '\n');
        ASSERT_GE(seen, linesRead) << readFile(errFile);
        ::close(child.output);
        child.output = -1;
        const ProcessResult done = finish(child, 60);
        const std::string err = readFile(errFile);
        EXPECT_EQ(done.exitCode, 5) << err;
        EXPECT_NE(err.find("klemmbit-cli: Protokoll auf der Ausgabe konnte nicht geschrieben werden ("), std::string::npos)
            << err;
        EXPECT_NE(err.find("Gesendet wurde"), std::string::npos) << err;
        const LineLog lines = readLineLog(boardLog);
        // The walk's frames, as many as were latched; a frame cut short would leave changes after them.
        expectFramesOnTheBoard(lines.changes, [&] {
            Lines frames;
            for (int i = 0; i < replay(lines.changes).latchPulses; ++i) {
                std::string bits(8, '0');
                if (i % 9 < 8) bits[static_cast<std::size_t>(i % 9)] = '1';
                frames.push_back(bits);
            }
            return frames;
        }());
        expectThePortPutBack(pty, before, lines);
    }
}

// A log that fills its disk, or a standard output that is /dev/full: the run ends after the frame
// that could not be logged, with exit code 5, the reason and how far it got; the log holds whole
// lines of whole frames up to there.
TEST_F(CliEndings, ALogThatCantBeWrittenEndsTheRunAfterTheFrameWith5) {
    const std::string disk = tempPath("small-disk");
    ::mkdir(disk.c_str(), 0700);
    struct Case {
        std::string name;
        std::string log;    // --log
        std::string shell;  // how the program is started
        bool needsRoot;
        bool framesBefore;  // frames went out before the log failed
    };
    const std::vector<Case> cases = {
        {"stdout is /dev/full", "-", "e=$1; shift; exec \"$@\" 2>\"$e\" >/dev/full", false, false},
        {"a full disk", disk + "/log",
         "e=$1; shift; exec unshare --mount sh -c 'mount -t tmpfs -o size=16k klemmbit \"$0\" && exec \"$@\"' " + disk +
             " \"$@\" 2>\"$e\"",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        ::unlink(boardLog.c_str());
        const ProcessResult done =
            runProcess({"sh", "-c", c.shell, "sh", errFile, Cli, "-p", pty.slavePath, "--log", c.log, "walk", "-w", "0", "-n", "1000"},
                       {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + boardLog});
        const std::string err = readFile(errFile);
        EXPECT_EQ(done.exitCode, 5) << err;
        const std::string which = c.log == "-" ? std::string("auf der Ausgabe") : "'" + c.log + "'";
        EXPECT_EQ(err.rfind("klemmbit-cli: Protokoll " + which + " konnte nicht geschrieben werden (" + std::strerror(ENOSPC) + ").", 0),
                  0u)
            << err;
        const LineLog lines = readLineLog(boardLog);
        const int latched = replay(lines.changes).latchPulses;
        // /dev/full refuses the very first write: the lines brought to rest, before any frame.
        EXPECT_EQ(latched > 0, c.framesBefore) << latched;
        EXPECT_LT(latched, 9000) << "the run went on after the log failed";
        expectThePortPutBack(pty, before, lines);
    }
    ::rmdir(disk.c_str());
}

// A lock that can't be taken for a reason other than a live holder: the run goes on under the
// exclusive open and says so on stderr, which file and why.
TEST_F(CliEndings, ALockThatCantBeTakenIsSaidAndTheRunGoesOn) {
    const std::string lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
    ::unlink(lock.c_str());
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0) << lock;
    const ProcessResult done = runProcess({"sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh", errFile, Cli, "-p",
                                           pty.slavePath, "on"},
                                          {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + boardLog});
    ::unlink(lock.c_str());
    const std::string err = readFile(errFile);
    EXPECT_EQ(done.exitCode, 0) << err;
    EXPECT_EQ(err.rfind("klemmbit-cli: ", 0), 0u) << err;
    EXPECT_NE(err.find("'" + lock + "'"), std::string::npos) << err;
    EXPECT_NE(err.find("keine Lockdatei"), std::string::npos) << err;
    expectFramesOnTheBoard(readLineLog(boardLog).changes, {"11111111"});
}

}  // namespace
