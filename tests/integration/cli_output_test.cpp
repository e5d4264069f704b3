// Where klemmbit-cli's outputs may go, and what they hold afterwards: no output name opens a
// device or follows another user's link, a run that never connects leaves no file behind, a
// record goes into its file whole or not at all, beside other runs and on a full disk, and the
// port is left with the settings it had.
#include "tests/integration/cli_board.h"

#include <sys/wait.h>

#include <cstring>
#include <set>

namespace {

using namespace cliboard;

// Opens of `path` for writing in an strace file (a look at it with O_PATH is none).
Lines writingOpensOf(const std::string& trace, const std::string& path) {
    Lines found;
    for (const std::string& line : splitLines(readFile(trace)))
        if (line.find("\"" + path + "\"") != std::string::npos &&
            (line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos) &&
            line.find("O_EXCL") == std::string::npos)
            found.push_back(line);
    return found;
}

// The port, every other device, a FIFO and links to them: each refused before anything opens it
// for writing (natively strace shows every open), and the port never touched.
TEST_P(CliOnBoard, NoOutputNameOpensADevice) {
    std::vector<std::string> targets;
    const std::string fifo = tempPath("out-fifo");
    const std::string toPort = tempPath("out-link-to-port");
    if (windows()) {
        targets = {"NUL", "nul", port(), "\\\\.\\" + port(), "CON", "\\\\.\\pipe\\klemmbit-out-" + std::to_string(getpid())};
    } else {
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ::unlink(toPort.c_str());
        ASSERT_EQ(::symlink(pty.slavePath.c_str(), toPort.c_str()), 0);
        cleanUp.insert(cleanUp.end(), {fifo, toPort});
        targets = {port(), toPort, "/dev/null", "/dev/full", "/dev/tty", fifo};
    }
    const bool strace = !windows() && paths::haveStrace();
    const std::string trace = tempPath("out-trace");
    // strace comes first and takes the preloaded library too: a sanitized program must not mind.
    std::vector<std::string> environment = watched();
    environment.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    for (const std::string option : {"--log", "--vcd", "--result"}) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(option + " " + target);
            ::unlink(boardLog.c_str());
            std::vector<std::string> all = command({"-p", port(), option, target, "set", "10000001"});
            if (strace) all.insert(all.begin() + 5, {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace});
            const CliRun refused = collect(runProcess(all, environment));
            EXPECT_EQ(refused.exitCode, 2) << refused.err;
            EXPECT_NE(refused.err.find("' ist keine gew\u00f6hnliche Datei (ein Ger\u00e4t, eine Schnittstelle oder eine Pipe)."),
                      std::string::npos)
                << refused.err;
            EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
            if (strace) {
                const std::string opened = target == toPort ? pty.slavePath : target;
                EXPECT_EQ(writingOpensOf(trace, target), Lines{});
                EXPECT_EQ(writingOpensOf(trace, opened), Lines{});
                ::unlink(trace.c_str());
            }
        }
    }
}

// A run that never connects leaves no file it made, and a pair of names that are one file is
// refused with nothing left behind.
TEST_P(CliOnBoard, ARunThatNeverConnectsLeavesNoNewFile) {
    const std::string folder = tempPath("out-never");
    ::mkdir(folder.c_str(), 0700);
    const std::string a = folder + "/a.log";
    const std::string b = folder + "/b.vcd";
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"one file twice", {"-p", port(), "--log", hostPath(a), "--vcd", hostPath(folder + "/./a.log"), "set", "10000001"}, 2},
        {"one file twice, the port not serial", {"-p", windows() ? "NUL" : "/dev/null", "--log", hostPath(a), "--vcd",
                                                   hostPath(folder + "/./a.log"), "set", "10000001"}, 2},
        {"no such port", {"-p", missing, "--log", hostPath(a), "--vcd", hostPath(b), "set", "10000001"}, 3},
        {"a bad play file", {"-p", port(), "--log", hostPath(a), "--vcd", hostPath(b), "play", file("out-bad", "x\n")}, 2},
        {"a play file without a pattern", {"-p", port(), "--log", hostPath(a), "--vcd", hostPath(b), "play", file("out-empty", "# -\n")}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(boardLog.c_str());
        const CliRun done = run(c.arguments);
        EXPECT_EQ(done.exitCode, c.exitCode) << done.err;
        EXPECT_NE(::access(a.c_str(), F_OK), 0) << "a log was left";
        EXPECT_NE(::access(b.c_str(), F_OK), 0) << "a waveform was left";
        EXPECT_EQ(readFile(boardLog), "");
        ::unlink(a.c_str());
        ::unlink(b.c_str());
    }
    ::rmdir(folder.c_str());
}

