// What the operator is told, on the real programs under a real X server: a port pulled out in
// the middle of a session, bursts of clicks on the toggle, a close request while a message shows,
// why a connect failed, and what a screen reader hears. The Linux program is read the way a
// screen reader reads it (AT-SPI, through observe_gtk.py); of the Windows program under Wine,
// what shows from outside is checked here and its message texts by the Windows inspector.
#include "panel/operator_window.h"
#include "tests/e2e/controls.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/e2e_paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using e2e::anyProcessHolds;
using e2e::centreOf;
using e2e::Point;

using Lines = std::vector<std::string>;


Lines splitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The Linux program as a screen reader sees it: "box Bit1 0", "toggle Verbinden 1",
// "message Fehler | first sentence | detail | x y w h | OK x y w h".
Lines observe(int pid, const std::string& what = "state") {
    return splitLines(runProcess({"/usr/bin/python3", e2e::ObserveGtk, what, std::to_string(pid)}, {}, 60).output);
}

std::string lineStarting(const Lines& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0) return line;
    return {};
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find(" | ", from)) != std::string::npos; from = bar + 3)
        parts.push_back(line.substr(from, bar - from));
    parts.push_back(line.substr(from));
    return parts;
}

std::string boxes(const Lines& state) {
    std::string pattern;
    for (int bit = 1; bit <= 8; ++bit) {
        const std::string line = lineStarting(state, "box Bit" + std::to_string(bit) + " ");
        pattern += line.empty() ? '?' : line.back();
    }
    return pattern;
}

using e2e::Program;

class OperatorMessages : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        const Program& program = GetParam();
        if (::access(program.command.back().c_str(), R_OK) != 0) {
            if (e2e::mustRun(program.windows)) GTEST_FAIL() << "missing " << program.command.back();
            GTEST_SKIP() << "not built: " << program.command.back();
        }
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        // The port is a link the test can point at a new pty, as a new adapter would be plugged in.
        const std::string tag = std::to_string(getpid()) + "-" + program.name;
        portLink = testing::TempDir() + "klemmbit-port-" + tag;
        ::unlink(portLink.c_str());
        ASSERT_EQ(::symlink(pty.slavePath.c_str(), portLink.c_str()), 0);
        log = testing::TempDir() + "klemmbit-messages-" + tag;
        ::unlink(log.c_str());
        portName = portLink;
        if (program.windows) {
            portName = "COM7";
            std::string failure;
            ASSERT_TRUE(mapWineComPort(e2e::WineRun, "COM7", portLink, failure)) << failure;
        }
        artefacts = std::string(e2e::ArtefactDir) + "/" + program.name + "-";
    }
    void TearDown() override {
        if (app.pid > 0) finish(app, 5);
        closeMaster(pty);
        ::unlink(portLink.c_str());
    }

    bool windows() const { return GetParam().windows; }

    void start(const std::vector<std::string>& environment = {}) {
        std::vector<std::string> command = GetParam().command;
        if (windows()) {
            // Wine's server opens the port without O_NOCTTY and, a session leader, takes it as
            // its controlling terminal: pulling the port out sends it SIGHUP, on which it writes
            // a dump of its objects (megabytes) to the output it shares with the program. Into
            // a pipe that nobody reads before the program ends, that write would stop the
            // server, and every Windows call of the program with it; a file takes it all.
            command.insert(command.begin(), {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh",
                                             log + ".output"});
        }
        std::vector<std::string> all = {"LD_PRELOAD=" + std::string(e2e::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + log};
        all.insert(all.end(), environment.begin(), environment.end());
        app = startProcess(command, all);
        window = waitForWindow(app.pid, "Klemmbit");
        ASSERT_FALSE(window.empty()) << "no window titled Klemmbit";
    }
    void click(int control) {
        const Point at = centreOf(control);
        clickAt(window, at.x, at.y);
    }
    void enterName(const std::string& name) {
        click(PortEntry);
        typeText(window, name);
    }
    std::string message(int timeoutSeconds = 30) { return waitForWindow(app.pid, "Fehler", timeoutSeconds); }
    void dismiss(const std::string& box) {
        pressKey(box, "Return");
        EXPECT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); })) << "the message stayed";
    }
    // Under Wine the descriptor may be the wineserver's, so every process is looked at.
    bool portIsFree() { return !anyProcessHolds(pty.slavePath); }
    Lines changesOnceThere(std::size_t count) {
        waitUntil([&] { return readLineLog(log).changes.size() >= count; });
        return readLineLog(log).changes;
    }
    // Plugs in another adapter under the same name.
    void replug() {
        closeMaster(pty);
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        ::unlink(portLink.c_str());
        ASSERT_EQ(::symlink(pty.slavePath.c_str(), portLink.c_str()), 0);
    }

    PseudoTerminal pty;
    std::string portLink;
    std::string log;
    std::string portName;
    std::string artefacts;
    Child app;
    std::string window;
};

