// What klemmbit-cli leaves for others to read, read back by others: the waveform by sigrok-cli
// (its VCD input and its SPI decoder, clock = RTS, data = DTR), the run's record by Python's json
// module. The real programs, natively and the Windows one under Wine, on the test board.
#include "tests/integration/cli_board.h"

#include <cstring>

namespace {

using namespace cliboard;

bool haveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// The bytes sigrok's SPI decoder reads off the dump, most significant bit first: Bit1 first, so a
// pattern reads as the binary number it looks like ("10000001" is 81).
Lines decodedBytes(const std::string& vcd) {
    const ProcessResult decoded = runProcess({"sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "spi:clk=clock:mosi=data:wordsize=8",
                                              "-A", "spi=mosi-data"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    Lines bytes;
    for (const std::string& line : splitLines(decoded.output))
        if (line.rfind("spi-1: ", 0) == 0) bytes.push_back(line.substr(7));
    return bytes;
}

std::string hexOf(const std::string& pattern) {
    const unsigned long value = std::stoul(pattern, nullptr, 2);
    const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 15]};
}

// The dump's times, in order, and whether each is a whole number.
struct DumpTimes {
    std::vector<unsigned long long> times;
    bool wellFormed = true;
};

DumpTimes timesOf(const std::string& text) {
    DumpTimes dump;
    for (const std::string& line : splitLines(text)) {
        if (line.empty() || line[0] != '#') continue;
        const std::string digits = line.substr(1);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) dump.wellFormed = false;
        else dump.times.push_back(std::stoull(digits));
    }
    return dump;
}