// A record file an editor saved (no final line end, CRLF, blank lines) takes the record on a line
// of its own; one whose last line is no JSON object is refused before the port is opened, with
// the line named, and left as it was.
TEST_P(CliOnBoard, ARecordGoesOnALineOfItsOwnInAFileOfJsonLinesOnly) {
    struct Case {
        const char* what;
        std::string before;
        std::size_t refusedLine;  // 0: taken
        std::string kept;         // what comes before the record
    };
    const std::vector<Case> cases = {
        {"an empty file", "", 0, ""},
        {"no final line end", "{\"a\":1}", 0, "{\"a\":1}\n"},
        {"a CRLF line end", "{\"a\":1}\r\n", 0, "{\"a\":1}\r\n"},
        {"blank lines after the last", "{\"a\":1}\n\n  \n", 0, "{\"a\":1}\n\n  \n"},
        {"no line end after blanks", "{\"a\":1}\n ", 0, "{\"a\":1}\n \n"},
        {"not JSON at all", "hallo\n", 1, ""},
        {"an earlier bad line is somebody's, the last one counts", "x\n{\"a\":[1,{\"b\":null}]}\n", 0,
         "x\n{\"a\":[1,{\"b\":null}]}\n"},
        {"a last line cut off", "{\"a\":1}\n{\"b\":\n", 2, ""},
        {"a last line cut off without its line end", "{\"a\":1}\n{\"b\":2", 2, ""},
        {"an array", "[1,2]\n", 1, ""},
        {"two objects on a line", "{\"a\":1}{\"b\":2}\n", 1, ""},
        {"a CSV file", "board;result\r\nB-1;ok\r\n\r\n", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(boardLog.c_str());
        const std::string records = file("out-records", c.before);
        const CliRun done = run({"-p", port(), "--result", records, "--dut", "B-7", "on"});
        const std::string after = readFile(tempPath("out-records"));
        if (c.refusedLine != 0) {
            EXPECT_EQ(done.exitCode, 2) << done.err;
            EXPECT_NE(done.err.find("klemmbit-cli: Die Ergebnisdatei '" + records + "' enth\u00e4lt keine JSON-Zeilen: Zeile " +
                                    std::to_string(c.refusedLine) +
                                    " ist kein JSON-Objekt. Eine andere Datei angeben oder die Zeile berichtigen."),
                      std::string::npos)
                << done.err;
            EXPECT_EQ(after, c.before);
            EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
            continue;
        }
        EXPECT_EQ(done.exitCode, 0) << done.err;
        ASSERT_EQ(after.substr(0, c.kept.size()), c.kept);
        const std::string record = after.substr(c.kept.size());
        EXPECT_EQ(record.rfind("{\"program\":\"klemmbit-cli\",", 0), 0u) << record;
        EXPECT_EQ(record.find('\n'), record.size() - 1) << record;
        EXPECT_NE(record.find("\"dut\":\"B-7\""), std::string::npos) << record;
    }
}

// Runs at once on one record file, as stations on a shared folder: every record whole, on its own
// line, none lost (each run fails to connect, so none waits for another's port).
TEST_P(CliOnBoard, RunsAtOnceAppendEveryRecordWhole) {
    const std::string records = tempPath("out-together");
    ::unlink(records.c_str());
    cleanUp.push_back(records);
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    constexpr int Runs = 50;
    constexpr int Rounds = 3;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<Child> children;
        for (int i = 0; i < Runs; ++i) {
            std::vector<std::string> all = {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh"};
            if (windows()) all.insert(all.end(), {paths::WineRun, WindowsCli});
            else all.push_back(Cli);
            all.insert(all.end(), {"-p", missing, "--result", hostPath(records), "--dut",
                                   std::to_string(round) + "-" + std::to_string(i) + "-" + std::string(300, 'x'), "on"});
            children.push_back(startProcess(all, {}));
        }
        for (Child& child : children) EXPECT_EQ(finish(child).exitCode, 3);
    }
    const auto read = readRecords(records);
    std::set<std::string> duts;
    for (const auto& record : read) duts.insert(record.at("dut"));
    EXPECT_EQ(read.size(), static_cast<std::size_t>(Runs * Rounds));
    EXPECT_EQ(duts.size(), static_cast<std::size_t>(Runs * Rounds)) << "records lost or doubled";
    EXPECT_EQ(splitLines(readFile(records)).size(), static_cast<std::size_t>(Runs * Rounds)) << "lines broken";
}

// On a full disk (a small tmpfs of its own) the record that can't be written whole leaves the
// file as it was, so the next run's record, with room again, is read as a line of its own. For
// the native program the tmpfs is mounted in a mount namespace of its own; Wine's server opens
// the files for the Windows program, outside any namespace of the test's, so there it is mounted
// where the server sees it, on the test's own folder, and taken off again however the script ends.
TEST_P(CliOnBoard, ARecordThatDoesNotFitLeavesTheFileAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "a tmpfs of its own needs root";
    const std::string disk = tempPath("out-disk");
    ::mkdir(disk.c_str(), 0700);
    // Pages of 4 KiB: the record file's, a copy's, a filler's, and one free: the record (12 KB)
    // fits in part only.
    const std::string script =
        std::string("set -e; disk=$1; shift; mount -t tmpfs -o size=16k tmpfs \"$disk\"\n") +
        (windows() ? "trap 'umount -l \"$disk\"' EXIT\n" : "") +
        "printf '{\"earlier\":1}\\n' >\"$disk/r.jsonl\"; cp \"$disk/r.jsonl\" \"$disk/before\"\n"
        "head -c 4096 /dev/zero >\"$disk/filler\"\n"
        "set +e; \"$@\" --dut \"$(head -c 12000 /dev/zero | tr '\\0' d)\" on 2>/dev/null; echo \"full $?\"\n"
        "cmp -s \"$disk/r.jsonl\" \"$disk/before\" && echo unchanged\n"
        "rm -f \"$disk/filler\"\n"
        "\"$@\" --dut B-8 on 2>/dev/null; echo \"room $?\"\n"
        "cat \"$disk/r.jsonl\"\n";
    std::vector<std::string> argv = {"sh", "-c", script, "sh", disk};
    if (windows()) {
        argv.insert(argv.end(), {paths::WineRun, WindowsCli});
    } else {
        argv.insert(argv.begin(), {"unshare", "--mount", "--propagation", "private"});
        argv.push_back(Cli);
    }
    argv.insert(argv.end(), {"-p", port(), "--result", hostPath(disk + "/r.jsonl")});
    const ProcessResult done = runProcess(argv, watched());
    ::rmdir(disk.c_str());
    const Lines lines = splitLines(done.output);
    ASSERT_GE(lines.size(), 5u) << done.output;
    EXPECT_EQ(lines[0], "full 5") << done.output;
    EXPECT_EQ(lines[1], "unchanged") << done.output;
    EXPECT_EQ(lines[2], "room 0") << done.output;
    EXPECT_EQ(lines[3], "{\"earlier\":1}");
    EXPECT_EQ(lines[4].rfind("{\"program\":\"klemmbit-cli\",", 0), 0u) << lines[4];
    EXPECT_NE(lines[4].find("\"dut\":\"B-8\""), std::string::npos) << lines[4];
    EXPECT_EQ(lines.size(), 5u) << done.output;
}

// The port keeps the settings it had before the run, whichever program ran (the program sets 300
// baud): the speed and the frame's format; under Wine what a DCB holds, since Wine itself leaves
// the tty raw (a DCB has no word for echo or line editing).
TEST_P(CliOnBoard, ThePortIsLeftWithItsSettings) {
    termios set{};
    {
        const int slave = ::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        ASSERT_EQ(tcgetattr(slave, &set), 0);
        cfsetispeed(&set, B9600);
        cfsetospeed(&set, B9600);
        const int result = tcsetattr(slave, TCSANOW, &set);
        ::close(slave);
        ASSERT_EQ(result, 0) << std::strerror(errno);
    }
    const CliRun done = run({"-p", port(), "set", "10000001"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), set.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS));
    if (!windows()) {
        EXPECT_EQ(after.c_cflag, set.c_cflag);
        EXPECT_EQ(after.c_lflag, set.c_lflag);
        EXPECT_EQ(after.c_iflag, set.c_iflag);
    }
}