TEST_P(OperatorMessages, APortPulledOutIsReportedAndTheBoxesStayAsTheyWere) {
    // A German user (glibc honours LANGUAGE in any locale but C): the system's words come in German.
    start({"LANG=C.UTF-8", "LC_ALL=", "LANGUAGE=de"});
    ASSERT_FALSE(HasFatalFailure());
    enterName(portName);
    click(ConnectToggle);
    ASSERT_TRUE(waitUntil([&] { return !portIsFree(); })) << "the program did not take the port";
    click(BitBox2);
    click(BitBox5);

    closeMaster(pty);  // the adapter is pulled out, and a moment later the operator clicks
    std::this_thread::sleep_for(std::chrono::seconds(1));
    click(AllOnButton);
    const std::string box = message();
    screenshot(artefacts + "port-lost.png");
    ASSERT_FALSE(box.empty()) << "a lost port went unreported";
    if (!windows()) {
        const Lines state = observe(app.pid);
        const std::vector<std::string> shown = fields(lineStarting(state, "message "));
        ASSERT_GE(shown.size(), 3u) << lineStarting(state, "message ");
        EXPECT_EQ(shown[1], "Die Verbindung zu '" + portName + "' ist verloren gegangen.");
        EXPECT_EQ(shown[2], "Das Ger\u00e4t '" + portName + "' ist nicht mehr da (Eingabe-/Ausgabefehler). "
                            "Den Adapter wieder einstecken, dann \u201eVerbinden\u201c dr\u00fccken.");
    }
    EXPECT_TRUE(waitUntil([&] { return portIsFree(); })) << "the lost port was not closed";
    dismiss(box);
    if (!windows()) {
        const Lines state = observe(app.pid);
        EXPECT_EQ(boxes(state), "01001000") << "all on must not tick the boxes when the frame was lost";
        EXPECT_EQ(lineStarting(state, "toggle "), "toggle Verbinden 0");
    }

    // A new adapter under the same name: one click connects (so the toggle was up), and apply
    // sends the boxes as they were before the port was lost.
    replug();
    ASSERT_FALSE(HasFatalFailure());
    const std::size_t before = readLineLog(log).changes.size();
    click(ConnectToggle);
    ASSERT_TRUE(waitUntil([&] { return !portIsFree(); })) << "the toggle did not connect with one click";
    click(ApplyButton);
    // Rest (Data was left high by nothing: at most three changes), two 1 bits, six 0 bits, latch.
    EXPECT_TRUE(waitUntil([&] { return outputPattern(replay(readLineLog(log).changes)) == "01001000"; }))
        << "the board got " << outputPattern(replay(changesOnceThere(before + 4 + 4 + 12 + 2)));
    requestClose(window);
    EXPECT_EQ(finish(app, 30).exitCode, 0);
}

