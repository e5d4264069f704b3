// What klemmbit-cli makes of its arguments and of a frame list, before it opens anything.
#include "cli/frame_input.h"
#include "cli/plan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Pulls one field out of the planned frames, in order, so that a test can compare the whole
// sequence at once and a wrong length shows up as well as a wrong entry.
std::vector<std::string> patterns(const CliPlan& plan) {
    std::vector<std::string> all;
    for (const TimedFrame& frame : plan.frames) all.push_back(frame.pattern);
    return all;
}
// The same for the waits, in milliseconds. Index i here belongs to index i of patterns(), since
// both walk plan.frames from front to back.
std::vector<unsigned> waits(const CliPlan& plan) {
    std::vector<unsigned> all;
    for (const TimedFrame& frame : plan.frames) all.push_back(frame.waitMs);
    return all;
}

// set gives the pattern as typed, on and off give all ones and all zeros, and walk gives a series.
// All of them end up as CliCommand::Frames, so what differs is the frame list, the wait, the
// rounds and waitAfterLast.
TEST(CliArguments, AcceptedCommandsBecomeFramesForThePort) {
    // Nine frames for one register: a single 1 moves from the first character to the eighth, then
    // a frame of zeros leaves everything off.
    const std::vector<std::string> walk = {"10000000", "01000000", "00100000", "00010000", "00001000",
                                           "00000100", "00000010", "00000001", "00000000"};
    struct Case {
        Words arguments;
        std::vector<std::string> frames;
        unsigned wait;  // after each frame
        unsigned long rounds;
        bool waitAfterLast;
    };
    // Without -w a walk waits 500 ms, and without -n it runs once. An explicit -w 0 has to stay 0
    // and not fall back to 500, which the second walk case pins down.
    const std::vector<Case> cases = {
        {{"-p", "ttyUSB0", "set", "10000001"}, {"10000001"}, 0, 1, true},
        {{"set", "01100000", "--port", "ttyUSB0"}, {"01100000"}, 0, 1, true},  // options anywhere
        {{"-p", "COM3", "on"}, {"11111111"}, 0, 1, true},
        {{"-p", "COM3", "off"}, {"00000000"}, 0, 1, true},
        {{"-p", "COM3", "walk"}, walk, 500, 1, false},
        {{"-p", "COM3", "walk", "-w", "0", "-n", "3"}, walk, 0, 3, false},
        {{"-w", "1200", "-p", "COM3", "walk"}, walk, 1200, 1, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) shown += word + " ";
        // Adds the joined command line to the message of a failure below, since the expectations
        // are the same for all cases and wouldn't tell which one failed.
        SCOPED_TRACE(shown);
        const PlanReading reading = readArguments(c.arguments);
        // ASSERT leaves the test here, because a refused command line has no plan worth comparing.
        // The refusal text is printed as the reason.
        ASSERT_TRUE(reading.ok) << reading.refusal;
        EXPECT_EQ(reading.plan.command, CliCommand::Frames);
        EXPECT_EQ(patterns(reading.plan), c.frames);
        // The case holds one wait, repeated here for each frame: walk with -w 1200 must give nine
        // times 1200. The last frame carries the wait too, and waitAfterLast is the separate flag
        // that is false for walk.
        EXPECT_EQ(waits(reading.plan), std::vector<unsigned>(c.frames.size(), c.wait));
        EXPECT_EQ(reading.plan.rounds, c.rounds);
        EXPECT_EQ(reading.plan.waitAfterLast, c.waitAfterLast);
    }
    // The port isn't part of the table, so it is checked here. A name of nothing but blanks is
    // refused, but blanks around a real name are not trimmed.
    EXPECT_EQ(readArguments({"-p", "COM4", "on"}).plan.port, "COM4");
    EXPECT_EQ(readArguments({"-p", " COM4 ", "on"}).plan.port, " COM4 ") << "kept as typed, for the message";
}

