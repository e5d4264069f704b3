// A whole operator session with the real program, on a real X server, driven by real clicks at
// the window's client coordinates, with a pseudo-terminal as the port and the preloaded
// modem-line library telling what the board saw. Runs the Linux program natively, and the
// Windows program under Wine with the pty mapped to COM7.
#include "panel/operator_window.h"
#include "tests/e2e/controls.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/e2e_paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using e2e::anyProcessHolds;
using e2e::centreOf;
using e2e::Point;


using Lines = std::vector<std::string>;


using e2e::Program;

class OperatorSession : public ::testing::TestWithParam<Program> {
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
        log = testing::TempDir() + "klemmbit-session-" + std::to_string(getpid()) + "-" + program.name;
        ::unlink(log.c_str());
        portName = pty.slavePath;
        if (program.windows) {
            portName = "COM7";
            std::string failure;
            ASSERT_TRUE(mapWineComPort(e2e::WineRun, "COM7", pty.slavePath, failure)) << failure;
        }
        artefacts = std::string(e2e::ArtefactDir) + "/" + program.name + "-";
    }
    void TearDown() override {
        if (app.pid > 0) finish(app, 5);
        closeMaster(pty);
    }

    void start() {
        app = startProcess(GetParam().command,
                           {"LD_PRELOAD=" + std::string(e2e::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + log});
        ASSERT_GT(app.pid, 0);
        window = waitForWindow(app.pid, "Klemmbit");
        ASSERT_FALSE(window.empty()) << "no window titled Klemmbit from process " << app.pid;
    }
    void click(int control) {
        const Point at = centreOf(control);
        clickAt(window, at.x, at.y);
    }
    // Waits until the log holds `count` level changes, then returns them.
    Lines changesOnceThere(std::size_t count) {
        waitUntil([&] { return readLineLog(log).changes.size() >= count; });
        return readLineLog(log).changes;
    }
    // Clicks `control` and checks the frame it sends: the level changes in order, nothing after
    // them, and the outputs of the modelled board. `bits` is "10000000" with Bit1 first.
    void expectFrame(int control, const std::string& bits) {
        const std::size_t before = readLineLog(log).changes.size();
        const Lines expected = frameChanges(bits);
        click(control);
        changesOnceThere(before + expected.size());
        usleep(200000);  // anything more would follow straight on
        const Lines changes = readLineLog(log).changes;
        ASSERT_GE(changes.size(), before);
        EXPECT_EQ(Lines(changes.begin() + static_cast<long>(before), changes.end()), expected) << "frame " << bits;
        EXPECT_EQ(outputPattern(replay(changes)), bits);
    }
    // Whether no process holds the port open. Under Wine the descriptor may be the wineserver's,
    // and Wine takes no lock that another opener would run into, so look at every process.
    bool portIsFree() { return !anyProcessHolds(pty.slavePath); }

    PseudoTerminal pty;
    std::string log;
    std::string portName;
    std::string artefacts;
    Child app;
    std::string window;
};

TEST_P(OperatorSession, ConnectSendPatternsFailReconnectAndClose) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    screenshot(artefacts + "started.png");

    // Connect: the entry gets the port, the toggle is clicked, the lines come to rest.
    click(PortEntry);
    typeText(window, portName);
    click(ConnectToggle);
    ASSERT_TRUE(waitUntil([&] { return !portIsFree(); })) << "the program did not take the port";
    termios applied{};
    ASSERT_EQ(tcgetattr(pty.master, &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B300));
    EXPECT_EQ(applied.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    screenshot(artefacts + "connected.png");

    // A connect only brings the lines to rest, and they are at rest already: no level moves.
    usleep(300000);
    EXPECT_EQ(readLineLog(log).changes, Lines{}) << "a line moved while connecting";

    // Bit1 alone: nothing moves until "Übernehmen", then Bit1 goes to the wire first and shows
    // on output 1 (a frame that reads the same both ways would not tell the order).
    const std::size_t atRest = readLineLog(log).changes.size();
    click(BitBox1);
    usleep(300000);
    EXPECT_EQ(readLineLog(log).changes.size(), atRest) << "ticking a box sent something";
    screenshot(artefacts + "pattern-ticked.png");
    expectFrame(ApplyButton, "10000000");

    // Bit1, Bit2 and Bit3.
    click(BitBox2);
    click(BitBox3);
    expectFrame(ApplyButton, "11100000");

    expectFrame(AllOnButton, "11111111");
    screenshot(artefacts + "all-on.png");
    expectFrame(AllOffButton, "00000000");
    EXPECT_EQ(replay(readLineLog(log).changes).latchPulses, 4);

    // Disconnect: the port is let go without a further line change.
    const std::size_t beforeDisconnect = readLineLog(log).changes.size();
    click(ConnectToggle);
    EXPECT_TRUE(waitUntil([&] { return portIsFree(); })) << "the port stayed open after disconnecting";
    EXPECT_EQ(readLineLog(log).changes.size(), beforeDisconnect);

    // A port that isn't there: the message, dismissed with Enter, and still disconnected.
    click(PortEntry);
    typeText(window, GetParam().windows ? "COM8" : "/dev/klemmbit-no-such-port");
    click(ConnectToggle);
    const std::string message = waitForWindow(app.pid, "Fehler", 30);
    ASSERT_FALSE(message.empty()) << "no failure message";
    screenshot(artefacts + "failure-message.png");
    pressKey(message, "Return");
    EXPECT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); })) << "the message stayed";
    EXPECT_TRUE(portIsFree());

    // Reconnect, then close the window while connected: the port is closed and the exit code is 0.
    click(PortEntry);
    typeText(window, portName);
    click(ConnectToggle);
    ASSERT_TRUE(waitUntil([&] { return !portIsFree(); })) << "reconnect failed";
    requestClose(window);
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the program did not end on a close request";
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_TRUE(portIsFree());
}