// A line may have 4096 bytes, its line end not counted, whether LF or CRLF, from a file and from
// a stream.
TEST_P(CliOnBoard, ALineOf4096BytesPlaysWithEitherLineEnd) {
    const auto lineOf = [](std::size_t bytes) {
        const std::string start = "10000001 # ";
        return start + std::string(bytes - start.size(), 'x');
    };
    struct Case {
        std::size_t bytes;
        const char* end;
        bool plays;
    };
    const std::vector<Case> cases = {
        {4095, "\n", true}, {4096, "\n", true}, {4097, "\n", false},
        {4095, "\r\n", true}, {4096, "\r\n", true}, {4097, "\r\n", false},
    };
    for (const Case& c : cases) {
        for (const bool stream : {false, true}) {
            SCOPED_TRACE(std::to_string(c.bytes) + (c.end[0] == '\r' ? " CRLF" : " LF") + (stream ? ", a stream" : ", a file"));
            ::unlink(boardLog.c_str());
            const std::string text = lineOf(c.bytes) + c.end + "01000000" + c.end;
            const CliRun done = stream ? run({"-p", port(), "play", "-"}, text) : run({"-p", port(), "play", file("out-line", text)});
            if (c.plays) {
                EXPECT_EQ(done.exitCode, 0) << done.err;
                expectFramesOnTheBoard(readLineLog(boardLog).changes, {"10000001", "01000000"});
            } else {
                EXPECT_EQ(done.exitCode, 2) << done.err;
                EXPECT_NE(done.err.find("Zeile 1 in "), std::string::npos) << done.err;
                EXPECT_NE(done.err.find(" ist l\u00e4nger als 4096 Bytes"), std::string::npos) << done.err;
            }
        }
    }
}