// Each refusal names what is wrong, in one line.
TEST(CliArguments, AmbiguousOrMisplacedOptionsAreRefused) {
    struct Case {
        Words arguments;
        std::string refusal;
    };
    // The refusals are compared as whole strings, so a change of wording in the parser has to be
    // made here too. -p and --port count as one option, and giving it twice is refused even when
    // both values are the same. The dash for the output can go to one of --log, --vcd and --result
    // at a time, and --junit doesn't take it at all.
    const std::vector<Case> cases = {
        {{"-p", "COM3", "-p", "COM4", "on"}, "-p/--port ist doppelt angegeben."},
        {{"-p", "COM3", "--port", "COM3", "on"}, "-p/--port ist doppelt angegeben."},
        {{"-p", "COM3", "--log", "a", "--log", "b", "on"}, "--log ist doppelt angegeben."},
        {{"-p", "COM3", "walk", "-w", "5", "-w", "6"}, "-w ist doppelt angegeben."},
        {{"-p", "COM3", "walk", "-n", "5", "-n", "6"}, "-n ist doppelt angegeben."},
        {{"-p", "", "on"}, "Der Name der Schnittstelle nach -p ist leer."},
        {{"-p", "   ", "on"}, "Der Name der Schnittstelle nach -p ist leer."},
        {{"--port", "\t\r\n", "on"}, "Der Name der Schnittstelle nach --port ist leer."},
        // -w and -n belong to walk alone, in any place on the line
        {{"-p", "COM3", "on", "-w", "5"}, "-w und -n gelten nur f\u00fcr walk."},
        {{"-p", "COM3", "off", "-n", "2"}, "-w und -n gelten nur f\u00fcr walk."},
        {{"-n", "2", "-p", "COM3", "set", "10000001"}, "-w und -n gelten nur f\u00fcr walk."},
        {{"-p", "COM3", "play", "-", "-w", "0"}, "-w und -n gelten nur f\u00fcr walk."},
        {{"-p", "COM3", "play", "list", "-n", "1"}, "-w und -n gelten nur f\u00fcr walk."},
        // the waveform, the record and what it names
        {{"-p", "COM3", "--vcd", "a", "--vcd", "b", "on"}, "--vcd ist doppelt angegeben."},
        {{"-p", "COM3", "--result", "a", "--result", "b", "on"}, "--result ist doppelt angegeben."},
        {{"-p", "COM3", "--result", "r", "--dut", "1", "--dut", "2", "on"}, "--dut ist doppelt angegeben."},
        {{"-p", "COM3", "--vcd", "", "on"}, "Der Name der Wellenform-Datei nach --vcd ist leer."},
        {{"-p", "COM3", "--result", "", "on"}, "Der Name der Ergebnisdatei nach --result ist leer."},
        {{"-p", "COM3", "--result", "r", "--station", "", "on"}, "Die Kennung nach --station ist leer."},
        {{"-p", "COM3", "--dut", "B-1", "on"}, "--dut und --station gelten nur mit --result oder --junit."},
        {{"-p", "COM3", "--junit", "a", "--junit", "b", "on"}, "--junit ist doppelt angegeben."},
        {{"-p", "COM3", "--junit", "", "on"}, "Der Name der JUnit-Datei nach --junit ist leer."},
        {{"-p", "COM3", "--junit", "-", "check"},
         "--junit schreibt eine Datei als Ganzes, nicht auf die Ausgabe: einen Dateinamen angeben."},
        {{"ports", "--junit", "j.xml"}, "--vcd, --result und --junit gelten nicht f\u00fcr ports."},
        {{"-p", "COM3", "--log", "-", "--vcd", "-", "on"}, "Nur eine von --log, --vcd und --result kann - (die Ausgabe) sein."},
        {{"-p", "COM3", "--result", "-", "--log", "-", "on"}, "Nur eine von --log, --vcd und --result kann - (die Ausgabe) sein."},
        {{"ports", "--vcd", "w.vcd"}, "--vcd, --result und --junit gelten nicht f\u00fcr ports."},
        {{"-p", "COM3", "--json", "on"}, "--json gilt nur f\u00fcr ports."},
        {{"ports", "--json", "--json"}, "--json ist doppelt angegeben."},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) shown += word + " ";
        const PlanReading reading = readArguments(c.arguments);
        // EXPECT instead of ASSERT: if a line is wrongly accepted, the refusal is still compared
        // and the remaining cases still run.
        EXPECT_FALSE(reading.ok) << shown;
        EXPECT_EQ(reading.refusal, c.refusal) << shown;
    }
}

