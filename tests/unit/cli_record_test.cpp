// What klemmbit-cli writes for others to read: JSON text, the run's record, and the waveform.
// The files are written through the real console facility, into the test's temporary folder.
#include "cli/json_text.h"
#include "cli/junit_report.h"
#include "cli/out_file.h"
#include "cli/run_record.h"
#include "cli/wave_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string json(std::string_view text) {
    std::string out;
    appendJson(out, text);
    return out;
}

// Invalid UTF-8 becomes U+FFFD byte by byte, so the record stays valid JSON whatever a name holds.
TEST(CliJson, StringsAreEscapedAndAlwaysValidUtf8) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"COM7", "\"COM7\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\\\\.\\COM12", "\"\\\\\\\\.\\\\COM12\""},
        {"a\nb\r\tc", "\"a\\nb\\r\\tc\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"Ger\u00e4t \u20ac \U0001F600", "\"Ger\u00e4t \u20ac \U0001F600\""},
        {"\x80x", "\"" + bad + "x\""},                           // a continuation byte alone
        {"\xC0\xAF", "\"" + bad + bad + "\""},                  // an overlong '/'
        {"\xE2\x82", "\"" + bad + bad + "\""},                  // cut short at the end
        {"\xE2\x82z", "\"" + bad + bad + "z\""},                // cut short before a character
        {"\xED\xA0\x80", "\"" + bad + bad + bad + "\""},        // a surrogate
        {"\xF4\x90\x80\x80", "\"" + bad + bad + bad + bad + "\""},  // past U+10FFFF
        {"\xFF", "\"" + bad + "\""},
    };
    for (const Case& c : cases) EXPECT_EQ(json(c.text), c.written) << c.text;
}