// A close that fails (a network file system, a disk found full only then) is a failed write:
// the run that was done ends with 5 and names the file.
TEST_P(CliOnBoard, AFileWhoseCloseFailsEndsTheRunWith5) {
    if (windows()) GTEST_SKIP() << "the failing close is a preloaded Linux library";
    struct Case {
        std::string option;
        std::string what;
    };
    const std::vector<Case> cases = {{"--log", "Protokoll"}, {"--vcd", "Wellenform"}, {"--result", "Ergebnis"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string path = tempPath("out-closing");
        ::unlink(path.c_str());
        std::ofstream(path) << "";
        cleanUp.push_back(path);
        std::vector<std::string> failing = environment(std::string(KLEMMBIT_IO_FAIL_PRELOAD) + ":" + paths::ModemLinesPreload);
        failing.push_back("KLEMMBIT_FAIL_CLOSE=" + path);
        const CliRun done = collect(runProcess(command({"-p", port(), c.option, path, "set", "10000001"}), failing));
        EXPECT_EQ(done.exitCode, 5) << done.err;
        EXPECT_NE(done.err.find("klemmbit-cli: " + c.what + " '" + path + "' konnte nicht geschrieben werden (" +
                                std::strerror(EIO) + ")."),
                  std::string::npos)
            << done.err;
    }
}

// Run as root, a link that another user could have put there is not followed, nor one that leads
// into a file of another owner than the link's; the file behind it stays as it was. Links of the
// program's own user are followed as ever.
TEST(CliOutputLinks, AnotherUsersLinkIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
    const uid_t nobody = 65534;
    const std::string shared = tempPath("links-shared");
    const std::string closed = tempPath("links-closed");
    const std::string nobodysFolder = tempPath("links-nobodys");
    for (const std::string& folder : {shared, closed, nobodysFolder}) ::mkdir(folder.c_str(), 0755);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);  // writable by all, no sticky bit
    ASSERT_EQ(::chown(nobodysFolder.c_str(), nobody, nobody), 0);
    const std::string rootsFile = tempPath("links-roots-file");
    const std::string nobodysFile = tempPath("links-nobodys-file");
    const std::string kept = "{\"kept\":1}\n";
    struct Case {
        const char* what;
        std::string folder;
        uid_t linkOwner;
        std::string target;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"nobody's link in a folder all may write to", shared, nobody, nobodysFile, false},
        {"nobody's link into root's file", closed, nobody, rootsFile, false},
        {"nobody's link into root's file, in nobody's folder", nobodysFolder, nobody, rootsFile, false},
        {"nobody's link into nobody's file, in nobody's folder", nobodysFolder, nobody, nobodysFile, true},
        {"root's own link in a folder all may write to", shared, 0, rootsFile, true},
    };
    for (const std::string option : {"--result", "--log", "--vcd"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(option + ", " + c.what);
            for (const std::string& path : {rootsFile, nobodysFile}) std::ofstream(path) << kept;
            ASSERT_EQ(::chown(nobodysFile.c_str(), nobody, nobody), 0);
            const std::string link = c.folder + "/link";
            ::unlink(link.c_str());
            ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
            const ProcessResult done = runProcess({Cli, "-p", "/dev/klemmbit-no-such-port", option, link, "on"}, {});
            if (c.followed) {
                EXPECT_EQ(done.exitCode, 3) << done.output;
            } else {
                EXPECT_EQ(done.exitCode, 2) << done.output;
                EXPECT_NE(done.output.find("klemmbit-cli: "), std::string::npos);
                EXPECT_NE(done.output.find("' ist ein Link, den ein anderer Benutzer angelegt haben kann"), std::string::npos)
                    << done.output;
                EXPECT_EQ(readFile(c.target), kept) << "the file behind the link was changed";
            }
            ::unlink(link.c_str());
        }
    }
    for (const std::string& path : {rootsFile, nobodysFile}) ::unlink(path.c_str());
    for (const std::string& folder : {shared, closed, nobodysFolder}) ::rmdir(folder.c_str());
}

}  // namespace
