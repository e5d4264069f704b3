// klemmbit-cli as a test station runs it: the real program, natively and the Windows program under
// Wine, on a pseudo-terminal that the preloaded modem-line library turns into the test board.
// What the board sees is compared with the same expected frames the window's tests use.
#include "tests/integration/cli_board.h"
#include "tests/integration/paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include "platform/serial/lock_file.h"
#include "platform/ports/ports.h"
#include "platform/serial/serial.h"
#include "wording/messages.h"
#include "wording/port_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cliboard;

TEST_P(CliOnBoard, SetOnAndOffSendTheWindowsFrames) {
    struct Case {
        std::vector<std::string> arguments;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {{"set", "10000001"}, "10000001"},
        {{"set", "11100000"}, "11100000"},  // reads differently backwards: Bit1 goes first
        {{"on"}, "11111111"},
        {{"off"}, "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + c.frame);
        ::unlink(boardLog.c_str());
        std::vector<std::string> arguments = {"-p", port()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun done = run(arguments);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.out, "") << "nothing on stdout";
        EXPECT_EQ(done.err, "");
        expectBoardSaw({c.frame}, nullptr);
    }
}

TEST_P(CliOnBoard, WalkAndPlaySendTheirFramesInOrderAndLogWhatTheBoardSaw) {
    const std::string list = file("list", "# two frames and all off\n10000000 0\n\n11100000   # no wait\n00000000 0\r\n");
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string input;
        Lines frames;
    };
    const std::vector<Case> cases = {
        {"walk", {"walk", "-n", "1", "-w", "0"}, {},
         {"10000000", "01000000", "00100000", "00010000", "00001000", "00000100", "00000010", "00000001", "00000000"}},
        {"walk twice", {"-w", "0", "walk", "-n", "2"}, {},
         {"10000000", "01000000", "00100000", "00010000", "00001000", "00000100", "00000010", "00000001", "00000000",
          "10000000", "01000000", "00100000", "00010000", "00001000", "00000100", "00000010", "00000001", "00000000"}},
        {"play a file", {"play", list}, {}, {"10000000", "11100000", "00000000"}},
        {"play the input", {"play", "-"}, "11111111\n01010101 0\n", {"11111111", "01010101"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(boardLog.c_str());
        std::vector<std::string> arguments = {"-p", port(), "--log", "-"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun done = run(arguments, c.input);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.err, "");
        const ProgramLog programLog = readProgramLog(done.out);
        expectBoardSaw(c.frames, &programLog);
    }
}

TEST_P(CliOnBoard, ALogFileHoldsWhatTheBoardSaw) {
    const std::string logPath = tempPath("log");
    cleanUp.push_back(logPath);
    const CliRun done = run({"--log", hostPath(logPath), "-p", port(), "set", "10100000"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out, "");
    const ProgramLog programLog = readProgramLog(readFile(logPath));
    expectBoardSaw({"10100000"}, &programLog);
}

TEST_P(CliOnBoard, ABadArgumentIsRefusedBeforeAnyPortIsOpened) {
    const std::string badList = file("bad-list", "10000000\n# fine so far\n1000000x 10\n");
    const std::string badWait = file("bad-wait", "10000000 soon\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string p = port();
    const std::vector<Case> cases = {
        {{"-p", p, "set", "1000000"}, "Das Muster '1000000' hat nicht genau acht Zeichen 0 oder 1."},
        {{"-p", p, "set", "10000002"}, "Das Muster '10000002' hat nicht genau acht Zeichen 0 oder 1."},
        {{"-p", p, "set"}, "Nach set fehlt das Muster"},
        {{"-p", p, "blink"}, "Unbekannter Befehl 'blink'."},
        {{"-p", p, "--blink", "on"}, "Unbekannte Option '--blink'."},
        {{"set", "10000001"}, "Keine Schnittstelle angegeben"},
        {{"-p", p}, "Kein Befehl angegeben."},
        {{"-p", p, "on", "off"}, "\u00dcberz\u00e4hliges Argument 'off'."},
        {{"-p", p, "walk", "-w", "soon"}, "-w braucht Millisekunden"},
        {{"-p", p, "walk", "-n", "0"}, "-n braucht eine Anzahl"},
        {{"-p", p, "set", "10000001", "-w", "5"}, "-w und -n gelten nur f\u00fcr walk."},
        {{"-p", p, "play", badList}, "Zeile 3 in '" + badList + "'"},
        {{"-p", p, "play", badWait}, "Zeile 1 in '" + badWait + "'"},
        {{"-p", p, "play", "-"}, "Zeile 2 in der Eingabe"},  // fed "# eins\nzwei\n": the first frame is bad
        {{"-p", p, "play", hostPath(tempPath("no-such-list"))},
         "Die Datei '" + hostPath(tempPath("no-such-list")) + "' l\u00e4sst sich nicht lesen"},
        {{"-p", p, "--log", hostPath(tempPath("no-such-folder") + "/log"), "on"}, "Die Protokolldatei"},
        {{"-p", p, "walk", "-w"}, "Nach -w fehlt der Wert."},
    };
    const bool strace = !windows() && paths::haveStrace();
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        ::unlink(boardLog.c_str());
        const std::string trace = tempPath("trace");
        std::vector<std::string> arguments = c.arguments;
        std::vector<std::string> full = command(arguments);
        if (strace)  // every open the program makes, in a file of its own
            full.insert(full.begin() + 5, {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace});
        Child child = startProcess(full, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload),
                                          "KLEMMBIT_LINE_LOG=" + boardLog,
                                          "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
        const std::string input = "# eins\nzwei\n";
        if (c.arguments.back() == "-") {
            EXPECT_EQ(::write(child.input, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        }
        const CliRun done = collect(finish(child));
        EXPECT_EQ(done.exitCode, 2) << done.err;
        EXPECT_EQ(done.out, "");
        EXPECT_NE(done.err.find("klemmbit-cli: " + c.message), std::string::npos) << done.err;
        EXPECT_NE(done.err.find("Aufruf: klemmbit-cli"), std::string::npos) << "usage follows";
        // The board saw nothing: no settings, no line.
        EXPECT_EQ(readFile(boardLog), "");
        if (strace) {
            const std::string opens = readFile(trace);
            ::unlink(trace.c_str());
            EXPECT_NE(opens.find("open"), std::string::npos) << "strace saw no open at all";
            for (const std::string& line : splitLines(opens))
                EXPECT_TRUE(line.find("\"/dev/") == std::string::npos || line.find("\"/dev/null\"") != std::string::npos)
                    << "opened a device: " << line;
        }
    }
}

// The reason the console program gives for the same failure, from the wording both front ends
// use (the console's own headline and next steps): the link probe names the failure's kind and
// system error, the wording turns it into the sentence.
std::string consoleReasonFor(const std::string& probeLine, const std::string& typed, bool withSystemText) {
    // "connect failed: NotFound 2 /dev/klemmbit-no-such-port"
    std::istringstream fields(probeLine.substr(probeLine.find(": ") + 2));
    std::string kindName;
    long error = 0;
    std::string device;
    fields >> kindName >> error;
    std::getline(fields >> std::ws, device);
    while (!device.empty() && (device.back() == '\r' || device.back() == '\n')) device.pop_back();
    // "... held by ModemManager 812" or "... held by user root": who holds the port.
    long holderPid = 0;
    std::string holderName;
    std::string holderUser;
    const std::size_t held = device.find(" held by ");
    if (held != std::string::npos) {
        const std::string holder = device.substr(held + 9);
        device.erase(held);
        if (holder.rfind("user ", 0) == 0) {
            holderUser = holder.substr(5);
        } else {
            holderName = holder.substr(0, holder.rfind(' '));
            holderPid = std::stol(holder.substr(holder.rfind(' ') + 1));
        }
    }
    const std::vector<std::pair<std::string, serial::FailureKind>> kinds = {
        {"NotFound", serial::FailureKind::NotFound}, {"InUse", serial::FailureKind::InUse},
        {"NotSerial", serial::FailureKind::NotSerial}, {"NoPermission", serial::FailureKind::NoPermission}};
    serial::FailureKind kind = serial::FailureKind::Other;
    for (const auto& [name, value] : kinds)
        if (name == kindName) kind = value;
    // Without the system's words the error number is left out too, as the wording would show it.
    if (!withSystemText) error = 0;
    LinkFailure failure{{kind, error, error != 0 ? serial::systemText(error) : std::string()}, device, false};
    failure.cause.holderPid = holderPid;
    failure.cause.holderName = holderName;
    failure.cause.holderUser = holderUser;
    const std::string existing = kind == serial::FailureKind::NotFound && withSystemText
                                     ? whereThePortsAre(ports::listPorts(), ports::strandedAdapters())
                                     : "";
    const Message message = connectFailureMessage(typed, failure, existing, Teller::Console);
    return message.text + "\n" + message.detail;
}

TEST_P(CliOnBoard, AFailedConnectGivesTheConsolesOwnReason) {
    const int holder = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string plain = file("plain", "no port\n");
    struct Case {
        std::string name;
        bool onWindows;
    };
    const std::vector<Case> cases = {
        {windows() ? "COM8" : "/dev/klemmbit-no-such-port", true},  // missing
        {pty.slavePath, false},                                       // held by another process
        {plain, false},                                               // not a serial port
    };
    for (const Case& c : cases) {
        if (windows() && !c.onWindows) continue;
        SCOPED_TRACE(c.name);
        const CliRun done = run({"-p", c.name, "on"});
        EXPECT_EQ(done.exitCode, 3) << done.err;
        EXPECT_EQ(done.out, "");
        std::vector<std::string> probe = {paths::LinkProbe, c.name, "connect"};
        if (windows()) probe = {paths::WineRun, paths::WindowsLinkProbe, c.name, "connect"};
        const ProcessResult probed = runProcess(probe);
        ASSERT_EQ(probed.exitCode, 3) << probed.output;
        if (windows()) {
            // The ports there are are Wine's: the headline and the reason's first sentence, and the
            // next step last.
            const std::string reason = consoleReasonFor(probed.output, c.name, false);
            const std::string first = reason.substr(0, reason.find(". ") + 1);
            EXPECT_EQ(done.err.rfind("klemmbit-cli: " + first, 0), 0u) << done.err << "\nwanted: " << first;
            EXPECT_NE(done.err.find(std::string(MessageText::CheckTheCable) + "\n"), std::string::npos) << done.err;
        } else {
            EXPECT_EQ(done.err, "klemmbit-cli: " + consoleReasonFor(probed.output, c.name, true) + "\n");
        }
        EXPECT_EQ(readLineLog(boardLog).requests, Lines{}) << "no line moved";
    }
    ::close(holder);
}

// An adapter that can't switch a line, as the test board plays it. Refused while the lines are
// brought to rest: no frame, exit code 3 and the window's reason naming the line. Refused from
// the middle of a run on (the board turns refusing while the program is held ten requests into
// its second frame): that frame is finished, no other begins, exit code 4 with the line named.
constexpr const char* BreakRemedy =
    "Einen Adapter verwenden, der einen Break halten kann: FTDI, CP210x, CH340 mit Break oder einen originalen PL2303";

TEST_P(CliOnBoard, ALineTheAdapterRefusesEndsTheRunWithTheLineNamed) {
    const std::string device = windows() ? "\\\\.\\COM7" : pty.slavePath;
    struct Case {
        const char* personality;
        std::string cannot;  // what the reason says the adapter can't do
        std::string remedy;
    };
    const std::vector<Case> cases = {
        // A break refused however the driver says it: no break control, a CDC device that
        // declares none, a PL2303 clone that stalls the request.
        {"break-refused", "kann keinen Break auf TXD halten", BreakRemedy},
        {"break-unsupported", "kann keinen Break auf TXD halten", BreakRemedy},
        {"break-stalled", "kann keinen Break auf TXD halten", BreakRemedy},
        {"no-modem-lines", "kann die Leitungen DTR (Daten) und RTS (Takt) nicht schalten",
         "Einen Adapter mit den Leitungen DTR und RTS verwenden"},
    };
    const std::string list = file("refusal-list", "10000000\n11100000\n00000001\n");
    const std::string boardFile = tempPath("board-file");
    const std::string fifo = tempPath("refusal-hold");
    cleanUp.insert(cleanUp.end(), {boardFile, fifo});
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Line requests before the first frame: the three of the rest sequence, and under Wine the
    // two its SetCommState makes to put DTR and RTS as the settings say.
    const long atRest = windows() ? 5 : 3;
    const long tenIntoTheSecondFrame = atRest + 27 + 10;  // 10000000 takes 27

    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        const std::string reason = "Der Adapter an '" + device + "' " + c.cannot;
        ::unlink(boardLog.c_str());
        std::vector<std::string> refusing = watched();
        refusing.push_back("KLEMMBIT_BOARD=" + std::string(c.personality));
        Child atConnect = startProcess(command({"-p", port(), "--log", "-", "on"}), refusing);
        const CliRun failed = collect(finish(atConnect));
        EXPECT_EQ(failed.exitCode, 3) << failed.err;
        EXPECT_EQ(failed.err.rfind("klemmbit-cli: Keine Verbindung mit '" + port() + "'.\n" + reason, 0), 0u)
            << failed.err;
        EXPECT_NE(failed.err.find(c.remedy), std::string::npos) << failed.err;
        EXPECT_EQ(readProgramLog(failed.out).frames, Lines{}) << "a frame after the failed connect";
        EXPECT_EQ(replay(readLineLog(boardLog).changes).latchPulses, 0);

        ::unlink(boardLog.c_str());
        std::ofstream(boardFile) << "\n";
        Child running = startProcess(command({"-p", port(), "--log", "-", "play", list}),
                                     {"LD_PRELOAD=" + std::string(HoldPreload) + ":" + paths::ModemLinesPreload,
                                      "KLEMMBIT_LINE_LOG=" + boardLog, "KLEMMBIT_BOARD_FILE=" + boardFile,
                                      "KLEMMBIT_HOLD_AT=" + std::to_string(tenIntoTheSecondFrame),
                                      "KLEMMBIT_HOLD_FIFO=" + fifo});
        // The FIFO opens for writing only once the program is held at it.
        int release = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(release, 0) << "the program never reached line request " << tenIntoTheSecondFrame;
        std::ofstream(boardFile) << c.personality << "\n";
        ::close(release);
        const CliRun lost = collect(finish(running));
        EXPECT_EQ(lost.exitCode, 4) << lost.err;
        // The adapter is still there: headlined as a refusal, not as a lost connection.
        EXPECT_EQ(lost.err.rfind("klemmbit-cli: Die Schnittstelle '" + port() + "' hat eine Leitungs\u00e4nderung abgelehnt.\n" +
                                     reason,
                                 0),
                  0u)
            << lost.err;
        EXPECT_NE(lost.err.find("klemmbit-cli: Gesendet wurden 2 Muster, zuletzt 11100000.\n"), std::string::npos) << lost.err;
        const ProgramLog programLog = readProgramLog(lost.out);
        EXPECT_EQ(programLog.frames, (Lines{"10000000", "11100000"})) << "the frame under way was not finished";
        EXPECT_TRUE(std::any_of(programLog.operations.begin(), programLog.operations.end(),
                                [](const std::string& operation) { return operation.find(" abgelehnt") != std::string::npos; }))
            << "the log shows no refused operation";
        const LineLog lines = readLineLog(boardLog);
        EXPECT_EQ(std::count(lines.requests.begin(), lines.requests.end(), "TIOCSBRK"), 2) << "one latch per frame";
    }
}

// On Windows the driver is the device's service: a port usbser runs is a CDC adapter, which
// carries no CTS. The check on CTS is refused before the port is touched (exit 2) and the record
// names the driver; on DSR it runs. (The Linux program reads its driver from sysfs:
// CliDriver.WhatTheDriverCantDoIsSaidBeforeItBites.)
TEST_P(CliOnBoard, CtsOnAPortUsbserRunsIsRefusedBeforeThePortIsTouched) {
    if (!windows()) GTEST_SKIP() << "the Linux program's driver comes from sysfs, tested by CliDriver";
    std::string failure;
    ASSERT_TRUE(enterWinePortDevice(paths::WineRun, "COM7", "usbser", failure)) << failure;
    const std::string record = tempPath("usbser-record");
    cleanUp.push_back(record);
    ::unlink(record.c_str());
    const CliRun refused = run({"-p", port(), "--result", hostPath(record), "check"});
    const Lines untouched = readLineLog(boardLog).requests;
    ::unlink(boardLog.c_str());
    std::vector<std::string> onDsr = watched();
    onDsr.push_back("KLEMMBIT_BOARD=answer=dsr");
    Child checking = startProcess(command({"-p", port(), "--answer", "dsr", "check"}), onDsr);
    const CliRun dsr = collect(finish(checking));
    removeWinePortDevices(paths::WineRun);

    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "klemmbit-cli: Die Antwort der Platine kann an '\\\\.\\COM7' nicht auf CTS gelesen werden: der Adapter ist "
              "ein CDC-Ger\u00e4t (Treiber usbser), USB CDC \u00fcbertr\u00e4gt CTS nicht, und der Treiber meldet es immer "
              "als an. QH\u2032 des letzten Registers an DSR, DCD oder RI legen und mit --answer dsr, dcd oder ri "
              "angeben.\n");
    EXPECT_EQ(untouched, Lines{}) << "the port was touched";
    const std::vector<Fields> records = readRecords(record);
    ASSERT_EQ(records.size(), 1u);
    expectFields(records[0], {{"driver", "usbser"}, {"outcome", "bad-argument"}, {"exit_code", "2"}});
    EXPECT_EQ(dsr.exitCode, 0) << dsr.err;
    EXPECT_EQ(dsr.out, "Die Platine antwortet auf DSR: 1 Register in der Kette, 8 Ausg\u00e4nge.\n");
}

// An interrupt while the program waits between frames (Ctrl+C on Windows, which Wine gives a
// console program for SIGINT): no further frame, the port closed in order, exit code 130.
TEST_P(CliOnBoard, AnInterruptBetweenFramesEndsTheRunWith130) {
    Child child = startProcess(command({"-p", port(), "--log", "-", "walk", "-w", "600000"}), watched());
    std::string seen;
    ASSERT_TRUE(awaitOutput(child, "Rahmen 10000000", seen)) << seen;
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    const ProcessResult done = finish(child);
    EXPECT_EQ(done.exitCode, 130) << readFile(errFile);
    const ProgramLog programLog = readProgramLog(seen + done.output);
    EXPECT_EQ(programLog.frames, Lines{"10000000"});
    expectFramesOnTheBoard(readLineLog(boardLog).changes, {"10000000"});
    if (!windows()) {
        const LineLog lines = readLineLog(boardLog);
        ASSERT_EQ(lines.settings.size(), 2u) << "the port was not closed in order";
        EXPECT_EQ(lines.settings[1].c_cflag, before.c_cflag) << "settings put back";
    }
}

// --help in each system's own words: Windows' port names and console events, and nowhere a
// manual page or a signal it does not have; Linux's signals and its manual page. On both every
// option the program takes and every exit code it ends with, as the manual page has them too.
TEST_P(CliOnBoard, TheHelpSpeaksEachSystemsWordsAndNamesEveryOptionAndExitCode) {
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    const std::string& text = help.out;
    const std::string manual = readFile(KLEMMBIT_CLI_MANUAL);
    ASSERT_FALSE(manual.empty());
    for (const char* option : {"-p PORT", "--log", "--vcd", "--result", "--junit", "--dut", "--station", "--answer",
                               "--chain", "--verify", "-w MS", "-n N", "--json", "--help", "--version"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option << " in\n" << text;
        // The manual page writes an option as .Fl -name.
        const std::string name = std::string(option).substr(0, std::string(option).find(' '));
        EXPECT_NE(manual.find("Fl " + name.substr(1)), std::string::npos) << option << " in the manual page";
    }
    for (const char* code : {"0 erledigt", "2 falscher Aufruf", "3 keine Verbindung", "4 Verbindung verloren",
                             "5 eine Ausgabe", "6 keine Antwort", "7 die Antwort", "8 keine ganzen", "9 die Antwort",
                             "10 ein Muster", "11 eine", "12 eine andere Zahl", "13 der Adapter", "130 abgebrochen"})
        EXPECT_NE(text.find(code), std::string::npos) << code << " in\n" << text;
    EXPECT_NE(text.find("8\u00b7N Zeichen"), std::string::npos) << "--chain in the pattern's length";
    const std::vector<std::string> linuxOnly = {"man klemmbit-cli", "SIGTERM", "SIGHUP", "SIGQUIT", "ttyUSB0", "/dev/"};
    const std::vector<std::string> windowsOnly = {"COM5", "Konsolenfenster geschlossen", "LIESMICH.txt"};
    for (const std::string& words : windows() ? linuxOnly : windowsOnly)
        EXPECT_EQ(text.find(words), std::string::npos) << words << " in\n" << text;
    for (const std::string& words : windows() ? windowsOnly : linuxOnly)
        EXPECT_NE(text.find(words), std::string::npos) << words << " in\n" << text;
    EXPECT_NE(text.find("Strg+C"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, CliOnBoard, ::testing::Values(Program{"linux", false}, Program{"windows", true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

// The native program stopped at a known line operation in the middle of a frame.
class CliHeldMidFrame : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        ASSERT_EQ(tcgetattr(pty.master, &before), 0);
        boardLog = tempPath("held-board");
        programLog = tempPath("held-log");
        fifo = tempPath("hold");
        list = tempPath("held-list");
        for (const std::string& path : {boardLog, programLog, fifo}) ::unlink(path.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(list) << "11100000\n11111111\n00000001\n";
    }
    void TearDown() override {
        closeMaster(pty);
        for (const std::string& path : {boardLog, programLog, fifo, list}) ::unlink(path.c_str());
    }

    // Starts `play` held at line request `at`, and returns once it is held there.
    Child startHeld(long at, const std::vector<std::string>& more = {}, const std::vector<std::string>& verb = {}) {
        std::vector<std::string> command = {Cli, "-p", pty.slavePath, "--log", programLog};
        command.insert(command.end(), more.begin(), more.end());
        if (verb.empty()) command.insert(command.end(), {"play", list});
        else command.insert(command.end(), verb.begin(), verb.end());
        Child child = startProcess(command,
                                   {"LD_PRELOAD=" + std::string(HoldPreload) + ":" + paths::ModemLinesPreload,
                                    "KLEMMBIT_LINE_LOG=" + boardLog, "KLEMMBIT_HOLD_AT=" + std::to_string(at),
                                    "KLEMMBIT_HOLD_FIFO=" + fifo});
        // The FIFO opens for writing only once the program is waiting at it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GE(release, 0) << "the program never reached line request " << at;
        return child;
    }
    void letGo() {
        if (release >= 0) ::close(release);
        release = -1;
    }

    PseudoTerminal pty;
    termios before{};
    std::string boardLog;
    std::string programLog;
    std::string fifo;
    std::string list;
    int release = -1;
};

// Three at rest, 29 for 11100000, then ten into the all-on frame.
constexpr long TenIntoTheSecondFrame = 3 + 29 + 10;

TEST_F(CliHeldMidFrame, AnInterruptFinishesTheFrameClosesThePortAndExitsWith130) {
    for (int sent : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sent == SIGINT ? "SIGINT" : "SIGTERM");
        ::unlink(boardLog.c_str());
        Child child = startHeld(TenIntoTheSecondFrame);
        ASSERT_EQ(::kill(child.pid, sent), 0);
        letGo();
        const ProcessResult done = finish(child);
        EXPECT_EQ(done.exitCode, 130) << done.output;
        EXPECT_EQ(done.output,
                  "klemmbit-cli: Abgebrochen; die Schnittstelle ist wieder frei. Gesendet wurden 2 Muster, zuletzt 11111111.\n");

        // The frame under way ran to its end (all 34 operations of 11111111) and no other began.
        const LineLog lines = readLineLog(boardLog);
        EXPECT_EQ(lines.requests, expectedRequests({"11100000", "11111111"}));
        expectFramesOnTheBoard(lines.changes, {"11100000", "11111111"});
        ASSERT_EQ(lines.settings.size(), 2u) << "the port was not closed in order";
        EXPECT_EQ(lines.settings[1].c_cflag, before.c_cflag) << "settings put back";
        EXPECT_EQ(readProgramLog(readFile(programLog)).frames, (Lines{"11100000", "11111111"}));
    }
}

TEST_F(CliHeldMidFrame, APortHungUpMidFrameFinishesTheFrameAndExitsWith4) {
    const std::string records = tempPath("held-records");
    ::unlink(records.c_str());
    Child child = startHeld(TenIntoTheSecondFrame, {"--result", records});
    const std::string lockPath = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
    const bool lockHeld = ::access(lockPath.c_str(), F_OK) == 0;
    closeMaster(pty);
    letGo();
    const ProcessResult done = finish(child);
    EXPECT_EQ(done.exitCode, 4) << done.output;
    EXPECT_NE(done.output.find("klemmbit-cli: Die Verbindung zu '" + pty.slavePath + "' ist verloren gegangen."),
              std::string::npos)
        << done.output;

    // Every operation of the second frame was still issued, those after the hang-up refused;
    // the third frame never started.
    const ProgramLog log = readProgramLog(readFile(programLog));
    EXPECT_EQ(log.frames, (Lines{"11100000", "11111111"}));
    const Lines issued = operationsOf(expectedRequests({"11100000", "11111111"}));
    ASSERT_EQ(log.operations.size(), issued.size());
    for (std::size_t i = 0; i < issued.size(); ++i) {
        const bool refused = log.operations[i].find(" abgelehnt") != std::string::npos;
        EXPECT_EQ(log.operations[i].substr(0, 5), issued[i]) << "operation " << i;
        EXPECT_EQ(refused, i + 1 >= static_cast<std::size_t>(TenIntoTheSecondFrame)) << "operation " << i;
    }
    // The port was closed in order: its lock file, there while the program held the port, is gone.
    EXPECT_TRUE(lockHeld) << lockPath;
    EXPECT_NE(::access(lockPath.c_str(), F_OK), 0) << lockPath;

    // The record says so, with both frames counted and the operator's sentences.
    const auto read = readRecords(records);
    ::unlink(records.c_str());
    ASSERT_EQ(read.size(), 1u);
    expectFields(read[0], {{"verb", "play"}, {"frames_sent", "2"}, {"outcome", "port-lost"}, {"exit_code", "4"}});
    const std::string message = read[0].at("message");
    EXPECT_EQ(message.rfind("Die Verbindung zu '" + pty.slavePath + "' ist verloren gegangen." + LineBreak, 0), 0u) << message;
    EXPECT_NE(message.find(std::string(LineBreak) + "Gesendet wurden 2 Muster, zuletzt 11111111."), std::string::npos) << message;
}

// Pulled out while the lines are brought to rest: the port is lost before any frame, so no frame
// goes out and none is logged; exit code 4 with the console's own next step.
TEST_F(CliHeldMidFrame, APortHungUpWhileTheLinesComeToRestSendsNoFrame) {
    Child child = startHeld(2);  // the second of the three rest operations
    closeMaster(pty);
    letGo();
    const ProcessResult done = finish(child);
    EXPECT_EQ(done.exitCode, 4) << done.output;
    EXPECT_NE(done.output.find("klemmbit-cli: Die Verbindung zu '" + pty.slavePath + "' ist verloren gegangen."),
              std::string::npos)
        << done.output;
    EXPECT_NE(done.output.find("Den Adapter wieder einstecken und den Befehl erneut starten."), std::string::npos)
        << done.output;
    EXPECT_NE(done.output.find("Es wurde kein Muster gesendet."), std::string::npos) << done.output;
    EXPECT_EQ(readProgramLog(readFile(programLog)).frames, Lines{}) << "a frame logged that never reached the board";
    EXPECT_EQ(replay(readLineLog(boardLog).changes).latchPulses, 0);
}

// A request to end while the port is being opened (here while its lines come to rest): the run
// ends before its first frame and before the check, with the port put back.
TEST_F(CliHeldMidFrame, AnInterruptWhileThePortOpensSendsNoFrameAndRunsNoCheck) {
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "check" : "play");
        ::unlink(boardLog.c_str());
        Child child = startHeld(1, {}, check ? Lines{"check"} : Lines{});
        ASSERT_EQ(::kill(child.pid, SIGINT), 0);
        letGo();
        const ProcessResult done = finish(child);
        EXPECT_EQ(done.exitCode, 130) << done.output;
        EXPECT_EQ(done.output, "klemmbit-cli: Abgebrochen; die Schnittstelle ist wieder frei. Es wurde kein Muster gesendet.\n");
        const LineLog lines = readLineLog(boardLog);
        EXPECT_EQ(lines.requests, expectedRequests({})) << "more than the lines brought to rest";
        EXPECT_EQ(replay(lines.changes).latchPulses, 0);
        EXPECT_EQ(readProgramLog(readFile(programLog)).frames, Lines{});
    }
}

// `ports` against a made-up sysfs bound over /sys in a private mount namespace: name, description,
// adapter and driver, tab-separated, or the same as JSON.
TEST(CliPorts, ListsNameTabDescriptionTabAdapterTabDriverOneALine) {
    const fs::path root = tempPath("sys");
    fs::remove_all(root);
    const auto put = [&](const std::string& path, const std::string& content) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << content << "\n";
    };
    const auto tty = [&](const std::string& name, const std::string& deviceDir) {
        const std::string ttyDir = deviceDir + "/tty/" + name;
        put(ttyDir + "/dev", "4:64");
        fs::create_directories(root / "class/tty");
        fs::create_symlink("../../" + ttyDir, root / "class/tty" / name);
        fs::create_directory_symlink("../../../" + fs::path(deviceDir).filename().string(), root / ttyDir / "device");
    };
    tty("ttyS0", "devices/platform/serial8250/serial8250:0.0");
    put("devices/platform/serial8250/serial8250:0.0/tty/ttyS0/type", "4");
    put("devices/usb1/1-2/idVendor", "0403");
    put("devices/usb1/1-2/idProduct", "6001");
    put("devices/usb1/1-2/product", "FT232R USB UART");
    put("devices/usb1/1-2/manufacturer", "FTDI");
    put("devices/usb1/1-2/serial", "A50285BI");
    tty("ttyUSB0", "devices/usb1/1-2/1-2:1.0/ttyUSB0");
    fs::create_symlink("../../../../../bus/usb-serial/drivers/ftdi_sio", root / "devices/usb1/1-2/1-2:1.0/ttyUSB0/driver");
    fs::create_directories(root / "devices/virtual/tty/console");
    fs::create_directory_symlink("../../devices/virtual/tty/console", root / "class/tty/console");

    const auto list = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"unshare", "--mount", "sh", "-c",
                                            "mount --bind \"$1\" /sys && shift && exec \"$@\" 2>/dev/null", "sh",
                                            root.string(), Cli};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProcess(command);
    };
    const ProcessResult listed = list({"ports"});
    const ProcessResult json = list({"ports", "--json"});
    fs::remove_all(root);
    EXPECT_EQ(listed.exitCode, 0);
    // The driver last: none is bound to ttyS0's device here.
    EXPECT_EQ(listed.output, "COM1\t16550A\tkein USB-Ger\u00e4t\t\n"
                             "ttyUSB0\tFT232R USB UART, FTDI\tUSB 0403:6001, FTDI, FT232R USB UART, Seriennummer A50285BI"
                             "\tftdi_sio\n");
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.output,
              "[\n"
              " {\"name\":\"COM1\",\"description\":\"16550A\",\"device\":\"/dev/ttyS0\",\"driver\":null,\"usb\":null},\n"
              " {\"name\":\"ttyUSB0\",\"description\":\"FT232R USB UART, FTDI\",\"device\":\"/dev/ttyUSB0\","
              "\"driver\":\"ftdi_sio\",\"usb\":"
              "{\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB UART\","
              "\"serial\":\"A50285BI\"}}\n"
              "]\n");
}

// What a USB device says of itself reaches the terminal written out: a tab inside a field, an
// escape sequence (ESC]0; sets the title, ESC[2J clears the screen), CR, BEL and bytes that are no
// UTF-8 are shown, never acted on, so the columns hold; the JSON list stays valid and exact.
TEST(CliPorts, ADevicesOwnWordsAreWrittenOutNotActedOn) {
    const fs::path root = tempPath("sys-hostile");
    fs::remove_all(root);
    const auto put = [&](const std::string& path, const std::string& content) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path, std::ios::binary) << content << "\n";
    };
    const std::string device = "devices/usb1/1-3";
    put(device + "/idVendor", "0403");
    put(device + "/idProduct", "6001");
    put(device + "/product", "Evil\tUART\x1b]0;pwned\x07\x1b[2J");
    put(device + "/manufacturer", "M\xff\xfe\rK\xc3\xa4se");
    put(device + "/serial", "S\x7f" "1");
    const std::string ttyDir = device + "/1-3:1.0/ttyUSB0/tty/ttyUSB0";
    put(ttyDir + "/dev", "188:0");
    fs::create_directories(root / "class/tty");
    fs::create_symlink("../../" + ttyDir, root / "class/tty/ttyUSB0");
    fs::create_directory_symlink("../../../ttyUSB0", root / ttyDir / "device");
    const auto list = [&](std::vector<std::string> more) {
        std::vector<std::string> command = {"unshare", "--mount", "sh", "-c",
                                            "mount --bind \"$1\" /sys && shift && exec \"$@\" 2>/dev/null", "sh",
                                            root.string(), Cli, "ports"};
        command.insert(command.end(), more.begin(), more.end());
        return runProcess(command);
    };
    const ProcessResult listed = list({});
    const ProcessResult json = list({"--json"});
    fs::remove_all(root);
    const std::string product = "Evil\\tUART\\x1b]0;pwned\\x07\\x1b[2J";
    const std::string maker = "M\\xff\\xfe\\rK\xc3\xa4se";
    EXPECT_EQ(listed.output, "ttyUSB0\t" + product + ", " + maker + "\tUSB 0403:6001, " + maker + ", " + product +
                                 ", Seriennummer S\\x7f1\t\n");
    for (const char c : listed.output) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\t' || c == '\n') << "control character " << static_cast<int>(byte);
    }
    const ProcessResult parsed = runProcess(
        {"python3", "-c", "import json,sys; p=json.loads(sys.argv[1])[0]; print(repr(p['usb']['product']))", json.output});
    EXPECT_EQ(parsed.exitCode, 0) << json.output;
    EXPECT_EQ(parsed.output, "'Evil\\tUART\\x1b]0;pwned\\x07\\x1b[2J'\n");
}