TEST(CliArguments, CommandsThatNeedNoPort) {
    struct Case {
        Words arguments;
        CliCommand command;
    };
    // None of these may fail for want of -p. The third has a port and a pattern that set would
    // refuse, yet it has to read as a plain request for help.
    const std::vector<Case> cases = {
        {{"ports"}, CliCommand::Ports},
        {{"--help"}, CliCommand::Help},
        {{"-p", "COM1", "set", "nonsense", "--help"}, CliCommand::Help},  // help wins over a bad pattern
        {{"--version"}, CliCommand::Version},
    };
    for (const Case& c : cases) {
        const PlanReading reading = readArguments(c.arguments);
        // Prints the first word only, so the third case shows up as "-p" in a failure.
        EXPECT_TRUE(reading.ok) << c.arguments.front() << ": " << reading.refusal;
        EXPECT_EQ(reading.plan.command, c.command) << c.arguments.front();
    }
}

TEST(CliArguments, PlayTakesItsListFromAFileOrTheInputAndLogsWhereAsked) {
    // The parser just notes the two names. The test creates neither file, and the reading must
    // succeed all the same.
    const PlanReading fromFile = readArguments({"-p", "COM1", "--log", "run.log", "play", "frames.txt"});
    ASSERT_TRUE(fromFile.ok) << fromFile.refusal;
    EXPECT_EQ(fromFile.plan.frameListPath, "frames.txt");
    EXPECT_EQ(fromFile.plan.logPath, "run.log");
    EXPECT_TRUE(fromFile.plan.frames.empty()) << "the list is read later, still before the port is opened";
    // A dash stands for the input after play and for the output after --log, so the two don't
    // clash. The plan keeps it as "-", and whoever opens the paths has to tell it from a file
    // name.
    const PlanReading fromInput = readArguments({"-p", "COM1", "play", "-", "--log", "-"});
    ASSERT_TRUE(fromInput.ok) << fromInput.refusal;
    EXPECT_EQ(fromInput.plan.frameListPath, "-");
    EXPECT_EQ(fromInput.plan.logPath, "-");
}

TEST(CliArguments, TheWaveformAndTheRecordAreTakenWithTheirIds) {
    // The options stand before and after the verb on purpose: --station follows walk and must
    // still be taken as an option with its value.
    const PlanReading reading = readArguments(
        {"--vcd", "w.vcd", "-p", "COM1", "--result", "-", "--dut", "B-0042", "walk", "--station", "Platz 3"});
    ASSERT_TRUE(reading.ok) << reading.refusal;
    EXPECT_EQ(reading.plan.vcdPath, "w.vcd");
    EXPECT_EQ(reading.plan.resultPath, "-");
    // The flag, not the text, says whether an id was given. recordLine goes by it too: with
    // dutGiven false it writes null even if dut still holds a string.
    EXPECT_TRUE(reading.plan.dutGiven);
    EXPECT_EQ(reading.plan.dut, "B-0042");
    EXPECT_TRUE(reading.plan.stationGiven);
    EXPECT_EQ(reading.plan.station, "Platz 3");
    // The command alone can't tell walk from set, on or off, as these share CliCommand::Frames.
    // The verb keeps the word that was typed.
    EXPECT_EQ(reading.plan.verb, "walk");
    // The JUnit report names the board by the same ids, without a record beside it.
    const PlanReading report = readArguments({"-p", "COM1", "--junit", "junit/B-0042.xml", "--dut", "B-0042", "check"});
    ASSERT_TRUE(report.ok) << report.refusal;
    EXPECT_EQ(report.plan.junitPath, "junit/B-0042.xml");
    EXPECT_EQ(report.plan.dut, "B-0042");
    // An empty path means that no record was asked for. --dut is accepted here because --junit
    // alone is enough for it.
    EXPECT_EQ(report.plan.resultPath, "");
    const PlanReading listing = readArguments({"ports", "--json"});
    ASSERT_TRUE(listing.ok) << listing.refusal;
    EXPECT_TRUE(listing.plan.json);
}