// The Windows program's control texts under Wine (its message box's text is its static control's,
// number 0xFFFF), read by the Windows build's helper; control lines end up joined by blanks.
std::string windowsControlText(const std::string& title, int control) {
    const std::string helper = std::string(e2e::WindowsTools) + "/window_text.exe";
    const std::string prefix = std::to_string(control) + "\t";
    for (std::string line : splitLines(runProcess({e2e::WineRun, helper, title}).output)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return {};
}

// An adapter that can't switch a line, as the test board plays it (its personality read from a
// file before every request, so it can change in the middle of a session). Refused at connect:
// the message names the line, nothing stays open, and the toggle is up again (one click then
// connects). Refused from the middle of a session on: the next frame runs to its end, the
// message names the line, the port is let go and the boxes stay as they were.
TEST_P(OperatorMessages, ALineTheAdapterRefusesIsNamedAndThePortLetGo) {
    const std::string boardFile = log + ".board";
    std::ofstream(boardFile) << "\n";
    start({"KLEMMBIT_BOARD_FILE=" + boardFile, "LANG=C.UTF-8", "LC_ALL=", "LANGUAGE=de"});
    ASSERT_FALSE(HasFatalFailure());
    enterName(portName);
    // The message as the operator reads it: its first sentence and its reason.
    const auto shown = [&] {
        if (windows()) return windowsControlText("Fehler", 0xFFFF);
        std::string line;
        waitUntil([&] { return !(line = lineStarting(observe(app.pid), "message ")).empty(); });
        const std::vector<std::string> parts = fields(line);
        return parts.size() >= 3 ? parts[1] + " " + parts[2] : line;
    };
    const auto latches = [&] {
        const Lines requests = readLineLog(log).requests;
        return std::count(requests.begin(), requests.end(), "TIOCSBRK");
    };
    struct Case {
        const char* personality;
        const char* cannot;
        const char* remedy;  // what to use instead
    };
    // A break refused however the driver says it (no break control, a CDC device that declares
    // none, a PL2303 clone that stalls the request) names the families that hold one.
    const char* const breakRemedy = "der einen Break halten kann: FTDI, CP210x, CH340 mit Break oder einen originalen PL2303";
    const Case cases[] = {
        {"break-refused", "kann keinen Break auf TXD halten", breakRemedy},
        {"break-unsupported", "kann keinen Break auf TXD halten", breakRemedy},
        {"break-stalled", "kann keinen Break auf TXD halten", breakRemedy},
        {"no-modem-lines", "kann die Leitungen DTR (Daten) und RTS (Takt) nicht schalten",
         "Einen Adapter mit den Leitungen DTR und RTS verwenden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        std::ofstream(boardFile) << c.personality << "\n";
        click(ConnectToggle);
        std::string box = message();
        ASSERT_FALSE(box.empty()) << "a connect to an adapter that can't switch a line went unreported";
        std::string text = shown();
        EXPECT_NE(text.find("Konnte nicht mit '" + portName + "' verbinden..."), std::string::npos) << text;
        EXPECT_NE(text.find(c.cannot), std::string::npos) << text;
        EXPECT_NE(text.find(c.remedy), std::string::npos) << text;
        screenshot(artefacts + "refused-" + c.personality + ".png");
        EXPECT_TRUE(waitUntil([&] { return portIsFree(); })) << "the port stays open after the failed connect";
        dismiss(box);
        if (!windows()) {
            EXPECT_EQ(lineStarting(observe(app.pid), "toggle "), "toggle Verbinden 0");
        }

        // A working adapter again: one click connects, a box is ticked, then the adapter refuses.
        std::ofstream(boardFile) << "\n";
        click(ConnectToggle);
        ASSERT_TRUE(waitUntil([&] { return !portIsFree(); })) << "the toggle did not connect with one click";
        click(BitBox3);
        const long latchesBefore = latches();
        std::ofstream(boardFile) << c.personality << "\n";
        click(ApplyButton);
        box = message();
        ASSERT_FALSE(box.empty()) << "a line refused in a session went unreported";
        text = shown();
        // The adapter is still there: headlined as a refusal, not as a lost connection. (The
        // Windows window's text comes back in its code page, so the umlaut is left out here.)
        const std::size_t headline = text.find("Die Schnittstelle '" + portName + "' hat eine Leitungs");
        EXPECT_NE(headline, std::string::npos) << text;
        EXPECT_NE(text.find("nderung abgelehnt.", headline), std::string::npos) << text;
        EXPECT_EQ(text.find("verloren"), std::string::npos) << text;
        EXPECT_NE(text.find(c.cannot), std::string::npos) << text;
        EXPECT_EQ(latches(), latchesBefore + 1) << "the frame did not run to its end";
        EXPECT_TRUE(waitUntil([&] { return portIsFree(); })) << "the port stays open after the refusal";
        dismiss(box);
        if (!windows()) {
            const Lines state = observe(app.pid);
            EXPECT_EQ(boxes(state), "00100000");
            EXPECT_EQ(lineStarting(state, "toggle "), "toggle Verbinden 0");
        }
        click(BitBox3);  // as it was before the case
    }
    std::ofstream(boardFile) << "\n";
    requestClose(window);
    EXPECT_EQ(finish(app, 30).exitCode, 0);
    ::unlink(boardFile.c_str());
}

TEST_P(OperatorMessages, EveryClickInABurstCountsOnce) {
    // Clicks a millisecond apart reach a Wine window through Wine's own X11 input path, which
    // now and then drops one of them (seen in one run of three); the program cannot count what
    // never reaches it, so the exact count is checked on the Linux program only.
    if (windows()) GTEST_SKIP() << "Wine's X11 input drops some clicks of a 1 ms burst";
    start();
    ASSERT_FALSE(HasFatalFailure());
    enterName(portName);
    const Point toggle = centreOf(ConnectToggle);
    const auto burst = [&](int clicks) {
        runProcess({"xdotool", "windowactivate", "--sync", window});
        // No --sync on the move, as in clickAt: the pointer may be on the toggle already.
        runProcess({"xdotool", "mousemove", "--window", window, std::to_string(toggle.x), std::to_string(toggle.y),
                    "click", "--repeat", std::to_string(clicks), "--delay", "1", "1"});
    };
    const auto toggleLine = [&] { return lineStarting(observe(app.pid), "toggle "); };
    // The program takes all input in order, so a click on Bit8 after a burst is answered only once
    // every click of the burst has been: when the box shows it, what the port and the toggle
    // show is final. (Before, a burst with an even count looked done before it had even begun.)
    bool marked = false;
    const auto answeredAll = [&] {
        click(BitBox8);
        marked = !marked;
        const std::string box = std::string("box Bit8 ") + (marked ? "1" : "0");
        return waitUntil([&] { return lineStarting(observe(app.pid), "box Bit8 ") == box; }, 30);
    };
    for (int clicks : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(clicks) + " clicks on a working port");
        const bool odd = clicks % 2 == 1;
        burst(clicks);
        ASSERT_TRUE(answeredAll()) << "a click after the burst was not answered";
        EXPECT_EQ(!portIsFree(), odd) << "held by " << e2e::holdersOf(pty.slavePath);
        EXPECT_EQ(toggleLine(), odd ? "toggle Trennen 1" : "toggle Verbinden 0");
        EXPECT_TRUE(windowGone(app.pid, "Fehler")) << "a burst on a working port showed a message";
        if (!portIsFree()) {
            click(ConnectToggle);
            ASSERT_TRUE(waitUntil([&] { return portIsFree(); }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // no double click with the next burst
    }

    // On a name that fails, each click is one attempt, and each attempt is answered once the
    // message before it is dismissed; the program ends released and disconnected.
    enterName(windows() ? "COM8" : "/dev/klemmbit-no-such-port");
    const auto exists = [&](const std::string& id) {
        return runProcess({"xdotool", "getwindowname", id}).exitCode == 0 && !windowGone(app.pid, "Fehler");
    };
    for (int clicks : {2, 3}) {
        SCOPED_TRACE(std::to_string(clicks) + " clicks on a missing port");
        burst(clicks);
        int messages = 0;
        for (std::string box; !(box = message(5)).empty() && messages < 10;) {
            ++messages;
            pressKey(box, "Return");
            EXPECT_TRUE(waitUntil([&] { return !exists(box) || waitForWindow(app.pid, "Fehler", 1) != box; }))
                << "the message stayed";
        }
        // Clicks made before the first message appeared are answered one by one; a click that
        // comes once it shows is held off by it, as any modal message does. How many came
        // before depends on the machine's pace, so: at least one, at most one per click.
        EXPECT_GE(messages, 1);
        EXPECT_LE(messages, clicks);
        EXPECT_TRUE(portIsFree());
        if (!windows()) {
            EXPECT_EQ(toggleLine(), "toggle Verbinden 0");
        }
    }
    requestClose(window);
    EXPECT_EQ(finish(app, 30).exitCode, 0);
}

TEST_P(OperatorMessages, ACloseRequestWhileTheMessageShowsEndsTheProgramOnceItIsDismissed) {
    if (windows()) GTEST_SKIP() << "Wine drops the window manager's close request for a disabled window; "
                                   "the Windows inspector covers WM_CLOSE from another program";
    start();
    ASSERT_FALSE(HasFatalFailure());
    enterName("/dev/klemmbit-no-such-port");
    click(ConnectToggle);
    const std::string box = message();
    ASSERT_FALSE(box.empty());
    requestClose(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(windowGone(app.pid, "Fehler")) << "the close request swept the message away";
    dismiss(box);
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the close request was lost";
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, OperatorMessages,
                         ::testing::Values(Program{"linux", {e2e::LinuxProgram}, false},
                                           Program{"windows", {e2e::WineRun, e2e::WindowsProgram}, true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

// ---- The Linux program, read through AT-SPI ----

class LinuxMessages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        app = startProcess({e2e::LinuxProgram});
        window = waitForWindow(app.pid, "Klemmbit");
        ASSERT_FALSE(window.empty());
    }
    void TearDown() override {
        if (app.pid > 0) finish(app, 5);
    }
    void click(int control) {
        const Point at = centreOf(control);
        clickAt(window, at.x, at.y);
    }
    // The entry's text, set as a paste would, however long.
    void setName(const std::string& name) {
        const std::string file = testing::TempDir() + "klemmbit-name-" + std::to_string(getpid());
        std::ofstream(file, std::ios::binary) << name;
        const ProcessResult set = runProcess({"/usr/bin/python3", e2e::ObserveGtk, "settext", std::to_string(app.pid), file});
        ::unlink(file.c_str());
        ASSERT_EQ(set.exitCode, 0) << set.output;
    }
    // Connects to `name` and returns the message's fields: title, first sentence, detail, frame, OK.
    std::vector<std::string> failedConnect(const std::string& name) {
        setName(name);
        click(ConnectToggle);
        box = waitForWindow(app.pid, "Fehler", 30);
        if (box.empty()) return {};
        std::string line;
        waitUntil([&] { return !(line = lineStarting(observe(app.pid), "message ")).empty(); });
        return fields(line);
    }

    Child app;
    std::string window;
    std::string box;  // the message window, once there is one
};

std::string ownCommandName() {
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

TEST_F(LinuxMessages, AFailedConnectSaysWhyBelowTheFirstSentence) {
    PseudoTerminal held = openPseudoTerminal();
    ASSERT_GE(held.master, 0);
    // Close-on-exec: the xdotool and observer processes started below must not inherit it, or the
    // program may find one of them holding the port first (process numbers wrap, so one can
    // come before this test's) and name it instead of this test.
    const int holder = ::open(held.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << "another program holds the port";
    const std::string notATerminal = testing::TempDir() + "klemmbit-plain-file-" + std::to_string(getpid());
    std::ofstream(notATerminal) << "no port\n";
    const std::string sixty = "/dev/klemmbit-" + std::string(46, 'n');
    ASSERT_EQ(sixty.size(), 60u);

    struct Case {
        std::string name;
        std::string reason;  // what the detail must say
    };
    const std::vector<Case> cases = {
        {"/dev/klemmbit-no-such-port", "Das Ger\u00e4t '/dev/klemmbit-no-such-port' gibt es nicht. "},
        // This test holds it: the reason names it.
        {held.slavePath, "'" + held.slavePath + "' wird schon von " + ownCommandName() + " (Prozess " +
                             std::to_string(::getpid()) + ") benutzt."},
        {notATerminal, "'" + notATerminal + "' ist keine serielle Schnittstelle"},
        {sixty, "Der Name ist l\u00e4nger als 59 Zeichen; versucht wurden nur die ersten 59."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> shown = failedConnect(c.name);
        ASSERT_GE(shown.size(), 3u) << "no message";
        EXPECT_EQ(shown[0], "message Fehler");
        EXPECT_EQ(shown[1], "Konnte nicht mit '" + c.name + "' verbinden...");
        EXPECT_NE(shown[2].find(c.reason), std::string::npos) << shown[2];
        if (c.name == held.slavePath) screenshot(std::string(e2e::ArtefactDir) + "/linux-message-in-use.png");
        pressKey(box, "Return");
        ASSERT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); }));
    }
    ::close(holder);
    closeMaster(held);
    ::unlink(notATerminal.c_str());
}

TEST_F(LinuxMessages, AMessageAboutAHugeNameFitsTheScreenAndOkClosesItWithAClick) {
    for (std::size_t length : {std::size_t{10000}, std::size_t{1} << 20}) {
        SCOPED_TRACE(std::to_string(length) + " characters");
        const std::string name = "ANFANG" + std::string(length - 10, 'x') + "ENDE";
        const std::vector<std::string> shown = failedConnect(name);
        ASSERT_GE(shown.size(), 5u) << "no message";
        // Its first and last 38 characters, around an ellipsis: of what the entry took in (GTK
        // keeps at most 65535 characters in an entry).
        std::size_t taken = 0;
        ASSERT_EQ(std::sscanf(lineStarting(observe(app.pid), "entry ").c_str(), "entry %zu", &taken), 1);
        ASSERT_GT(taken, 80u);
        const std::string entry = name.substr(0, taken);
        EXPECT_EQ(shown[1], "Konnte nicht mit '" + entry.substr(0, 38) + "\u2026" + entry.substr(taken - 38) +
                                "' verbinden...");
        EXPECT_NE(shown[2].find("in der Mitte gek\u00fcrzt"), std::string::npos) << shown[2];
        if (length == 10000) screenshot(std::string(e2e::ArtefactDir) + "/linux-message-long-name.png");

        int x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(shown[3].c_str(), "%d %d %d %d", &x, &y, &width, &height), 4) << shown[3];
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + width, 1024) << "wider than the screen";
        EXPECT_LE(y + height, 768);
        int okX = 0, okY = 0, okWidth = 0, okHeight = 0;
        ASSERT_EQ(std::sscanf(shown[4].c_str(), "OK %d %d %d %d", &okX, &okY, &okWidth, &okHeight), 4) << shown[4];
        runProcess({"xdotool", "mousemove", "--sync", std::to_string(okX + okWidth / 2),
                    std::to_string(okY + okHeight / 2), "click", "1"});
        EXPECT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); })) << "a click on OK did not close it";
        EXPECT_EQ(lineStarting(observe(app.pid), "toggle "), "toggle Verbinden 0");
    }
}