// What the console program says about the ports of a made-up sysfs, bound over /sys in a private
// mount namespace: `ports` (its list on stdout, an adapter without a port on stderr) and a connect
// to a device that is not there. The name tried is one no machine has, so no real port is opened.
TEST(CliPorts, AnAdapterWithoutAPortIsNamedAndTheConsolePortIsNotListed) {
    const std::string stranded =
        "Ein USB-Seriell-Adapter (CH340, 1a86:7523) ist eingesteckt, hat aber keine Schnittstelle bekommen: meist hat "
        "ein anderes Programm wie brltty ihn belegt, oder sein Treiber fehlt. Das Programm beenden oder deinstallieren "
        "(brltty braucht nur, wer eine Braillezeile benutzt), dann den Adapter aus- und wieder einstecken.";
    const std::string missing = "klemmbit-cli: Keine Verbindung mit 'ttyUSB77'.\n"
                                "Das Ger\u00e4t '/dev/ttyUSB77' gibt es nicht. ";
    const std::string cable = " " + std::string(MessageText::CheckTheCable) + "\n";
    struct Case {
        std::string what;
        bool uarts;           // ttyS0 and ttyS1, both with a chip
        std::string console;  // console/active; empty: no such file
        bool ch340;           // a CH340 on the bus
        bool ch340Port;       // and the ttyUSB0 its driver made
        std::string listed;   // stdout of `ports`
        std::string listErr;  // its stderr
        std::string connectErr;
    };
    const std::vector<Case> cases = {
        {"a CH340 without a port", false, "", true, false, "",
         "klemmbit-cli: Keine seriellen Schnittstellen gefunden. " + std::string(MessageText::PlugInTheAdapter) +
             "\nklemmbit-cli: " + stranded + "\n",
         missing + "Keine seriellen Schnittstellen gefunden. " + stranded + cable},
        {"a CH340 without a port beside a UART", true, "", true, false,
         "COM1\t16550A\tkein USB-Ger\u00e4t\t\nCOM2\t16550A\tkein USB-Ger\u00e4t\t\n",
         "klemmbit-cli: " + stranded + "\n",
         missing + "Vorhandene Schnittstellen: COM1 (16550A), COM2 (16550A). " + stranded + cable},
        {"a CH340 with its port", false, "", true, true, "ttyUSB0\tUSB Serial\tUSB 1a86:7523, USB Serial\t\n", "",
         missing + "Vorhandene Schnittstellen: ttyUSB0 (USB Serial)." + cable},
        {"the console on ttyS0", true, "tty0 ttyS0", false, false, "COM2\t16550A\tkein USB-Ger\u00e4t\t\n", "",
         missing + "Vorhandene Schnittstellen: COM2 (16550A)." + cable},
    };
    const fs::path root = tempPath("sys");
    const std::string errFile = tempPath("sys-stderr");
    const auto put = [&](const std::string& path, const std::string& content) {
        fs::create_directories((root / path).parent_path());
        std::ofstream(root / path) << content << "\n";
    };
    const auto link = [&](const std::string& path, const std::string& target) {
        fs::create_directories((root / path).parent_path());
        fs::create_directory_symlink(target, root / path);
    };
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"unshare", "--mount", "sh", "-c",
                                            "mount --bind \"$1\" /sys && err=$2 && shift 2 && exec \"$@\" 2>\"$err\"",
                                            "sh", root.string(), errFile, Cli};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ProcessResult result = runProcess(command);
        return CliRun{result.exitCode, result.output, readFile(errFile)};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        fs::create_directories(root / "devices/virtual/tty/console");
        link("class/tty/console", "../../devices/virtual/tty/console");
        if (!c.console.empty()) put("devices/virtual/tty/console/active", c.console);
        for (const std::string uart : {"ttyS0", "ttyS1"}) {
            if (!c.uarts) break;
            const std::string tty = "devices/platform/serial8250/serial8250:0." + uart.substr(4) + "/tty/" + uart;
            put(tty + "/type", "4");
            link("class/tty/" + uart, "../../" + tty);
            link(tty + "/device", "../..");
        }
        if (c.ch340) {
            const std::string device = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
            put(device + "/idVendor", "1a86");
            put(device + "/idProduct", "7523");
            put(device + "/product", "USB Serial");
            put(device + "/1-2:1.0/bInterfaceClass", "ff");
            link("bus/usb/devices/1-2", "../../../" + device);
            link("bus/usb/devices/1-2:1.0", "../../../" + device + "/1-2:1.0");
            if (c.ch340Port) {
                const std::string tty = device + "/1-2:1.0/ttyUSB0/tty/ttyUSB0";
                put(tty + "/dev", "188:0");
                link("class/tty/ttyUSB0", "../../" + tty);
                link(tty + "/device", "../..");
            }
        }

        const CliRun listed = run({"ports"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_EQ(listed.out, c.listed);
        EXPECT_EQ(listed.err, c.listErr);
        const CliRun connected = run({"-p", "ttyUSB77", "on"});
        EXPECT_EQ(connected.exitCode, 3) << connected.err;
        EXPECT_EQ(connected.out, "");
        EXPECT_EQ(connected.err, c.connectErr);
    }
    fs::remove_all(root);
    ::unlink(errFile.c_str());
}