TEST(CliArguments, NumbersOutOfRangeAreRefused) {
    // The allowed ranges are 0 to 86400000 for -w, which is 24 * 60 * 60 * 1000 ms or one day, and
    // 1 to 1000000000 for -n. 99999999999 doesn't even fit in 32 bits. "+2" would be in range but
    // a sign isn't accepted. The last two lines are empty names, not numbers, and must be refused
    // as well.
    for (const Words& arguments : std::vector<Words>{{"-p", "COM1", "walk", "-w", "-1"},
                                                    {"-p", "COM1", "walk", "-w", "86400001"},
                                                    {"-p", "COM1", "walk", "-w", "99999999999"},
                                                    {"-p", "COM1", "walk", "-n", "0"},
                                                    {"-p", "COM1", "walk", "-n", "1000000001"},
                                                    {"-p", "COM1", "walk", "-n", "+2"},
                                                    {"-p", "", "on"},
                                                    {"--log", "", "-p", "COM1", "on"}}) {
        std::string shown;
        for (const std::string& word : arguments) shown += word + " ";
        const PlanReading reading = readArguments(arguments);
        EXPECT_FALSE(reading.ok) << shown;
        EXPECT_FALSE(reading.refusal.empty());
        EXPECT_EQ(reading.refusal.find('\n'), std::string::npos) << "one line";
    }
    // Both upper limits are themselves allowed; one more of either is refused above.
    EXPECT_TRUE(readArguments({"-p", "COM1", "walk", "-w", "86400000", "-n", "1000000000"}).ok);
}