// The Linux program in a private mount namespace whose /sys/class/tty and /sys/bus are made up:
// a CH340 on USB with no tty (taken away from its driver), and the same with the ttyUSB0 its
// driver made. A connect to a name that is not there names the adapter only when it has no port,
// and the port list in the message holds only what has one.
class LinuxMessagesOnMadeUpSys : public LinuxMessages {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        tree = fs::path(testing::TempDir()) / ("klemmbit-madeup-sys-" + std::to_string(getpid()));
    }
    void TearDown() override {
        LinuxMessages::TearDown();
        fs::remove_all(tree);
    }
    void put(const std::string& path, const std::string& content) {
        fs::create_directories((tree / path).parent_path());
        std::ofstream(tree / path) << content << "\n";
    }
    // Links point into the tree by absolute path: /sys/devices is this machine's own.
    void link(const std::string& path, const std::string& target) {
        fs::create_directories((tree / path).parent_path());
        fs::create_directory_symlink(tree / target, tree / path);
    }
    void madeUp(bool withPort) {
        fs::remove_all(tree);
        fs::create_directories(tree / "class-tty");
        fs::create_directories(tree / "bus/usb/devices");
        const std::string device = "devices/usb1/1-2";
        put(device + "/idVendor", "1a86");
        put(device + "/idProduct", "7523");
        put(device + "/product", "USB Serial");
        put(device + "/1-2:1.0/bInterfaceClass", "ff");
        link("bus/usb/devices/1-2", device);
        link("bus/usb/devices/1-2:1.0", device + "/1-2:1.0");
        if (withPort) {
            const std::string tty = device + "/1-2:1.0/ttyUSB0/tty/ttyUSB0";
            put(tty + "/dev", "188:0");
            link("class-tty/ttyUSB0", tty);
            link(tty + "/device", device + "/1-2:1.0/ttyUSB0");
        }
    }
    void startInNamespace() {
        // Both mounts or no program: without them this machine's own ports would be listed.
        app = startProcess({"unshare", "--mount", "sh", "-c",
                            "mount --bind \"$1\" /sys/class/tty && mount --bind \"$2\" /sys/bus && shift 2 && "
                            "exec \"$@\"",
                            "sh", (tree / "class-tty").string(), (tree / "bus").string(), e2e::LinuxProgram});
        window = waitForWindow(app.pid, "Klemmbit");
    }

    fs::path tree;
};