// A second Klemmbit on the same port: its connect fails with the message, and the first one
// goes on driving the board. (Wine does not keep a second opener out, so the Linux program only.)
TEST(TwoInstances, TheSecondCannotTakeThePortFromTheFirst) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    const std::string log = testing::TempDir() + "klemmbit-two-" + std::to_string(getpid());
    ::unlink(log.c_str());
    const std::vector<std::string> watched = {"LD_PRELOAD=" + std::string(e2e::ModemLinesPreload),
                                              "KLEMMBIT_LINE_LOG=" + log};
    const auto clickControl = [](const std::string& window, int control) {
        const Point at = centreOf(control);
        clickAt(window, at.x, at.y);
    };

    // Each ends with this test, also when an assertion stops it early.
    Child first = startProcess({e2e::LinuxProgram}, watched);
    ASSERT_GT(first.pid, 0);
    const std::string firstWindow = waitForWindow(first.pid, "Klemmbit");
    ASSERT_FALSE(firstWindow.empty());
    clickControl(firstWindow, PortEntry);
    typeText(firstWindow, pty.slavePath);
    clickControl(firstWindow, ConnectToggle);
    ASSERT_TRUE(waitUntil([&] { return readLineLog(log).requests.size() >= 3; })) << "the first did not connect";

    Child second = startProcess({e2e::LinuxProgram});
    ASSERT_GT(second.pid, 0);
    const std::string secondWindow = waitForWindow(second.pid, "Klemmbit");
    ASSERT_FALSE(secondWindow.empty());
    clickControl(secondWindow, PortEntry);
    typeText(secondWindow, pty.slavePath);
    clickControl(secondWindow, ConnectToggle);
    const std::string message = waitForWindow(second.pid, "Fehler", 30);
    ASSERT_FALSE(message.empty()) << "the second connect did not fail";
    screenshot(std::string(e2e::ArtefactDir) + "/two-instances-refused.png");
    pressKey(message, "Return");
    EXPECT_TRUE(waitUntil([&] { return windowGone(second.pid, "Fehler"); }));

    // The first still drives the board.
    clickControl(firstWindow, AllOnButton);
    EXPECT_TRUE(waitUntil([&] { return outputPattern(replay(readLineLog(log).changes)) == "11111111"; }));
    screenshot(std::string(e2e::ArtefactDir) + "/two-instances-first-all-on.png");

    requestClose(firstWindow);
    requestClose(secondWindow);
    EXPECT_EQ(finish(first, 30).exitCode, 0);
    EXPECT_EQ(finish(second, 30).exitCode, 0);
    closeMaster(pty);
}

// A close request sent the moment the window appears, start after start: each one ends the
// program, none waits for a second.
TEST(CloseRequest, RightAfterTheWindowAppearsEachEndsTheProgram) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
    constexpr int Starts = 20;
    int ignored = 0;
    for (int start = 1; start <= Starts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        Child app = startProcess({e2e::LinuxProgram});
        ASSERT_GT(app.pid, 0);
        const std::vector<std::string> search = {"xdotool", "search", "--all", "--pid", std::to_string(app.pid),
                                                 "--onlyvisible", "--name", "^Klemmbit$"};
        std::string window;
        ASSERT_TRUE(waitUntil([&] {
            window = runProcess(search, {}, 10).output;
            return !window.empty();
        })) << "no window";
        requestClose(window.substr(0, window.find('\n')));
        const ProcessResult ended = finish(app, 15);
        if (ended.timedOut) ++ignored;
        EXPECT_EQ(ended.exitCode, 0) << ended.output;
    }
    EXPECT_EQ(ignored, 0) << "close requests ignored in " << ignored << " of " << Starts << " starts";
}

INSTANTIATE_TEST_SUITE_P(Programs, OperatorSession,
                         ::testing::Values(Program{"linux", {e2e::LinuxProgram}, false},
                                           Program{"windows", {e2e::WineRun, e2e::WindowsProgram}, true}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
