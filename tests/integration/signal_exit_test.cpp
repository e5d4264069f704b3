// The real Linux program under Xvfb, connected to a pseudo-terminal, stopped by a signal (a logout,
// kill, Ctrl+C in the starting terminal): it ends as if its window had been closed, with exit
// code 0, the port's settings put back and its lock file gone.
#include "panel/operator_window.h"
#include "platform/lock_file.h"
#include "tests/e2e/desktop.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const LinuxProgram = KLEMMBIT_LINUX_PROGRAM;

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetospeed(&a) == cfgetospeed(&b) &&
           cfgetispeed(&a) == cfgetispeed(&b);
}

struct Stop {
    const char* name;
    int signal;
};

class StoppedBySignal : public ::testing::TestWithParam<Stop> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        // As another program might have left it: 9600 baud, cooked, echo.
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &t), 0);
        ASSERT_EQ(tcgetattr(pty.master, &before), 0);
        lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
    }
    void TearDown() override {
        if (app.pid > 0) finish(app, 5);
        ::unlink(lock.c_str());
        closeMaster(pty);
    }
    void click(int control) {
        const gui::ControlRow& row = ControlTable[static_cast<std::size_t>(control - 1)];
        clickAt(window, row.x + row.width / 2, row.y + row.height / 2);
    }
    void startAndConnect(const std::string& portName) {
        app = startProcess({LinuxProgram});
        window = waitForWindow(app.pid, "Klemmbit");
        ASSERT_FALSE(window.empty()) << "no window titled Klemmbit";
        click(PortEntry);
        typeText(window, portName);
        click(ConnectToggle);
    }
    bool connected() {
        termios t{};
        return tcgetattr(pty.master, &t) == 0 && cfgetospeed(&t) == B300;
    }

    PseudoTerminal pty;
    termios before{};
    std::string lock;
    Child app;
    std::string window;
};

TEST_P(StoppedBySignal, WhileConnectedTheExitIsOrderly) {
    startAndConnect(pty.slavePath);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return connected(); })) << "the program did not connect";
    const bool lockable = ::access(lockfile::directory().c_str(), W_OK) == 0;
    if (lockable) {
        EXPECT_EQ(readFile(lock), pidText(app.pid)) << "no lock file naming the program";
    }

    ASSERT_EQ(::kill(app.pid, GetParam().signal), 0);
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the program did not end on " << GetParam().name;
    EXPECT_EQ(ended.exitCode, 0) << ended.output;

    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_TRUE(sameTermios(after, before)) << "the port's settings were not put back";
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
}

// A failure message is up, with a modal loop of its own: the signal dismisses it and still ends
// the program.
TEST_P(StoppedBySignal, WhileAFailureMessageShows) {
    startAndConnect("/dev/klemmbit-no-such-port");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(waitForWindow(app.pid, "Fehler", 30).empty()) << "no failure message";

    ASSERT_EQ(::kill(app.pid, GetParam().signal), 0);
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the program did not end on " << GetParam().name;
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedBySignal,
                         ::testing::Values(Stop{"SIGTERM", SIGTERM}, Stop{"SIGHUP", SIGHUP}, Stop{"SIGINT", SIGINT}),
                         [](const testing::TestParamInfo<Stop>& param) { return std::string(param.param.name); });

}  // namespace