TEST_F(LinuxMessagesOnMadeUpSys, AMissingDeviceNamesAPluggedInAdapterThatHasNoPort) {
    const std::string stranded =
        "Ein USB-Seriell-Adapter (CH340, 1a86:7523) ist eingesteckt, hat aber keine Schnittstelle bekommen: meist hat "
        "ein anderes Programm wie brltty ihn belegt, oder sein Treiber fehlt. Das Programm beenden oder deinstallieren "
        "(brltty braucht nur, wer eine Braillezeile benutzt), dann den Adapter aus- und wieder einstecken.";
    struct Case {
        bool withPort;
        std::string detail;
    };
    const Case cases[] = {
        {false, "Das Ger\u00e4t '/dev/ttyUSB77' gibt es nicht. Keine seriellen Schnittstellen gefunden. " + stranded},
        {true, "Das Ger\u00e4t '/dev/ttyUSB77' gibt es nicht. Vorhandene Schnittstellen: ttyUSB0 (USB Serial)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withPort ? "the CH340 with its ttyUSB0" : "the CH340 without a port");
        madeUp(c.withPort);
        startInNamespace();
        ASSERT_FALSE(window.empty()) << "no window titled Klemmbit";
        const std::vector<std::string> shown = failedConnect("ttyUSB77");
        ASSERT_GE(shown.size(), 3u) << "no message";
        EXPECT_EQ(shown[1], "Konnte nicht mit 'ttyUSB77' verbinden...");
        EXPECT_EQ(shown[2], c.detail);
        if (!c.withPort) screenshot(std::string(e2e::ArtefactDir) + "/linux-message-adapter-without-port.png");
        pressKey(box, "Return");
        ASSERT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); }));
        requestClose(window);
        EXPECT_EQ(finish(app, 30).exitCode, 0);
    }
}