// The board's frames come back out of the dump through a decoder that knows nothing of this
// program; the times only go forward.
TEST_P(CliOnBoard, SigrokReadsTheFramesBackOutOfTheWaveform) {
    if (!haveSigrok()) {
        if (std::getenv("CI")) GTEST_FAIL() << "sigrok-cli is missing: scripts/deps.sh test installs it";
        GTEST_SKIP() << "sigrok-cli is missing";
    }
    const std::string list = file("wave-list", "10000001\n11100000 5\n01010101\n00000000\n");
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        Lines frames;
    };
    const std::vector<Case> cases = {
        {"walk", {"walk", "-w", "0"},
         {"10000000", "01000000", "00100000", "00010000", "00001000", "00000100", "00000010", "00000001", "00000000"}},
        {"play", {"play", list}, {"10000001", "11100000", "01010101", "00000000"}},
        {"on", {"on"}, {"11111111"}},
    };
    const std::string vcd = tempPath("wave.vcd");
    cleanUp.push_back(vcd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(boardLog.c_str());
        std::vector<std::string> arguments = {"-p", port(), "--vcd", hostPath(vcd)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun done = run(arguments);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.out, "");
        expectBoardSaw(c.frames, nullptr);

        Lines expected;
        for (const std::string& frame : c.frames) expected.push_back(hexOf(frame));
        EXPECT_EQ(decodedBytes(vcd), expected);
        const std::string text = readFile(vcd);
        const DumpTimes dump = timesOf(text);
        EXPECT_TRUE(dump.wellFormed) << text;
        ASSERT_FALSE(dump.times.empty());
        EXPECT_EQ(dump.times.front(), 0u);
        for (std::size_t i = 1; i < dump.times.size(); ++i)
            EXPECT_LT(dump.times[i - 1], dump.times[i]) << "time " << i << " of\n" << text;
        EXPECT_NE(text.find("$comment Schnittstelle " + port() + ", geoeffnet als " +
                            (windows() ? "\\\\.\\COM7" : pty.slavePath) + " $end\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("$comment Adapter: kein USB-Geraet, Treiber unbekannt $end\n"), std::string::npos) << text;
        EXPECT_NE(text.find("$version klemmbit-cli " KLEMMBIT_VERSION " $end\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("answer"), std::string::npos) << "the answer line is not read";
    }
}

// One record a run, appended, for each way a run ends that a test station meets: done, a port
// that can't be had, a play file that doesn't parse (before the port), an interrupt. (The lost port is in cli_test.cpp, where the program is held
// in the middle of a frame.)
TEST_P(CliOnBoard, EachRunAppendsOneRecordThatSaysHowItWent) {
    const std::string records = tempPath("records.jsonl");
    cleanUp.push_back(records);
    std::ofstream(records) << "{\"an earlier\": \"line\"}\n";
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    const std::string device = windows() ? "\\\\.\\COM7" : pty.slavePath;

    const CliRun done = run({"-p", port(), "--result", hostPath(records), "--dut", "B-0042 \"links\"", "--station",
                             "Platz 3", "set", "10000001"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    const CliRun failed = run({"--result", hostPath(records), "-p", missing, "on"});
    EXPECT_EQ(failed.exitCode, 3) << failed.err;
    const std::string badList = file("record-bad-list", "10000000\nzehn\n");
    const CliRun refused = run({"-p", port(), "--result", hostPath(records), "play", badList});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    Child walking = startProcess(command({"-p", port(), "--result", hostPath(records), "--log", "-", "walk", "-w", "600000"}),
                                 watched());
    std::string seen;
    ASSERT_TRUE(awaitOutput(walking, "Rahmen 10000000", seen)) << seen;
    ASSERT_EQ(::kill(walking.pid, SIGINT), 0);
    const CliRun interrupted = collect(finish(walking));
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;

    EXPECT_EQ(readFile(records).rfind("{\"an earlier\": \"line\"}\n", 0), 0u) << "the file was written over";
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), 4u);
    // The operator's sentence is what stderr said, without the program's name.
    const auto said = [](const CliRun& ran) {
        std::string text;
        for (const std::string& line : splitLines(ran.err)) {
            if (!text.empty()) text += LineBreak;
            text += line.rfind("klemmbit-cli: ", 0) == 0 ? line.substr(14) : line;
        }
        return text;
    };
    expectFields(read[0], {{"program", "klemmbit-cli"}, {"version", KLEMMBIT_VERSION}, {"port", port()},
                           {"device", device}, {"usb", "null"}, {"verb", "set"},
                           {"arguments", "[\"-p\", \"" + port() + "\", \"--result\", \"" + hostPath(records) +
                                             "\", \"--dut\", \"B-0042 \\\"links\\\"\", \"--station\", \"Platz 3\", \"set\", \"10000001\"]"},
                           {"frames_sent", "1"}, {"outcome", "done"}, {"exit_code", "0"}, {"message", "null"},
                           {"dut", "B-0042 \"links\""}, {"station", "Platz 3"}});
    expectFields(read[1], {{"port", missing}, {"device", windows() ? "\\\\.\\COM8" : missing}, {"verb", "on"},
                           {"frames_sent", "0"}, {"outcome", "connect-failed"}, {"exit_code", "3"},
                           {"message", said(failed)}, {"dut", "null"}, {"station", "null"}});
    EXPECT_NE(said(failed).find("Keine Verbindung mit '" + missing + "'."), std::string::npos) << said(failed);
    // The usage that follows a refusal is no part of the sentence.
    const std::string refusal = said(refused).substr(0, said(refused).find(std::string(LineBreak) + "Aufruf:"));
    expectFields(read[2], {{"verb", "play"}, {"device", "null"}, {"usb", "null"}, {"frames_sent", "0"},
                           {"outcome", "bad-input"}, {"exit_code", "2"}, {"message", refusal}});
    EXPECT_NE(refusal.find("Zeile 2 in '" + badList + "'"), std::string::npos) << refusal;
    expectFields(read[3], {{"verb", "walk"}, {"frames_sent", "1"}, {"outcome", "interrupted"}, {"exit_code", "130"},
                           {"message", said(interrupted)}});
    EXPECT_EQ(said(interrupted), "Abgebrochen; die Schnittstelle ist wieder frei. Gesendet wurde 1 Muster (10000000).");
}

// The waveform and the record are checked as the log is, before the port is opened: never the
// port, a device, a folder, the play file or another of the run's files. A run that never
// connects leaves an existing waveform as it was and makes none; its record is written.
TEST_P(CliOnBoard, TheWaveformAndTheRecordAreFilesOfTheirOwn) {
    const std::string list = file("own-list", "10000000\n");
    const std::string folder = tempPath("own-folder");
    ::mkdir(folder.c_str(), 0700);
    const std::string other = tempPath("own-other");
    cleanUp.push_back(other);
    struct Case {
        std::string option;
        std::string target;
        std::vector<std::string> more;
        std::string named;    // how the refusal names the file
        std::string message;
    };
    const std::string dump = "Die Wellenform-Datei '";
    const std::string record = "Die Ergebnisdatei '";
    const std::vector<Case> cases = {
        {"--vcd", port(), {"on"}, dump + port(), "ist keine gew\u00f6hnliche Datei"},
        {"--result", windows() ? "NUL" : "/dev/null", {"on"}, record + (windows() ? "NUL" : "/dev/null"),
         "ist keine gew\u00f6hnliche Datei"},
        {"--vcd", hostPath(folder), {"on"}, dump + hostPath(folder), "ist ein Ordner."},
        {"--result", list, {"play", list}, record + list, "ist die Datei mit den Mustern"},
        {"--vcd", hostPath(other), {"--log", hostPath(other), "on"}, dump + hostPath(other), "ist die Protokolldatei"},
        {"--log", hostPath(other), {"--result", hostPath(other), "on"}, "Die Protokolldatei '" + hostPath(other),
         "ist die Ergebnisdatei"},
        {"--vcd", "-", {"--result", "-", "on"}, "", "Nur eine von --log, --vcd und --result kann - (die Ausgabe) sein."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.target);
        ::unlink(boardLog.c_str());
        ::unlink(other.c_str());
        std::vector<std::string> arguments = {"-p", port(), c.option, c.target};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const CliRun refused = run(arguments);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        const std::string sentence = c.named.empty() ? c.message : c.named + "' " + c.message;
        EXPECT_NE(refused.err.find("klemmbit-cli: " + sentence), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
        EXPECT_EQ(readFile(tempPath("own-list")), "10000000\n") << "the play file was changed";
    }
    ::rmdir(folder.c_str());

    const std::string yesterday = "$comment yesterday's run $end\n" + std::string(10000, '#') + "\n";
    const std::string oldDump = tempPath("old.vcd");
    const std::string newDump = tempPath("new.vcd");
    const std::string records = tempPath("own-records");
    cleanUp.insert(cleanUp.end(), {oldDump, newDump, records});
    std::ofstream(oldDump) << yesterday;
    ::unlink(newDump.c_str());
    ::unlink(records.c_str());
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    for (const std::string& vcd : {oldDump, newDump}) {
        const CliRun failed = run({"-p", missing, "--vcd", hostPath(vcd), "--result", hostPath(records), "on"});
        EXPECT_EQ(failed.exitCode, 3) << failed.err;
    }
    EXPECT_EQ(readFile(oldDump), yesterday);
    EXPECT_NE(::access(newDump.c_str(), F_OK), 0) << "a waveform of a run that never connected";
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), 2u);
    for (const auto& one : read) expectFields(one, {{"outcome", "connect-failed"}, {"exit_code", "3"}});
}

// Names in any script: Greek, Czech and Japanese reach the file system, the record, the report and
// the operator's sentences as typed (on Windows too, where only a UTF-16 command line carries
// them: the ANSI code page has none of them).
TEST_P(CliOnBoard, NamesInAnyScriptReachTheFilesAndTheRecordUnchanged) {
    const std::string folder = tempPath("\u0391\u03b8\u03ae\u03bd\u03b1-\u010ce\u0161tina-\u65e5\u672c\u8a9e");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string records = folder + "/v\u00fdsledky-\u03a9.jsonl";
    const std::string log = folder + "/\u03b7\u03bc\u03b5\u03c1\u03bf\u03bb\u03cc\u03b3\u03b9\u03bf.log";
    const std::string wave = folder + "/\u6ce2\u5f62.vcd";
    const std::string report = folder + "/\u0159\u00ed\u0161e-\u0394.xml";
    const std::string list = folder + "/\u30d1\u30bf\u30fc\u30f3.txt";
    std::ofstream(list) << "10000001\n";
    const std::string dut = "\u010cech-\u03a9-\u65e5\u672c";
    const std::string station = "St\u016fl \u0394 \u7b2c3";
    const std::vector<std::string> arguments = {"-p", port(), "--result", hostPath(records), "--log", hostPath(log),
                                                "--vcd", hostPath(wave), "--junit", hostPath(report), "--dut", dut,
                                                "--station", station, "play", hostPath(list)};
    const CliRun done = run(arguments);
    EXPECT_EQ(done.exitCode, 0) << done.err;
    for (const std::string& path : {records, log, wave, report}) EXPECT_TRUE(fs::exists(path)) << path;
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), 1u);
    std::string typed;
    for (const std::string& argument : arguments) typed += (typed.empty() ? "[\"" : "\", \"") + argument;
    expectFields(read[0], {{"dut", dut}, {"station", station}, {"arguments", typed + "\"]"}, {"frames_sent", "1"}});
    EXPECT_NE(readFile(report).find("<testcase name=\"" + dut + "\" classname=\"" + station + ".play\""), std::string::npos)
        << readFile(report);

    // What the operator reads names them as typed, and so does the record of that run.
    const std::string missingList = hostPath(folder + "/\u0446\u0435\u043b\u044c-\u03a9-\u6b20.txt");
    const std::string missingPort = windows() ? "COM-\u03a9" : "/dev/klemmbit-\u03a9-\u65e5";
    const CliRun noList = run({"-p", port(), "--result", hostPath(records), "play", missingList});
    EXPECT_EQ(noList.exitCode, 2) << noList.err;
    EXPECT_NE(noList.err.find("'" + missingList + "'"), std::string::npos) << noList.err;
    const CliRun noPort = run({"-p", missingPort, "--result", hostPath(records), "on"});
    EXPECT_EQ(noPort.exitCode, 3) << noPort.err;
    EXPECT_NE(noPort.err.find("klemmbit-cli: " + std::string(MessageText::ConsoleConnectLead) + "'" + missingPort + "'"),
              std::string::npos)
        << noPort.err;
    const auto again = readRecords(records);
    ASSERT_EQ(again.size(), 3u);
    expectFields(again[2], {{"port", missingPort}, {"outcome", "connect-failed"}});
    EXPECT_NE(again[1].at("message").find(missingList), std::string::npos) << again[1].at("message");
    fs::remove_all(folder);
}

// A waveform or a record that can't be written ends the run as a log does, with exit code 5 and
// a sentence that names it; the record goes out last, so it fails with a done run.
TEST(CliRecordWrites, AWaveformOrARecordThatCantBeWrittenEndsWith5) {
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    const std::string errFile = tempPath("full-stderr");
    struct Case {
        std::string option;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"--vcd", "Wellenform auf der Ausgabe konnte nicht geschrieben werden ("},
        {"--result", "Ergebnis auf der Ausgabe konnte nicht geschrieben werden ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const ProcessResult done =
            runProcess({"sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\" >/dev/full", "sh", errFile, Cli, "-p", pty.slavePath,
                        c.option, "-", "walk", "-w", "0"},
                       {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=/dev/null"});
        const std::string err = readFile(errFile);
        EXPECT_EQ(done.exitCode, 5) << err;
        EXPECT_EQ(err.rfind("klemmbit-cli: " + c.sentence + std::strerror(ENOSPC) + ").", 0), 0u) << err;
    }
    ::unlink(errFile.c_str());
    closeMaster(pty);
}

}  // namespace