TEST(CliFrameList, LinesWithPatternAndWaitCommentsAndBlankLines) {
    struct Case {
        std::string text;
        std::vector<std::string> frames;
        std::vector<unsigned> waits;
    };
    // A line is a pattern and an optional wait, with spaces or tabs around them, and # starts a
    // comment that runs to the line's end. A missing wait is 0. "\r\n" ends a line as well as
    // "\n". A text without a single frame is no error: readFrameList returns true with an empty
    // list, so a caller that needs frames has to check for that.
    const std::vector<Case> cases = {
        {"10000000\n01000000 250\n", {"10000000", "01000000"}, {0, 250}},
        {"# camera check\n\n  11110000\t100  # half on\n\n", {"11110000"}, {100}},
        {"00000001 0\r\n11111111 86400000\r\n", {"00000001", "11111111"}, {0, 86400000}},
        {"10101010", {"10101010"}, {0}},  // no line end after the last line
        {"", {}, {}},
        {"# nothing but a comment\n", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TimedFrame> frames;
        std::size_t badLine = 0;
        // If a list is wrongly refused, badLine shows where the reader stopped.
        ASSERT_TRUE(readFrameList(c.text, frames, badLine)) << "line " << badLine;
        std::vector<std::string> got;
        std::vector<unsigned> gotWaits;
        for (const TimedFrame& frame : frames) {
            got.push_back(frame.pattern);
            gotWaits.push_back(frame.waitMs);
        }
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(gotWaits, c.waits);
    }
}

TEST(CliFrameList, TheFirstLineThatDoesNotParseIsNamedByItsNumber) {
    struct Case {
        std::string text;
        std::size_t line;
    };
    const std::vector<Case> cases = {
        {"1000000\n", 1},                        // seven characters
        {"10000000\n100000000\n", 2},            // nine
        {"10000000\n\n# x\n1000000x\n", 4},      // blank and comment lines count
        {"10000000 -5\n", 1},                    // no negative wait
        {"10000000 5 6\n", 1},                   // one wait at most
        {"10000000 5ms\n", 1},
        {"10000000 86400001\n", 1},              // more than a day
        {"10000000\n2 10000000\n", 2},           // wait first
        {"10000000\nbad\nworse\n", 2},           // the first bad one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TimedFrame> frames;
        std::size_t badLine = 0;
        // Only the result and the line number are checked. What frames holds after a refusal is
        // not pinned down here.
        EXPECT_FALSE(readFrameList(c.text, frames, badLine));
        EXPECT_EQ(badLine, c.line);
    }
}

// Bytes as they come from a file or a pipe, in pieces of any size, into the text that is split
// into lines: a UTF-8 byte-order mark dropped, UTF-16 with its mark turned into UTF-8.
TEST(CliFrameInput, ByteOrderMarksAndUtf16AreReadInPiecesOfAnySize) {
    // Builds UTF-16 bytes, mark first, in the order asked for. The little-endian form of "1" is FF
    // FE 31 00, the big-endian form FE FF 00 31. A character past U+FFFF is already two units in
    // the view, so each is split by itself.
    const auto utf16 = [](std::u16string_view text, bool little) {
        std::string bytes = little ? "\xff\xfe" : "\xfe\xff";
        for (char16_t unit : text) {
            const char low = static_cast<char>(unit & 0xFF);
            const char high = static_cast<char>(unit >> 8);
            bytes += little ? low : high;
            bytes += little ? high : low;
        }
        return bytes;
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    };
    // Two bytes of a UTF-8 mark are no mark and come out unchanged. The text cut in half ends in
    // 31 00 30: the single last byte is no unit and becomes U+FFFD. In the lone surrogate case 00
    // D8 is followed by an ordinary "2", so the surrogate is replaced but the "2" survives. That
    // string needs its length given, because it starts with a zero byte.
    const std::vector<Case> cases = {
        {"plain", "10000001 5\n# \xc3\x84\n", "10000001 5\n# \xc3\x84\n"},
        {"UTF-8 mark", "\xef\xbb\xbf" "10000001\n", "10000001\n"},
        {"UTF-8 mark only", "\xef\xbb\xbf", ""},
        {"not a mark", "\xef\xbb", "\xef\xbb"},
        {"UTF-16LE", utf16(u"10000001 5\r\n# \u00c4\U0001F600\n", true), "10000001 5\r\n# \u00c4\U0001F600\n"},
        {"UTF-16BE", utf16(u"01000000\n", false), "01000000\n"},
        {"UTF-16 cut in half", utf16(u"01", true) + "0", "01\ufffd"},
        {"lone surrogate", utf16(u"1", true) + std::string("\x00\xd8", 2) + utf16(u"2", true).substr(2), "1\ufffd2"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // One byte at a time cuts marks, units and surrogate pairs everywhere; two bytes cut the
        // three-byte mark; three bytes cut units at shifting places; 4096 takes each case whole.
        // The text must come out the same for all of them.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
            // A new decoder for each run, since it carries the state between pieces: whether a
            // mark was seen and what is still incomplete.
            InputDecoder decoder;
            std::string text;
            for (std::size_t at = 0; at < c.bytes.size(); at += piece)
                decodeInput(decoder, std::string_view(c.bytes).substr(at, piece), false, text);
            // The empty last piece with true tells the decoder that no more comes, so it must give
            // out what it held back, such as the EF BB of an unfinished mark or half a unit. For
            // the empty case this is the only call.
            decodeInput(decoder, {}, true, text);
            EXPECT_EQ(text, c.text);
        }
    }
}

// A stream's first line goes out before any more input comes: no byte waits for a mark that
// can't be one any more.
TEST(CliFrameInput, AStreamsLineIsDecodedAsSoonAsItIsThere) {
    InputDecoder decoder;
    std::string text;
    // "1" can't begin any of the marks, so the line must be in text after this call, without a
    // closing call with true.
    decodeInput(decoder, "10000001\n", false, text);
    EXPECT_EQ(text, "10000001\n");
    // A mark counts only at the start of a stream, so the second half of the test needs a decoder
    // that hasn't read anything yet.
    InputDecoder marked;
    text.clear();
    // EF alone may still become a mark and has to be held. The next piece completes it, the mark
    // is dropped, and "0" follows at once.
    decodeInput(marked, "\xef", false, text);
    // The literal is split because a hex escape takes in every hex digit after it: written
    // together, the 0 would become part of \xbf.
    decodeInput(marked, "\xbb\xbf" "0\n", false, text);
    EXPECT_EQ(text, "0\n");
}

TEST(CliFrameList, APatternIsBit1First) {
    BitFrame frame;
    ASSERT_TRUE(readPattern("10000011", frame));
    // The character at position i goes to slots[i], so "10000011" sets slots 0, 6 and 7.
    EXPECT_EQ(frame.slots, (std::array<int, 8>{1, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_FALSE(readPattern("1000001", frame));
    // Seven digits and a space make eight characters, so the length alone would let this pass. The
    // space must be refused, not trimmed.
    EXPECT_FALSE(readPattern("1000001 ", frame));
}

}  // namespace

namespace {

TEST(CliArguments, TheAnswerOptionsSetLineChainAndVerify) {
    // Fields for options left out hold the defaults: the CTS line, a chain of one register, and no
    // verify.
    struct Case {
        Words arguments;
        CliCommand command;
        serial::StatusLine answer;
        int chain;  // 0: auto
        bool verify;
        std::vector<std::string> frames;
    };
    const std::string sixteen = "1000000000000001";
    // The chain length sets the length of the frames: off with --chain 2 is 16 zeros. With auto
    // the plan keeps 0 even when a pattern of 16 characters is given, so the count isn't derived
    // from the pattern here. check has no frames of its own in the plan.
    const std::vector<Case> cases = {
        {{"-p", "COM3", "check"}, CliCommand::Check, serial::StatusLine::Cts, 1, false, {}},
        {{"-p", "COM3", "--answer", "ri", "--chain", "auto", "check"}, CliCommand::Check, serial::StatusLine::Ri, 0, false, {}},
        {{"-p", "COM3", "--answer", "dsr", "--verify", "on"}, CliCommand::Frames, serial::StatusLine::Dsr, 1, true, {"11111111"}},
        {{"-p", "COM3", "--chain", "2", "set", sixteen}, CliCommand::Frames, serial::StatusLine::Cts, 2, false, {sixteen}},
        {{"-p", "COM3", "--chain", "2", "off"}, CliCommand::Frames, serial::StatusLine::Cts, 2, false, {std::string(16, '0')}},
        {{"-p", "COM3", "--chain", "auto", "set", sixteen}, CliCommand::Frames, serial::StatusLine::Cts, 0, false, {sixteen}},
        {{"-p", "COM3", "--chain", "32", "--answer", "dcd", "check"}, CliCommand::Check, serial::StatusLine::Dcd, 32, false, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments) shown += word + " ";
        SCOPED_TRACE(shown);
        const PlanReading reading = readArguments(c.arguments);
        ASSERT_TRUE(reading.ok) << reading.refusal;
        EXPECT_EQ(reading.plan.command, c.command);
        EXPECT_EQ(reading.plan.answer, c.answer);
        EXPECT_EQ(reading.plan.chain, c.chain);
        EXPECT_EQ(reading.plan.verify, c.verify);
        EXPECT_EQ(patterns(reading.plan), c.frames);
    }

    // walk on a chain: a single 1 through all 8N outputs, in pattern order, then all off.
    const PlanReading walk = readArguments({"-p", "COM3", "--chain", "2", "walk", "-w", "0"});
    ASSERT_TRUE(walk.ok);
    // 2 registers * 8 outputs, plus the frame that turns all off, make 17. ASSERT, because the
    // lines below index up to 16.
    ASSERT_EQ(walk.plan.frames.size(), 17u);
    EXPECT_EQ(walk.plan.frames[0].pattern, "1000000000000000");
    EXPECT_EQ(walk.plan.frames[15].pattern, "0000000000000001");
    EXPECT_EQ(walk.plan.frames[16].pattern, std::string(16, '0'));
}

TEST(CliArguments, BadAnswerOptionsAreRefusedWithWhatTheyTake) {
    struct Case {
        Words arguments;
        std::string refusal;
    };
    // A typed 0 is refused although the plan uses 0 for auto, so the word auto is the only way to
    // get it. A pattern must have 8 characters per register: 16 for a chain of 2, and with auto
    // any multiple of 8 up to 32 * 8 = 256, which nine characters miss.
    const std::vector<Case> cases = {
        {{"-p", "COM3", "--chain", "0", "on"}, "--chain braucht eine Anzahl Register von 1 bis 32 oder auto, nicht '0'."},
        {{"-p", "COM3", "--chain", "33", "on"}, "--chain braucht eine Anzahl Register von 1 bis 32 oder auto, nicht '33'."},
        {{"-p", "COM3", "--chain"}, "Nach --chain fehlt der Wert."},
        {{"-p", "COM3", "--answer", "rts", "check"}, "--answer braucht cts, dsr, dcd oder ri, nicht 'rts'."},
        {{"-p", "COM3", "--answer", "cts", "--answer", "dsr", "check"}, "--answer ist doppelt angegeben."},
        {{"-p", "COM3", "--verify", "--verify", "on"}, "--verify ist doppelt angegeben."},
        {{"-p", "COM3", "--verify", "check"}, "--verify gilt f\u00fcr set, on, off, walk und play; check liest ohnehin zur\u00fcck."},
        {{"--chain", "2", "ports"}, "--chain, --answer und --verify gelten nicht f\u00fcr ports."},
        {{"-p", "COM3", "--chain", "2", "set", "10000001"}, "Das Muster '10000001' hat nicht genau 16 Zeichen 0 oder 1."},
        {{"-p", "COM3", "--chain", "auto", "set", "100000011"}, "Das Muster '100000011' hat nicht genau 8, 16, ... 256 Zeichen 0 oder 1."},
        {{"check"}, "Keine Schnittstelle angegeben: -p PORT."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        const PlanReading reading = readArguments(c.arguments);
        EXPECT_FALSE(reading.ok);
        EXPECT_EQ(reading.refusal, c.refusal);
    }
}

TEST(CliFrameList, AChainsListTakesPatternsOfItsLengthOnly) {
    std::vector<TimedFrame> frames;
    std::size_t badLine = 0;
    // The last argument is the pattern length each line must have. The calls further up leave it
    // out and take eight characters.
    EXPECT_TRUE(readFrameList("1000000000000001 5\n0000000000000000\n", frames, badLine, 16));
    EXPECT_EQ(frames.size(), 2u);
    frames.clear();
    // The second line would be a good pattern for one register, but in a list for 16 outputs it is
    // refused, and by its own line number.
    EXPECT_FALSE(readFrameList("1000000000000001\n10000001\n", frames, badLine, 16));
    EXPECT_EQ(badLine, 2u);
    frames.clear();
    // With 0 the length may even change from line to line, here 8 and then 16, as long as each is
    // a multiple of 8.
    EXPECT_TRUE(readFrameList("10000001\n1000000000000001\n", frames, badLine, 0)) << "auto: any whole registers";
    // Nine characters are one register and a bit, so auto refuses them too.
    EXPECT_FALSE(readFrameList("100000011\n", frames, badLine, 0));
}

}  // namespace
