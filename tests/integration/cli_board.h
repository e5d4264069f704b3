#pragma once
// klemmbit-cli on the test board: the real program, natively and the Windows program under Wine,
// on a pseudo-terminal that the preloaded modem-line library turns into the test board. What the
// board saw, what the program logged, and the frames both should show.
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

namespace fs = std::filesystem;

namespace cliboard {

using Lines = std::vector<std::string>;

inline const char* const Cli = KLEMMBIT_CLI;
inline const char* const WindowsCli = KLEMMBIT_WINDOWS_CLI;
inline const char* const HoldPreload = KLEMMBIT_LINE_HOLD_PRELOAD;

inline std::string tempPath(const std::string& name) {
    return testing::TempDir() + "klemmbit-cli-" + std::to_string(getpid()) + "-" + name;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The operation a POSIX driver request stands for, as the program's log names it.
inline std::string operationOf(const std::string& request) {
    if (request == "TIOCSBRK") return "BRK 1";
    if (request == "TIOCCBRK") return "BRK 0";
    return request.substr(request.size() - 3) + (request.rfind("TIOCMBIS", 0) == 0 ? " 1" : " 0");
}

// What the program issues for these frames: the lines brought to rest (Clock, Latch, Data), then
// each frame as the window sends it.
inline Lines expectedRequests(const Lines& frames) {
    Lines requests = {"TIOCMBIC RTS", "TIOCCBRK", "TIOCMBIC DTR"};
    for (const std::string& bits : frames) {
        const Lines ops = posixFrameRequests(bits);
        requests.insert(requests.end(), ops.begin(), ops.end());
    }
    return requests;
}

inline Lines operationsOf(const Lines& requests) {
    Lines operations;
    for (const std::string& request : requests) operations.push_back(operationOf(request));
    return operations;
}

// The program's log: "US LINE LEVEL" per operation and "US Rahmen PATTERN" per frame, in time
// order. The times are only checked for order.
struct ProgramLog {
    Lines operations;  // "DTR 1"
    Lines frames;      // "10000000"
    Lines sequence;    // both, as written: "DTR 1", ..., "Rahmen 10000000"
    bool inOrder = true;
    Lines malformed;
};

inline ProgramLog readProgramLog(const std::string& text) {
    ProgramLog log;
    unsigned long long last = 0;
    for (const std::string& line : splitLines(text)) {
        std::istringstream fields(line);
        unsigned long long at = 0;
        std::string what;
        std::string level;
        std::string extra;
        if (!(fields >> at >> what >> level) || (fields >> extra && extra != "abgelehnt")) {
            log.malformed.push_back(line);
            continue;
        }
        if (at < last) log.inOrder = false;
        last = at;
        const std::string entry = what + " " + level + (extra.empty() ? "" : " " + extra);
        log.sequence.push_back(entry);
        if (what == "Rahmen")
            log.frames.push_back(level);
        else
            log.operations.push_back(entry);
    }
    return log;
}

// The line operations of the log with each frame's line right after its last operation.
inline Lines expectedSequence(const Lines& frames) {
    Lines sequence = {"RTS 0", "BRK 0", "DTR 0"};
    for (const std::string& bits : frames) {
        const Lines ops = operationsOf(posixFrameRequests(bits));
        sequence.insert(sequence.end(), ops.begin(), ops.end());
        sequence.push_back("Rahmen " + bits);
    }
    return sequence;
}

// Replays the board's level changes frame by frame: each in order, Bit1 first, and the outputs
// after its latch.
inline void expectFramesOnTheBoard(const Lines& changes, const Lines& frames) {
    std::size_t at = 0;
    for (const std::string& bits : frames) {
        const Lines expected = frameChanges(bits);
        const Lines got(changes.begin() + static_cast<long>(std::min(at, changes.size())),
                        changes.begin() + static_cast<long>(std::min(at + expected.size(), changes.size())));
        EXPECT_EQ(got, expected) << "frame " << bits;
        at += expected.size();
        const Lines upTo(changes.begin(), changes.begin() + static_cast<long>(std::min(at, changes.size())));
        EXPECT_EQ(outputPattern(replay(upTo)), bits);
    }
    EXPECT_EQ(changes.size(), at) << "changes after the last frame";
}

// A line break within a field, as the reader below shows it.
inline constexpr const char* LineBreak = "\u23ce";

// What a Python reader printed of a file: one "name<TAB>text" line per field, "--" after each
// record (line breaks in a text as LineBreak, which the script has as a variable).
inline std::vector<std::map<std::string, std::string>> readByPython(const std::string& script, const std::string& path) {
    const ProcessResult read = runProcess({"python3", "-c", "LineBreak = '" + std::string(LineBreak) + "'\n" + script, path});
    EXPECT_EQ(read.exitCode, 0) << read.output;
    std::vector<std::map<std::string, std::string>> records(1);
    for (const std::string& line : splitLines(read.output)) {
        if (line == "--") {
            records.emplace_back();
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) records.back()[line.substr(0, tab)] = line.substr(tab + 1);
    }
    records.pop_back();
    return records;
}

// The run records of a file as Python's json module reads them: each field as "name" -> its JSON
// text (strings unquoted, line breaks as LineBreak); the adapter's fields as "usb.vendor_id" and
// so on. What isn't one JSON object a line, or times that aren't RFC 3339, fail the reading;
// lines of other programs are passed by.
inline std::vector<std::map<std::string, std::string>> readRecords(const std::string& path) {
    const std::string script =
        "import json, sys, datetime\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    record = json.loads(line)\n"
        "    if 'program' not in record: continue\n"
        "    for name in ('started', 'ended'):\n"
        "        assert record[name].endswith('Z'), record[name]\n"
        "        datetime.datetime.fromisoformat(record[name])\n"
        "    assert record['started'] <= record['ended']\n"
        "    usb = record.pop('usb')\n"
        "    record.update({'usb.' + k: v for k, v in usb.items()} if usb is not None else {'usb': None})\n"
        "    for name, value in record.items():\n"
        "        text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)\n"
        "        print(name + '\\t' + text.replace('\\n', LineBreak))\n"
        "    print('--')\n";
    return readByPython(script, path);
}

using Fields = std::map<std::string, std::string>;

inline void expectFields(const Fields& record, const Fields& wanted) {
    for (const auto& [name, value] : wanted) {
        const auto found = record.find(name);
        if (found == record.end()) {
            ADD_FAILURE() << "no field " << name;
            continue;
        }
        EXPECT_EQ(found->second, value) << name;
    }
}

struct CliRun {
    int exitCode = -1;
    std::string out;  // stdout alone
    std::string err;
};

struct Program {
    const char* name;
    bool windows;
};

inline void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

class CliOnBoard : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        if (windows() && ::access(WindowsCli, R_OK) != 0) {
            if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << WindowsCli;
            GTEST_SKIP() << "the Windows build is not there: " << WindowsCli;
        }
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        ASSERT_EQ(tcgetattr(pty.master, &before), 0);
        boardLog = tempPath(std::string(GetParam().name) + "-board");
        errFile = tempPath(std::string(GetParam().name) + "-stderr");
        ::unlink(boardLog.c_str());
        if (windows()) {
            std::string failure;
            ASSERT_TRUE(mapWineComPort(paths::WineRun, "COM7", pty.slavePath, failure)) << failure;
        }
    }
    void TearDown() override {
        closeMaster(pty);
        for (const std::string& path : {boardLog, errFile}) ::unlink(path.c_str());
        for (const std::string& path : cleanUp) ::unlink(path.c_str());
    }