// A pseudo-terminal as the port of a named driver: a made-up sysfs, bound over /sys in a private
// mount namespace, gives the pty's tty (its kernel name is the number in /dev/pts/N) a device
// with that driver bound. The test board plays what that driver does. What the driver can't do
// is said before it bites: an input it can't read is refused before the port is touched (exit
// 2), a break it only simulates is said once with its cost, and the frames land all the same.
TEST(CliDriver, WhatTheDriverCantDoIsSaidBeforeItBites) {
    const PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    const std::string kernelName = fs::path(pty.slavePath).filename().string();
    const fs::path root = tempPath("driver-sys");
    const std::string boardLog = tempPath("driver-board");
    const std::string errFile = tempPath("driver-stderr");
    const std::string record = tempPath("driver-record");
    const std::string cdcSentence =
        "klemmbit-cli: Die Antwort der Platine kann an '" + pty.slavePath +
        "' nicht auf CTS gelesen werden: der Adapter ist ein CDC-Ger\u00e4t (Treiber cdc_acm), USB CDC \u00fcbertr\u00e4gt "
        "CTS nicht, und der Treiber meldet es immer als an. QH\u2032 des letzten Registers an DSR, DCD oder RI legen und "
        "mit --answer dsr, dcd oder ri angeben.\n";
    const std::string simulated = "klemmbit-cli: Der Adapter an '" + pty.slavePath +
                                  "' (Treiber ch341) kann keinen Break auf TXD halten; der Treiber bildet ihn nach";
    const Lines walk = {"10000000", "01000000", "00100000", "00010000", "00001000",
                        "00000100", "00000010", "00000001", "00000000"};
    struct Case {
        std::string what;
        std::string driver;
        std::string board;  // the test board's personalities
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;    // what stderr begins with
        Lines frames;       // on the board; none: not a single line request
        std::string simulatedBreak;  // the record's simulated_break_ms: null, or "slow" for at least 200 ms
    };
    const std::vector<Case> cases = {
        {"CTS on a CDC adapter, by default", "cdc_acm", "cts-always-on", {"check"}, 2, "", cdcSentence, {}, "null"},
        {"CTS on a CDC adapter, asked for", "cdc_acm", "cts-always-on", {"--answer", "cts", "--verify", "on"}, 2, "",
         cdcSentence, {}, "null"},
        {"DSR on a CDC adapter", "cdc_acm", "cts-always-on,answer=dsr", {"--answer", "dsr", "check"}, 0,
         "Die Platine antwortet auf DSR: 1 Register in der Kette, 8 Ausg\u00e4nge.\n", "", {"check"}, "null"},
        {"a plain frame on a CDC adapter reads nothing", "cdc_acm", "cts-always-on", {"set", "10000001"}, 0, "", "",
         {"10000001"}, "null"},
        {"a simulated break", "ch341", "break-simulated", {"walk", "-w", "0"}, 0, "", simulated, walk, "slow"},
        {"a held break on the same driver", "ch341", "", {"set", "10000001"}, 0, "", "", {"10000001"}, "null"},
        // The same check on a driver that asks the chip on every read, and on one that answers
        // from a cache: the fresh one needs no hold and no timed edges, so fewer reads.
        {"check on ftdi_sio", "ftdi_sio", "", {"check"}, 0, "Die Platine antwortet auf CTS: 1 Register in der Kette, 8 Ausg\u00e4nge.\n",
         "", {"check"}, "null"},
        {"check on pl2303", "pl2303", "", {"check"}, 0, "Die Platine antwortet auf CTS: 1 Register in der Kette, 8 Ausg\u00e4nge.\n",
         "", {"check"}, "null"},
    };
    std::map<std::string, long> readsOn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        const std::string interface = "devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
        fs::create_directories(root / interface / "tty" / kernelName);
        fs::create_directories(root / "class/tty");
        fs::create_directory_symlink("../../" + interface + "/tty/" + kernelName, root / "class/tty" / kernelName);
        fs::create_directory_symlink("../../../1-3:1.0", root / interface / "tty" / kernelName / "device");
        fs::create_directory_symlink("../../../../../../bus/usb/drivers/" + c.driver, root / interface / "driver");
        for (const std::string& path : {boardLog, record}) ::unlink(path.c_str());

        std::vector<std::string> command = {"unshare", "--mount", "sh", "-c",
                                            "mount --bind \"$1\" /sys && err=$2 && shift 2 && exec \"$@\" 2>\"$err\"",
                                            "sh", root.string(), errFile, Cli, "-p", pty.slavePath, "--result", record};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult done = runProcess(command, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload),
                                                        "KLEMMBIT_LINE_LOG=" + boardLog, "KLEMMBIT_BOARD=" + c.board});
        const std::string err = readFile(errFile);
        EXPECT_EQ(done.exitCode, c.exitCode) << err;
        EXPECT_EQ(done.output, c.out);
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        // Said once a run, however many latches.
        int said = 0;
        for (std::size_t at = err.find(simulated); at != std::string::npos; at = err.find(simulated, at + 1)) ++said;
        EXPECT_EQ(said, c.simulatedBreak == "slow" ? 1 : 0) << err;
        const LineLog lines = readLineLog(boardLog);
        readsOn[c.driver] = std::count(lines.requests.begin(), lines.requests.end(), "TIOCMGET");
        if (c.frames.empty()) EXPECT_EQ(lines.requests, Lines{}) << "the port was touched";
        else if (c.frames != Lines{"check"}) expectFramesOnTheBoard(lines.changes, c.frames);
        const std::vector<Fields> records = readRecords(record);
        ASSERT_EQ(records.size(), 1u);
        expectFields(records[0], {{"driver", c.driver}, {"exit_code", std::to_string(c.exitCode)}});
        if (c.exitCode == 2) expectFields(records[0], {{"outcome", "bad-argument"}});
        const std::string cost = records[0].count("simulated_break_ms") ? records[0].at("simulated_break_ms") : "none";
        if (c.simulatedBreak == "slow") EXPECT_TRUE(cost != "null" && std::stoi(cost) >= 200 && std::stoi(cost) < 1000) << cost;
        else EXPECT_EQ(cost, c.simulatedBreak);
    }
    EXPECT_GT(readsOn["ftdi_sio"], 0) << readsOn["ftdi_sio"] << " " << readsOn["pl2303"];
    EXPECT_LT(readsOn["ftdi_sio"], readsOn["pl2303"]) << "the check waited out a lag on a driver whose reads are fresh";
    fs::remove_all(root);
    for (const std::string& path : {boardLog, errFile, record}) ::unlink(path.c_str());
    ::close(pty.master);
}

}  // namespace
