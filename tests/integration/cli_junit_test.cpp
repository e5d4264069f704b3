// klemmbit-cli's JUnit report as CI dashboards take it: checked against the format's schema
// (xmllint, the copy beside this file) and read back the way GitLab reads it (the test case's
// name, class, status, the failure's type and message, the attachment; nothing of the suite).
// The real programs, natively and the Windows one under Wine, on the test board.
#include "tests/integration/cli_board.h"

#include <dirent.h>

#include <set>

namespace {

using namespace cliboard;

bool haveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// The schema check; its complaint when the report is not valid.
std::string schemaComplaint(const std::string& report) {
    const ProcessResult checked = runProcess({"xmllint", "--noout", "--schema", KLEMMBIT_JUNIT_SCHEMA, report});
    return checked.exitCode == 0 ? std::string() : checked.output + " in\n" + readFile(report);
}

// Each test case as GitLab's JUnit parser takes it: name, classname, status (success, failed,
// error, skipped), the failure's or error's type and message, the text GitLab shows and the
// attachment it links (read from system-out only for a failed or broken case, as GitLab does).
// The suite's properties, which GitLab ignores and Jenkins shows, as "property.NAME".
std::vector<Fields> readAsGitLab(const std::string& report) {
    const std::string script =
        "import re, sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "suites = [root] if root.tag == 'testsuite' else root.findall('testsuite')\n"
        "for suite in suites:\n"
        "    for case in suite.findall('testcase'):\n"
        "        seen = {'name': case.get('name'), 'classname': case.get('classname'), 'status': 'success'}\n"
        "        for tag, status in (('failure', 'failed'), ('error', 'error'), ('skipped', 'skipped')):\n"
        "            found = case.find(tag)\n"
        "            if found is None: continue\n"
        "            seen.update(status=status, type=found.get('type'), message=found.get('message'),\n"
        "                        output=found.text or '')\n"
        "            out = case.find('system-out')\n"
        "            match = re.search(r'\\[\\[ATTACHMENT\\|(.+?)\\]\\]', out.text or '') if out is not None else None\n"
        "            if match and status != 'skipped': seen['attachment'] = match.group(1)\n"
        "            break\n"
        "        for prop in suite.iter('property'): seen['property.' + prop.get('name')] = prop.get('value')\n"
        "        for name, value in seen.items():\n"
        "            print(name + '\\t' + ('' if value is None else value).replace('\\n', LineBreak))\n"
        "        print('--')\n";
    return readByPython(script, report);
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CliJunit : public CliOnBoard {
protected:
    void SetUp() override {
        CliOnBoard::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!haveXmllint()) {
            if (std::getenv("CI")) GTEST_FAIL() << "xmllint is missing: scripts/deps.sh test installs it";
            GTEST_SKIP() << "xmllint is missing";
        }
        folder = tempPath(std::string(GetParam().name) + "-junit");
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        fs::remove_all(folder);
        CliOnBoard::TearDown();
    }
    CliRun runOn(const std::string& board, const std::vector<std::string>& arguments) {
        ::unlink(boardLog.c_str());
        std::vector<std::string> environment = watched();
        environment.push_back("KLEMMBIT_BOARD=" + board);
        Child child = startProcess(command(arguments), environment);
        return collect(finish(child));
    }
    std::string folder;
};

// The operator's sentences as stderr had them, without the program's name and the usage.
std::string said(const CliRun& ran) {
    std::string text;
    for (const std::string& line : splitLines(ran.err)) {
        if (line.rfind("Aufruf:", 0) == 0) break;
        if (!text.empty()) text += LineBreak;
        text += line.rfind("klemmbit-cli: ", 0) == 0 ? line.substr(14) : line;
    }
    return text;
}

// A station keeps one report per board in one folder: each run's file is valid against the
// schema, and its one case says what the dashboard must show: passed, the board rejected
// (failure, for each fault of the board the test board can have), or the test itself broken
// (error: a port that can't be had, an interrupt).
TEST_P(CliJunit, EachRunLeavesOneValidReportThatADashboardReadsAsItWent) {
    const std::string missing = windows() ? "COM8" : "/dev/klemmbit-no-such-port";
    const std::string wave = hostPath(folder + "/wave.vcd");
    struct Case {
        std::string board;
        std::string verb;
        std::vector<std::string> arguments;
        int code;
        std::string status;  // as GitLab says it
        std::string type;
        std::string sentence;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"chain=2", "check", {"-p", port(), "--vcd", wave, "check"}, 0, "success", "", ""},
        {"no-answer", "check", {"-p", port(), "--vcd", wave, "check"}, 6, "failed", "no-answer", "Keine Antwort auf CTS"},
        {"chain=2,stuck-answer", "check", {"-p", port(), "check"}, 7, "failed", "answer-stuck", "steht die ganze Pr\u00fcfung"},
        {"lost-clock=5", "check", {"-p", port(), "check"}, 9, "failed", "answer-matches-nothing", "Auf CTS kommt nicht zur\u00fcck"},
        {"chain=1,flip-bit=3", "walk", {"-p", port(), "--verify", "walk", "-w", "0"}, 10, "failed", "echo-wrong",
         "kam anders zur\u00fcck"},
        {"chain=2,stuck-stage=5", "check", {"-p", port(), "check"}, 11, "failed", "stage-stuck", "eine Stufe der Kette h\u00e4ngt"},
        {"chain=3", "check", {"-p", port(), "--chain", "2", "check"}, 12, "failed", "other-chain", "findet 3 Register"},
        {"", "on", {"-p", missing, "on"}, 3, "error", "connect-failed", missing},
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.board + " " + c.verb);
        const std::string report = folder + "/board-" + std::to_string(i) + ".xml";
        std::vector<std::string> arguments = {"--junit", hostPath(report), "--station", "Platz 3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun ran = runOn(c.board, arguments);
        EXPECT_EQ(ran.exitCode, c.code) << ran.err;
        EXPECT_EQ(schemaComplaint(report), "");
        std::vector<Fields> read = readAsGitLab(report);
        ASSERT_EQ(read.size(), 1u) << readFile(report);
        expectFields(read[0], {{"classname", "Platz 3." + c.verb}, {"status", c.status}});
        names.insert(read[0]["name"]);
        // Without --dut: the port and the start time.
        const std::string typed = c.arguments[1];
        EXPECT_EQ(read[0]["name"].rfind(typed + " 20", 0), 0u) << read[0]["name"];
        if (c.code == 0) {
            EXPECT_EQ(read[0].count("type"), 0u);
            expectFields(read[0], {{"property.registers", "2"}, {"property.frames", "0"}, {"property.port", port()},
                                   {"property.adapter", std::string(PortWording::NoUsb)}});
            continue;
        }
        expectFields(read[0], {{"type", c.type}, {"message", said(ran)}, {"output", said(ran)}});
        EXPECT_NE(read[0]["message"].find(c.sentence), std::string::npos) << read[0]["message"];
        // The waveform beside the failed check, as GitLab links it.
        if (std::find(c.arguments.begin(), c.arguments.end(), "--vcd") != c.arguments.end())
            expectFields(read[0], {{"attachment", wave}});
        else
            EXPECT_EQ(read[0].count("attachment"), 0u);
    }
    EXPECT_EQ(names.size(), cases.size()) << "two boards of one name";
    // Nothing but the reports and the waveform: no file the reports were written into is left.
    std::vector<std::string> expected = {"wave.vcd"};
    for (std::size_t i = 0; i < cases.size(); ++i) expected.push_back("board-" + std::to_string(i) + ".xml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(folder), expected);
}

// An interrupt breaks the test, it does not reject the board; the board's own name (--dut, any
// characters) reaches the dashboard as typed. The next run of the same board replaces its report
// whole; a run refused for its outputs before the port was opened still leaves one, an error.
TEST_P(CliJunit, AnInterruptIsAnErrorAndTheNextRunReplacesTheReportWhole) {
    const std::string report = folder + "/B-0042.xml";
    const std::string dut = "B-0042 <\"links\" & 'rechts'> \u03a9";
    Child walking = startProcess(command({"-p", port(), "--junit", hostPath(report), "--dut", dut, "--log", "-", "walk",
                                          "-w", "600000"}),
                                 watched());
    std::string seen;
    ASSERT_TRUE(awaitOutput(walking, "Rahmen 10000000", seen)) << seen;
    EXPECT_FALSE(fs::exists(report)) << "a report before the run ended";
    ASSERT_EQ(::kill(walking.pid, SIGINT), 0);
    const CliRun interrupted = collect(finish(walking));
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
    EXPECT_EQ(schemaComplaint(report), "");
    std::vector<Fields> read = readAsGitLab(report);
    ASSERT_EQ(read.size(), 1u);
    expectFields(read[0], {{"name", dut}, {"classname", "walk"}, {"status", "error"}, {"type", "interrupted"},
                           {"message", said(interrupted)}, {"property.frames", "1"}});

    const CliRun done = run({"-p", port(), "--junit", hostPath(report), "--dut", dut, "on"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(schemaComplaint(report), "");
    read = readAsGitLab(report);
    ASSERT_EQ(read.size(), 1u) << readFile(report);
    expectFields(read[0], {{"name", dut}, {"classname", "on"}, {"status", "success"}, {"property.frames", "1"}});

    ::unlink(boardLog.c_str());
    const CliRun refused = run({"-p", port(), "--junit", hostPath(report), "--log", hostPath(folder), "on"});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
    EXPECT_EQ(schemaComplaint(report), "");
    read = readAsGitLab(report);
    ASSERT_EQ(read.size(), 1u) << readFile(report);
    expectFields(read[0], {{"status", "error"}, {"type", "bad-argument"}, {"message", said(refused)}});
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"B-0042.xml"});
}

// The report is checked as every output is, before the port is opened: never the port, a device,
// a folder, the play file or another of the run's files; an existing report it refuses is left
// as it was.
TEST_P(CliJunit, TheReportIsAFileOfItsOwn) {
    const std::string list = file("junit-list", "10000000\n");
    const std::string other = hostPath(folder + "/other");
    const std::string kept = folder + "/kept.xml";
    std::ofstream(kept) << "<testsuites/>\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string sentence;
    };
    const std::string report = "Die JUnit-Datei '";
    const std::vector<Case> cases = {
        {{"--junit", port(), "on"}, report + port() + "' ist keine gew\u00f6hnliche Datei"},
        {{"--junit", hostPath(folder), "on"}, report + hostPath(folder) + "' ist ein Ordner."},
        {{"--junit", list, "play", list}, report + list + "' ist die Datei mit den Mustern"},
        {{"--result", other, "--junit", other, "on"}, report + other + "' ist die Ergebnisdatei"},
        {{"--junit", other, "--vcd", other, "on"}, "Die Wellenform-Datei '" + other + "' ist die JUnit-Datei"},
        {{"--junit", hostPath(kept), "--log", hostPath(kept), "on"}, "Die Protokolldatei '" + hostPath(kept) + "' ist die JUnit-Datei"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        fs::remove(folder + "/other");
        ::unlink(boardLog.c_str());
        std::vector<std::string> arguments = {"-p", port()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun refused = run(arguments);
        EXPECT_EQ(refused.exitCode, 2) << refused.err;
        EXPECT_NE(refused.err.find("klemmbit-cli: " + c.sentence), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(boardLog), "") << "the port was opened";
        EXPECT_EQ(readFile(tempPath("junit-list")), "10000000\n") << "the play file was changed";
        // A report refused for being the record is not written in the record's place.
        if (c.arguments.front() == "--result") {
            EXPECT_EQ(readFile(folder + "/other").rfind("{\"program\":\"klemmbit-cli\"", 0), 0u) << readFile(folder + "/other");
        }
    }
    // The last case refused the log, not the report: the report says so.
    EXPECT_EQ(schemaComplaint(kept), "");
}

// A report that can't be put in its place (its folder went away during the run) is a failed write
// like any other: a done run ends with 5, and the record, written after it, says why.
TEST_P(CliJunit, AReportThatCantBeWrittenEndsADoneRunWith5) {
    const std::string gone = folder + "/gone";
    fs::create_directories(gone);
    const std::string records = folder + "/records.jsonl";
    Child playing = startProcess(command({"-p", port(), "--junit", hostPath(gone + "/B-1.xml"), "--result", hostPath(records),
                                          "--log", "-", "play", "-"}),
                                 watched());
    const std::string line = "10000001\n";
    ASSERT_EQ(::write(playing.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string seen;
    ASSERT_TRUE(awaitOutput(playing, "Rahmen 10000001", seen)) << seen;
    fs::remove_all(gone);
    const CliRun ended = collect(finish(playing));
    EXPECT_EQ(ended.exitCode, 5) << ended.err;
    const std::string sentence = "JUnit-Bericht '" + hostPath(gone + "/B-1.xml") + "' konnte nicht geschrieben werden (";
    EXPECT_NE(ended.err.find("klemmbit-cli: " + sentence), std::string::npos) << ended.err;
    const auto read = readRecords(records);
    ASSERT_EQ(read.size(), 1u);
    expectFields(read[0], {{"outcome", "junit-failed"}, {"exit_code", "5"}, {"frames_sent", "1"}});
    EXPECT_EQ(read[0].at("message").rfind(sentence, 0), 0u) << read[0].at("message");
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"records.jsonl"});
}

INSTANTIATE_TEST_SUITE_P(Programs, CliJunit, ::testing::Values(Program{"linux", false}, Program{"windows", true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
