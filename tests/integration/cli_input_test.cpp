// What klemmbit-cli makes of play's input and of where its log goes: nothing it can't use opens
// the port, a stream plays as it arrives, and an existing file is never harmed by a run that
// did not happen.
#include "tests/integration/cli_board.h"

#include <sys/wait.h>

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
             "' hat nicht die Form MUSTER [MS]: '1000000x 10'. MUSTER sind acht Zeichen 0 oder 1, Bit1 zuerst; MS ist die "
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
    EXPECT_NE(err.find("klemmbit-cli: Zeile 4 in der Eingabe hat nicht die Form MUSTER [MS]: '0100000'."), std::string::npos) << err;
    EXPECT_NE(err.find("Gesendet wurden 2 Muster, zuletzt 01000000."), std::string::npos) << err;
    const ProgramLog programLog = readProgramLog(seen + done.output);
    expectBoardSaw({"10000000", "01000000"}, &programLog);
}

// A terminal that hung up during `play -` (a serial console, an SSH session whose shell is gone)
// reads as the end of the input, EIO as the system gives it there: the frames so far stand and the
// run ends as done.
TEST(CliTerminalInput, ATerminalThatHungUpIsTheEndOfTheInput) {
    PseudoTerminal board = openPseudoTerminal();
    PseudoTerminal keyboard = openPseudoTerminal();
    ASSERT_GE(board.master, 0);
    ASSERT_GE(keyboard.master, 0);
    const std::string boardLog = tempPath("hung-up-board");
    const std::string hangUp = tempPath("hung-up-now");
    for (const std::string& path : {boardLog, hangUp}) ::unlink(path.c_str());
    Child child = startProcess({"sh", "-c", "tty=$1; shift; exec \"$@\" <\"$tty\"", "sh", keyboard.slavePath, Cli, "-p",
                                board.slavePath, "--log", "-", "play", "-"},
                               {"LD_PRELOAD=" + std::string(KLEMMBIT_IO_FAIL_PRELOAD) + ":" + paths::ModemLinesPreload,
                                "KLEMMBIT_LINE_LOG=" + boardLog, "KLEMMBIT_HUNG_UP_INPUT=" + hangUp});
    const std::string line = "10000001\n";
    ASSERT_EQ(::write(keyboard.master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string seen;
    ASSERT_TRUE(awaitOutput(child, "Rahmen 10000001", seen)) << seen;
    std::ofstream(hangUp) << "";
    ASSERT_EQ(::write(keyboard.master, "\n", 1), 1);  // wakes the wait; the read finds EIO
    const ProcessResult done = finish(child);
    EXPECT_EQ(done.exitCode, 0) << seen << done.output;
    expectFramesOnTheBoard(readLineLog(boardLog).changes, {"10000001"});
    for (const std::string& path : {boardLog, hangUp}) ::unlink(path.c_str());
    closeMaster(keyboard);
    closeMaster(board);
}

// A request to end while the program waits for the stream's next line: it ends at once, with the
// port put back and the frames so far named (Ctrl+C under Wine).
TEST_P(CliOnBoard, AnInterruptWhileTheStreamIsQuietEndsTheRunWith130) {
    Child child = startProcess(command({"-p", port(), "--log", "-", "play", "-"}), watched());
    const std::string first = "01000000\n";
    ASSERT_EQ(::write(child.input, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::string seen;
    ASSERT_TRUE(awaitOutput(child, "Rahmen 01000000", seen)) << seen << readFile(errFile);
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    // The input stays open: only the request can end the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child.pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ended, child.pid) << "still waiting for input after the interrupt";
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    const std::string err = readFile(errFile);
    EXPECT_NE(err.find("Abgebrochen; die Schnittstelle ist wieder frei. Gesendet wurde 1 Muster (01000000)."),
              std::string::npos)
        << err;
    expectFramesOnTheBoard(readLineLog(boardLog).changes, {"01000000"});
    if (!windows()) {
        ASSERT_EQ(readLineLog(boardLog).settings.size(), 2u) << "the port was not closed in order";
    }
}

// What was typed is shown, never acted on by the terminal it is shown on.
TEST(CliLanguage, ControlCharactersInWhatIsEchoedAreWrittenOut) {
    const ProcessResult refused = runProcess({Cli, "-p", "COM1", "bl\x1b[2Jink"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.output.find("klemmbit-cli: Unbekannter Befehl 'bl\\x1b[2Jink'."), std::string::npos) << refused.output;
    const ProcessResult missing = runProcess({Cli, "-p", "ttyUSB\x07\x1b]0;x\x07", "on"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.output.find("klemmbit-cli: Keine Verbindung mit 'ttyUSB\\x07\\x1b]0;x\\x07'."), std::string::npos)
        << missing.output;
    EXPECT_EQ(missing.output.find('\x1b'), std::string::npos) << missing.output;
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
    // Longer than what the next run writes, so a log that is written over but not emptied shows.
    const std::string yesterday = "yesterday's run\n" + std::string(100000, '#') + "\n";
    const std::string oldLog = tempPath("old-log");
    std::ofstream(oldLog) << yesterday;
    cleanUp.push_back(oldLog);
    const std::string newLog = tempPath("new-log");
    ::unlink(newLog.c_str());
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    for (const std::string& log : {oldLog, newLog}) {
        const CliRun failed = run({"-p", missing, "--log", hostPath(log), "on"});
        EXPECT_EQ(failed.exitCode, 3) << failed.err;
    }
    EXPECT_EQ(readFile(oldLog), yesterday);
    EXPECT_NE(::access(newLog.c_str(), F_OK), 0) << "a log of a run that never connected";

    // One that connects replaces the old content with its own.
    const CliRun done = run({"-p", port(), "--log", hostPath(oldLog), "on"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    const ProgramLog programLog = readProgramLog(readFile(oldLog));
    expectBoardSaw({"11111111"}, &programLog);
}

// The user's language for the system's words, as the window has them (glibc honours LANGUAGE in
// any locale but C); the German sentences around them are the program's own.
TEST(CliLanguage, TheSystemsWordsComeInTheUsersLanguage) {
    const std::string missing = tempPath("no-such-list");
    struct Case {
        std::vector<std::string> arguments;
        std::string german;
    };
    const std::vector<Case> cases = {
        {{"-p", "ttyUSB0", "play", missing}, "Die Datei '" + missing + "' l\u00e4sst sich nicht lesen (Datei oder Verzeichnis nicht gefunden)."},
        {{"-p", "ttyUSB0", "--log", missing + "/log", "on"},
         "Die Protokolldatei '" + missing + "/log' l\u00e4sst sich nicht anlegen (Datei oder Verzeichnis nicht gefunden)."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {"env", "LC_ALL=", "LANG=C.UTF-8", "LANGUAGE=de", Cli};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult done = runProcess(command);
        EXPECT_EQ(done.exitCode, 2) << done.output;
        EXPECT_NE(done.output.find("klemmbit-cli: " + c.german), std::string::npos) << done.output;
    }
}

}  // namespace