// A dashboard rejects the board for its own faults (6 to 12) and calls every other end but 0 a
// broken test; what any name holds comes out as XML text that parses to the name.
TEST(CliJunit, EachEndIsPassedFailedOrBrokenAndEveryNameIsEscaped) {
    struct Case {
        int code;
        const char* outcome;
        const char* element;  // nullptr: passed
    };
    const std::vector<Case> cases = {
        {0, "done", nullptr},          {2, "bad-input", "error"},      {3, "connect-failed", "error"},
        {4, "port-lost", "error"},     {5, "log-failed", "error"},     {6, "no-answer", "failure"},
        {7, "answer-stuck", "failure"}, {8, "not-whole-registers", "failure"}, {9, "answer-matches-nothing", "failure"},
        {10, "echo-wrong", "failure"}, {11, "stage-stuck", "failure"}, {12, "other-chain", "failure"},
        {130, "interrupted", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        RunRecord record;
        record.port = "COM5";
        record.verb = "check";
        record.outcome = c.outcome;
        record.exitCode = c.code;
        record.message = c.code == 0 ? "" : "Satz <eins> & \"zwei\".\nZweite Zeile.";
        record.startedMs = 1767225599999ULL;
        record.endedMs = record.startedMs + 1234;
        const std::string text = junitText(record, "");
        const bool fault = c.element != nullptr && std::string(c.element) == "failure";
        const bool broken = c.element != nullptr && !fault;
        EXPECT_NE(text.find(std::string("failures=\"") + (fault ? "1" : "0") + "\" errors=\"" + (broken ? "1" : "0")),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("timestamp=\"2025-12-31T23:59:59\""), std::string::npos) << text;
        EXPECT_NE(text.find("<testcase name=\"COM5 2025-12-31T23:59:59.999Z\" classname=\"check\" time=\"1.234\">"),
                  std::string::npos)
            << text;
        if (c.element == nullptr) {
            EXPECT_EQ(text.find("<failure"), std::string::npos);
            EXPECT_EQ(text.find("<error"), std::string::npos);
            continue;
        }
        EXPECT_NE(text.find(std::string("<") + c.element + " type=\"" + c.outcome +
                            "\" message=\"Satz &lt;eins&gt; &amp; &quot;zwei&quot;.&#10;Zweite Zeile.\">"
                            "Satz &lt;eins&gt; &amp; &quot;zwei&quot;.\nZweite Zeile.</" + c.element + ">"),
                  std::string::npos)
            << text;
    }

    // What XML can't hold at all becomes U+FFFD; the station and the verb are the class.
    RunRecord odd;
    odd.port = "COM5";
    odd.verb = "on";
    odd.dutGiven = true;
    odd.dut = "B\x01-\xFF-\xEF\xBF\xBF-\u03a9\t";
    odd.stationGiven = true;
    odd.station = "Platz 3";
    const std::string text = junitText(odd, "logs/B 1.vcd");
    EXPECT_NE(text.find("<testcase name=\"B\uFFFD-\uFFFD-\uFFFD-\u03a9&#9;\" classname=\"Platz 3.on\""), std::string::npos)
        << text;
    EXPECT_NE(text.find("<system-out>[[ATTACHMENT|logs/B 1.vcd]]</system-out>"), std::string::npos) << text;
}

TEST(CliJson, TimesAreRfc3339InUtcWithMilliseconds) {
    struct Case {
        unsigned long long milliseconds;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123ULL, "2000-02-29T00:00:00.123Z"},    // a leap day of a century year
        {1767225599999ULL, "2025-12-31T23:59:59.999Z"},   // the last millisecond of a year
        {4107542400000ULL, "2100-03-01T00:00:00.000Z"},   // 2100 has no 29 February
        {253402300799999ULL, "9999-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(utcTimestamp(c.milliseconds), c.text) << c.milliseconds;
}

// The field names and their order are what scripts read from this version on.
TEST(CliRecord, TheRecordIsOneLineOfTheDocumentedFields) {
    RunRecord record;
    record.version = "1.0.0";
    record.port = "ttyUSB0";
    record.device = "/dev/ttyUSB0";
    record.adapterLookedUp = true;
    record.usb = {true, "0403", "6001", "FTDI", "FT232R USB UART", ""};
    record.driver = "ch341";
    record.simulatedBreakUs = 243'400;
    record.verb = "set";
    const std::vector<std::string> arguments = {"-p", "ttyUSB0", "set", "10000001"};
    record.arguments = &arguments;
    record.framesSent = 1;
    record.startedMs = 1767225599999ULL;
    record.endedMs = 1767225600000ULL;
    record.outcome = "done";
    record.dutGiven = true;
    record.dut = "B-0042";
    EXPECT_EQ(recordLine(record),
              "{\"program\":\"klemmbit-cli\",\"version\":\"1.0.0\",\"port\":\"ttyUSB0\",\"device\":\"/dev/ttyUSB0\","
              "\"usb\":{\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB "
              "UART\",\"serial\":null},\"driver\":\"ch341\",\"simulated_break_ms\":243,\"verb\":\"set\",\"arguments\":[\"-p\",\"ttyUSB0\",\"set\",\"10000001\"],"
              "\"frames_sent\":1,\"registers\":null,\"answer\":null,\"started\":\"2025-12-31T23:59:59.999Z\",\"ended\":\"2026-01-01T00:00:00.000Z\","
              "\"outcome\":\"done\",\"exit_code\":0,\"message\":null,\"dut\":\"B-0042\",\"station\":null}\n");

    RunRecord failed = record;
    failed.device.clear();
    failed.adapterLookedUp = false;
    failed.simulatedBreakUs = 0;
    failed.outcome = "connect-failed";
    failed.exitCode = 3;
    failed.message = "Konnte nicht mit 'ttyUSB0' verbinden...\nDas Ger\u00e4t gibt es nicht.";
    failed.dutGiven = false;
    failed.stationGiven = true;
    failed.station = "";
    const std::string line = recordLine(failed);
    for (const std::string part : {"\"device\":null,\"usb\":null,\"driver\":null,\"simulated_break_ms\":null,", "\"outcome\":\"connect-failed\",\"exit_code\":3,",
                                   "\"message\":\"Konnte nicht mit 'ttyUSB0' verbinden...\\nDas Ger\u00e4t gibt es nicht.\"",
                                   "\"dut\":null,\"station\":\"\"}"})
        EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;

    // A run that read the answer says how: the input, inverted or not, the wait before each read,
    // the longest lag seen, the passes.
    RunRecord checked = record;
    checked.registers = 2;
    checked.answerRead = true;
    checked.answerInput = "DSR";
    checked.answerInverted = true;
    checked.settleUs = 32'900;
    checked.lagUs = 16'210;
    checked.passes = 2;
    EXPECT_NE(recordLine(checked).find("\"registers\":2,\"answer\":{\"input\":\"DSR\",\"inverted\":true,\"settle_us\":32900,"
                                       "\"lag_us\":16210,\"passes\":2},\"started\""),
              std::string::npos)
        << recordLine(checked);
}

std::string tempFile(const std::string& name) {
    const std::string path = testing::TempDir() + "klemmbit-record-test-" + name;
    std::remove(path.c_str());
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A record is appended: what the file held stays, each run adds one line.
TEST(CliRecord, RecordsAreAppendedNeverWrittenOver) {
    const std::string path = tempFile("records");
    std::ofstream(path, std::ios::binary) << "{\"earlier\":true}\n";
    RunRecord record;
    record.version = "1.0.0";
    std::string lines = "{\"earlier\":true}\n";
    for (const char* outcome : {"done", "interrupted"}) {
        std::string refusal;
        ASSERT_TRUE(openRunRecord(path, {}, refusal)) << refusal;
        record.outcome = outcome;
        ASSERT_TRUE(writeRunRecord(record));
        lines += recordLine(record);
    }
    EXPECT_EQ(readFile(path), lines);
    std::remove(path.c_str());
}

struct Dumped {
    std::vector<std::string> vars;     // "d data"
    std::vector<std::string> initial;  // under $dumpvars
    std::vector<unsigned long long> times;
    std::vector<std::string> changes;  // "1d"
    std::vector<std::string> comments;
};

Dumped readDump(const std::string& text) {
    Dumped dump;
    std::istringstream in(text);
    std::string line;
    bool inDumpvars = false;
    while (std::getline(in, line)) {
        if (line.rfind("$var wire 1 ", 0) == 0) dump.vars.push_back(line.substr(12, line.size() - 12 - 5));
        else if (line.rfind("$comment ", 0) == 0) dump.comments.push_back(line);
        else if (line == "$dumpvars") inDumpvars = true;
        else if (line == "$end") inDumpvars = false;
        else if (!line.empty() && line[0] == '#') dump.times.push_back(std::stoull(line.substr(1)));
        else if (inDumpvars) dump.initial.push_back(line);
        else if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) dump.changes.push_back(line);
    }
    return dump;
}

// The answer line's wire is there only when the run reads it; every time is later than the one
// before, however fast the changes come; a level set again is no change.
TEST(CliWave, TheDumpDeclaresItsWiresAndKeepsTimeGoingForward) {
    struct Case {
        bool answer;
        std::vector<std::string> vars;
        std::vector<std::string> initial;
        std::vector<std::string> changes;
    };
    const std::vector<Case> cases = {
        {false, {"d data", "c clock", "l latch"}, {"xd", "xc", "xl"}, {"0c", "1d", "1c", "0c", "0d", "1l", "0l"}},
        {true,
         {"d data", "c clock", "l latch", "a answer"},
         {"xd", "xc", "xl", "xa"},
         {"0c", "1d", "1c", "1a", "0c", "0d", "0a", "1l", "0l"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer ? "with the answer" : "without it");
        const std::string path = tempFile("wave");
        startRunClock();
        std::string refusal;
        ASSERT_TRUE(openWave(path, {}, refusal)) << refusal;
        beginWave({"klemmbit-cli 1.0.0", "2027-01-03T23:00:00.000Z", "tty$end\nUSB0", "/dev/ttyUSB0",
                   "USB 0403:6001, Sch\u00e4fer", "ftdi_sio", c.answer});
        ASSERT_TRUE(startWave());
        waveLine(ControlLine::Clock, false);
        waveLine(ControlLine::Data, true);
        waveLine(ControlLine::Data, true);  // no change
        waveLine(ControlLine::Clock, true);
        waveAnswer(true);
        waveLine(ControlLine::Clock, false);
        waveLine(ControlLine::Data, false);
        waveAnswer(false);
        waveAnswer(false);  // no change
        ASSERT_TRUE(flushWave());
        waveLine(ControlLine::Latch, true);
        waveLine(ControlLine::Latch, false);
        ASSERT_TRUE(closeWave());

        const std::string text = readFile(path);
        const Dumped dump = readDump(text);
        EXPECT_EQ(dump.vars, c.vars);
        EXPECT_EQ(dump.initial, c.initial);
        EXPECT_EQ(dump.changes, c.changes);
        ASSERT_EQ(dump.times.size(), c.changes.size() + 2) << "time 0, one a change, and the end";
        EXPECT_EQ(dump.times.front(), 0u);
        for (std::size_t i = 1; i < dump.times.size(); ++i) EXPECT_LT(dump.times[i - 1], dump.times[i]) << text;
        EXPECT_NE(text.find("$timescale 1 us $end\n"), std::string::npos);
        EXPECT_NE(text.find("$version klemmbit-cli 1.0.0 $end\n"), std::string::npos);
        // A name can't end the comment early nor break its line.
        EXPECT_NE(text.find("$comment Schnittstelle tty end USB0, geoeffnet als /dev/ttyUSB0 $end\n"), std::string::npos)
            << text;
        // GTKWave refuses a file with a byte past ASCII anywhere in its definitions.
        EXPECT_NE(text.find("$comment Adapter: USB 0403:6001, Sch??fer, Treiber ftdi_sio $end\n"), std::string::npos) << text;
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }));
        EXPECT_NE(text.find("$enddefinitions $end\n#0\n$dumpvars\n"), std::string::npos) << text;
        std::remove(path.c_str());
    }
}

// Checked as the log is: not a folder, and not another file the run already has.
TEST(CliWave, TheDumpIsAFileOfItsOwn) {
    const std::string other = tempFile("other");
    std::ofstream(other, std::ios::binary) << "keep\n";
    bool created = false;
    console::LogTarget found = console::LogTarget::Folder;
    const console::FileId held = console::openForLog(other, created, found);
    ASSERT_NE(held, console::NoFile);
    EXPECT_EQ(found, console::LogTarget::File);
    std::string refusal;
    EXPECT_FALSE(openWave(other, {{held, "die Protokolldatei"}}, refusal));
    EXPECT_EQ(refusal, "Die Wellenform-Datei '" + other +
                           "' ist die Protokolldatei und w\u00fcrde \u00fcberschrieben. Einen anderen Namen angeben.");
    const std::string folder = tempFile("folder");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(openWave(folder, {}, refusal));
    EXPECT_NE(refusal.find("ist ein Ordner."), std::string::npos) << refusal;
    std::filesystem::remove(folder);
    console::closeFile(held);
    EXPECT_EQ(readFile(other), "keep\n");
    std::remove(other.c_str());
}

}  // namespace