// The message is modal: a click or a key on the window while it shows is refused, not kept and
// answered once the message is dismissed. The toggle clicked, or pressed with Space, meanwhile
// makes no second attempt.
TEST_F(LinuxMessages, InputWhileTheMessageShowsIsDroppedNotAnsweredLater) {
    const Point toggle = centreOf(ConnectToggle);
    struct Case {
        const char* what;
        const char* screenshot;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"a click on the toggle", "/linux-click-while-message.png",
         [&] {
             // Not raised first: the window manager would give the focus to the message anyway.
             runProcess({"xdotool", "mousemove", "--window", window, std::to_string(toggle.x),
                         std::to_string(toggle.y), "click", "1"});
         }},
        {"Space on the toggle, its window given the focus", "/linux-key-while-message.png",
         [&] {
             // The toggle has the window's focus since it was clicked; the keyboard's focus is
             // put on the window itself, past the message, as a click on its frame could.
             runProcess({"xdotool", "windowfocus", window});
             ASSERT_TRUE(waitUntil([&] { return runProcess({"xdotool", "getwindowfocus"}).output == window + "\n"; }))
                 << "the window behind the message did not get the keyboard's focus";
             runProcess({"xdotool", "key", "--clearmodifiers", "space"});
         }},
    };
    bool bit1 = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setName("/dev/klemmbit-no-such-port");
        click(ConnectToggle);
        box = waitForWindow(app.pid, "Fehler", 30);
        ASSERT_FALSE(box.empty()) << "no message";
        // The message opens over the window; in the screen's corner it leaves the toggle free.
        runProcess({"xdotool", "windowmove", "--sync", box, "0", "0"});
        c.meanwhile();
        ASSERT_FALSE(HasFatalFailure());
        screenshot(std::string(e2e::ArtefactDir) + c.screenshot);
        pressKey(box, "Return");
        ASSERT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); }))
            << "the message stayed, or another came at once";

        // Input is answered in order: once a click made after the dismissal has changed Bit1, a
        // click or key kept from before it would have been answered too.
        click(BitBox1);
        bit1 = !bit1;
        const std::string shows = std::string("box Bit1 ") + (bit1 ? "1" : "0");
        EXPECT_TRUE(waitUntil([&] { return lineStarting(observe(app.pid), "box Bit1 ") == shows; }, 30))
            << "the click after the dismissal was not answered";
        EXPECT_TRUE(windowGone(app.pid, "Fehler")) << "the input made while the message showed was answered: a second attempt";
        EXPECT_EQ(lineStarting(observe(app.pid), "toggle "), "toggle Verbinden 0");
    }
}

TEST_F(LinuxMessages, AScreenReaderNamesTheEntryByItsLabelAndSkipsTheEmptyWebLabel) {
    const Lines tree = observe(app.pid, "tree");
    std::string entry, webLabel;
    for (const std::string& line : tree) {
        const std::string trimmed = line.substr(line.find_first_not_of(' '));
        if (trimmed.rfind("text | ", 0) == 0) entry = trimmed;
        if (trimmed.rfind("redundant object | ", 0) == 0) webLabel = trimmed;
    }
    EXPECT_EQ(entry.rfind("text | Deine Schnittstelle: | text=COM1", 0), 0u) << entry;
    EXPECT_NE(entry.find("labelled-by=Deine Schnittstelle:"), std::string::npos) << entry;
    EXPECT_FALSE(webLabel.empty()) << "the empty web label is not marked for screen readers to pass over";
}

}  // namespace