    bool windows() const { return GetParam().windows; }
    // The test port by the name this program knows it by.
    std::string port() const { return windows() ? "COM7" : pty.slavePath; }

    std::vector<std::string> environment(const std::string& preloads) const {
        return {"LD_PRELOAD=" + preloads, "KLEMMBIT_LINE_LOG=" + boardLog};
    }
    std::vector<std::string> watched() const { return environment(paths::ModemLinesPreload); }
    long statusReads() const {
        const Lines requests = readLineLog(boardLog).requests;
        return static_cast<long>(std::count(requests.begin(), requests.end(), "TIOCMGET"));
    }
    // Started on a board of `personalities` and given (at most a minute) until the board has been
    // read `reads` times: a moment of its check, for a request to end it.
    Child startedUntilRead(const std::vector<std::string>& arguments, const std::string& personalities, long reads) {
        ::unlink(boardLog.c_str());
        std::vector<std::string> environment = watched();
        environment.push_back("KLEMMBIT_BOARD=" + personalities);
        Child child = startProcess(command(arguments), environment);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (statusReads() < reads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return child;
    }

    // The program with stderr kept apart, so stdout can be checked on its own.
    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"sh", "-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh", errFile};
        if (windows()) all.insert(all.end(), {paths::WineRun, WindowsCli});
        else all.push_back(Cli);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }
    CliRun collect(const ProcessResult& result) const { return {result.exitCode, result.output, readFile(errFile)}; }
    CliRun run(const std::vector<std::string>& arguments, const std::string& input = {}) {
        Child child = startProcess(command(arguments), watched());
        if (!input.empty()) {
            const ssize_t written = ::write(child.input, input.data(), input.size());
            EXPECT_EQ(written, static_cast<ssize_t>(input.size()));
        }
        return collect(finish(child));
    }
    // A file of the test's, by the name the program opens it under (Wine's drive Z: is /).
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = tempPath(name);
        std::ofstream(path) << content;
        cleanUp.push_back(path);
        return hostPath(path);
    }
    std::string hostPath(const std::string& path) const { return windows() ? "Z:" + path : path; }

    // What the board saw: for the native program each driver request against what the log says
    // was issued, operation by operation; for both the frames on the board in order.
    void expectBoardSaw(const Lines& frames, const ProgramLog* programLog) {
        const LineLog lines = readLineLog(boardLog);
        if (!windows()) {
            EXPECT_EQ(lines.requests, expectedRequests(frames));
        }
        expectFramesOnTheBoard(lines.changes, frames);
        if (!windows()) {
            // Set once to connect and once more to put the port back as it was.
            ASSERT_EQ(lines.settings.size(), 2u);
            EXPECT_EQ(lines.settings[1].c_cflag, before.c_cflag) << "settings put back";
            EXPECT_EQ(cfgetospeed(&lines.settings[1]), cfgetospeed(&before)) << "speed put back";
        }
        if (programLog == nullptr) return;
        EXPECT_TRUE(programLog->malformed.empty()) << programLog->malformed.front();
        EXPECT_TRUE(programLog->inOrder) << "times go backwards";
        EXPECT_EQ(programLog->sequence, expectedSequence(frames));
        EXPECT_EQ(programLog->frames, frames);
        if (!windows()) {
            EXPECT_EQ(programLog->operations, operationsOf(lines.requests)) << "log and board disagree";
        }
    }

    PseudoTerminal pty;
    termios before{};
    std::string boardLog;
    std::string errFile;
    std::vector<std::string> cleanUp;
};

}  // namespace cliboard
