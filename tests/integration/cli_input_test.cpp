// What klemmbit-cli makes of play's input and of where its log goes: nothing it can't use opens
// the port, a stream plays as it arrives, and an existing file is never harmed by a run that
// did not happen.
#include "tests/integration/cli_board.h"

namespace {

using namespace cliboard;

TEST_P(CliOnBoard, InputWithoutAPatternOrThatCantBeReadNeverOpensThePort) {
    const std::string folder = tempPath("folder");
    ::mkdir(folder.c_str(), 0700);
    const std::string tooManyLines = file("many-lines", std::string(2'000'001, '\n'));
    const std::string tooLongLine = file("long-line", "10000000 # " + std::string(5000, 'x') + "\n");
    const std::string bytes = hostPath(tempPath("big"));
    {
        std::ofstream big(tempPath("big"));
        const std::string comment = "# " + std::string(4000, '-') + "\n";
        for (std::size_t written = 0; written <= 64u * 1024 * 1024; written += comment.size()) big << comment;
    }
    cleanUp.push_back(tempPath("big"));
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string shell;  // where the program's standard input comes from
        std::string message;
    };
    const std::string p = port();
    const std::vector<Case> cases = {
        {"an empty file", {"-p", p, "play", file("empty", "")}, "", "'" + file("empty", "") + "' enth\u00e4lt kein Muster."},
        {"comments only", {"-p", p, "play", file("comments", "# nichts\n\n   # auch nichts\n")}, "",
         "'" + file("comments", "# nichts\n\n   # auch nichts\n") + "' enth\u00e4lt kein Muster."},
        {"an empty input", {"-p", p, "play", "-"}, "</dev/null", "Die Eingabe enth\u00e4lt kein Muster."},
        {"a closed input", {"-p", p, "play", "-"}, "<&-", "Die Eingabe l\u00e4sst sich nicht lesen ("},
        {"a folder", {"-p", p, "play", hostPath(folder)}, "", "Die Datei '" + hostPath(folder) + "' l\u00e4sst sich nicht lesen"},
        {"too many lines", {"-p", p, "play", tooManyLines}, "", "ist zu gro\u00df: eine Datei mit Mustern hat h\u00f6chstens 64 MiB und 2000000 Zeilen."},
        {"too many bytes", {"-p", p, "play", bytes}, "", "ist zu gro\u00df"},
        {"a line too long", {"-p", p, "play", tooLongLine}, "", "Zeile 1 in '" + tooLongLine + "' ist l\u00e4nger als 4096 Bytes"},
        {"a bad line, quoted", {"-p", p, "play", file("bad", "10000000\n1000000x 10\r\n")}, "",
         "Zeile 2 in '" + file("bad", "10000000\n1000000x 10\r\n") +
             "' ist nicht \"MUSTER [MS]\": '1000000x 10'. MUSTER sind acht Zeichen 0 oder 1, Bit1 zuerst; MS ist die "
             "Wartezeit danach, 0 bis 86400000 Millisekunden."},
        {"UTF-16 without a mark", {"-p", p, "play", file("utf16-bare", std::string("1\0" "0\0" "\n\0", 6))}, "",
         "wohl UTF-16 ohne Kennung. Die Datei als UTF-8 speichern."},
    };
    std::vector<Case> withDevices = cases;
    if (!windows()) {
        // A device that never ends its line, and one that ends at once.
        withDevices.push_back({"/dev/zero", {"-p", p, "play", "/dev/zero"}, "", "Zeile 1 in '/dev/zero' ist l\u00e4nger als 4096 Bytes"});
        withDevices.push_back({"/dev/null", {"-p", p, "play", "/dev/null"}, "", "'/dev/null' enth\u00e4lt kein Muster."});
    }
    for (const Case& c : withDevices) {
        SCOPED_TRACE(c.name);
        ::unlink(boardLog.c_str());
        std::vector<std::string> all = command(c.arguments);
        all[2] = "err=$1; shift; exec \"$@\" 2>\"$err\" " + c.shell;
        const CliRun done = collect(runProcess(all, watched()));
        EXPECT_EQ(done.exitCode, 2) << done.err;
        EXPECT_EQ(done.err.rfind("klemmbit-cli: ", 0), 0u) << done.err;
        EXPECT_NE(done.err.find(c.message), std::string::npos) << done.err;
        EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
    }
    ::rmdir(folder.c_str());
}

// Notepad's byte-order mark and PowerShell 5's UTF-16 play like plain UTF-8.
TEST_P(CliOnBoard, FilesFromWindowsEditorsPlay) {
    const auto utf16 = [](const std::string& ascii) {
        std::string bytes = "\xff\xfe";
        for (char c : ascii) bytes += std::string{c, '\0'};
        return bytes;
    };
    const std::string text = "# Kamera\r\n10000001 0\r\n01100000\r\n";
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"utf8-bom", "\xef\xbb\xbf" + text}, {"utf16", utf16(text)}}) {
        SCOPED_TRACE(name);
        ::unlink(boardLog.c_str());
        const CliRun done = run({"-p", port(), "--log", "-", "play", file(name, content)});
        EXPECT_EQ(done.exitCode, 0) << done.err;
        const ProgramLog programLog = readProgramLog(done.out);
        expectBoardSaw({"10000001", "01100000"}, &programLog);
    }
}

// From a pipe each line goes out as it arrives: the first frame is on the board while the input
// is still open. A line that doesn't parse ends the run after the frames before it (exit 2), with
// the port put back.
TEST_P(CliOnBoard, AStreamPlaysEachLineAsItArrives) {
    Child child = startProcess(command({"-p", port(), "--log", "-", "play", "-"}), watched());
    const auto fed = [&](const std::string& text) {
        ASSERT_EQ(::write(child.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    std::string seen;
    fed("# live\n10000000\n");
    ASSERT_TRUE(awaitOutput(child, "Rahmen 10000000", seen)) << seen << readFile(errFile);
    expectFramesOnTheBoard(readLineLog(boardLog).changes, {"10000000"});
    fed("01000000 0\n");
    ASSERT_TRUE(awaitOutput(child, "Rahmen 01000000", seen)) << seen;
    fed("0100000\n00000001\n");
    const ProcessResult done = finish(child);
    const std::string err = readFile(errFile);
    EXPECT_EQ(done.exitCode, 2) << err;
    EXPECT_NE(err.find("klemmbit-cli: Zeile 4 in der Eingabe ist nicht \"MUSTER [MS]\": '0100000'."), std::string::npos) << err;
    EXPECT_NE(err.find("Gesendet wurden 2 Muster, zuletzt 01000000."), std::string::npos) << err;
    const ProgramLog programLog = readProgramLog(seen + done.output);
    expectBoardSaw({"10000000", "01000000"}, &programLog);
}

// --log is checked with everything else: never a device, a folder, the port or the play file, and
// a run that never connects leaves an existing file as it was (and makes none).
TEST_P(CliOnBoard, TheLogIsAFileOfItsOwnAndUntouchedByARunThatNeverConnected) {
    const std::string list = file("list", "10000000\n");
    const std::string listContent = readFile(tempPath("list"));
    const std::string folder = tempPath("log-folder");
    ::mkdir(folder.c_str(), 0700);
    const std::string linked = tempPath("list-link");
    ::unlink(linked.c_str());
    ASSERT_EQ(::link(tempPath("list").c_str(), linked.c_str()), 0);
    cleanUp.push_back(linked);
    struct Case {
        std::string name;
        std::string log;
        std::string shell;
        std::vector<std::string> command;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"the port", windows() ? "COM7" : pty.slavePath, "", {"on"}, "ist keine gew\u00f6hnliche Datei"},
        {"a device", windows() ? "NUL" : "/dev/null", "", {"on"}, "ist keine gew\u00f6hnliche Datei"},
        {"a folder", hostPath(folder), "", {"on"}, "ist ein Ordner."},
        {"the play file", list, "", {"play", list}, "ist die Datei mit den Mustern"},
        {"the play file by another name", hostPath(linked), "", {"play", list}, "ist die Datei mit den Mustern"},
        {"the file read as the input", list, "<" + tempPath("list"), {"play", "-"}, "ist die Datei mit den Mustern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(boardLog.c_str());
        std::vector<std::string> arguments = {"-p", port(), "--log", c.log};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        std::vector<std::string> all = command(arguments);
        all[2] = "err=$1; shift; exec \"$@\" 2>\"$err\" " + c.shell;
        const CliRun done = collect(runProcess(all, watched()));
        EXPECT_EQ(done.exitCode, 2) << done.err;
        EXPECT_NE(done.err.find("klemmbit-cli: Die Protokolldatei '" + c.log + "' " + c.message), std::string::npos)
            << done.err;
        EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
        EXPECT_EQ(readFile(tempPath("list")), listContent) << "the play file was changed";
    }
    ::rmdir(folder.c_str());

    // A connect that fails: the old log keeps its content, a new one is not left behind.
    const std::string oldLog = tempPath("old-log");
    std::ofstream(oldLog) << "yesterday's run\n";
    cleanUp.push_back(oldLog);
    const std::string newLog = tempPath("new-log");
    ::unlink(newLog.c_str());
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    for (const std::string& log : {oldLog, newLog}) {
        const CliRun failed = run({"-p", missing, "--log", hostPath(log), "on"});
        EXPECT_EQ(failed.exitCode, 3) << failed.err;
    }
    EXPECT_EQ(readFile(oldLog), "yesterday's run\n");
    EXPECT_NE(::access(newLog.c_str(), F_OK), 0) << "a log of a run that never connected";

    // One that connects replaces the old content with its own.
    const CliRun done = run({"-p", port(), "--log", hostPath(oldLog), "on"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    const ProgramLog programLog = readProgramLog(readFile(oldLog));
    expectBoardSaw({"11111111"}, &programLog);
}

}  // namespace
