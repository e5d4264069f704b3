// The real Linux program under Xvfb, connected to a pseudo-terminal, ended from outside: by a
// signal (a logout, kill, Ctrl+C in the starting terminal), or by losing its display (its window
// destroyed by another program, its X connection cut by xkill, the X server ended). However it
// ends, short of SIGKILL, the port's settings are put back, its exclusive mode is off and its
// lock file is gone.
#include "panel/operator_window.h"
#include "platform/serial/lock_file.h"
#include "tests/e2e/desktop.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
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

// Whether the port is still in exclusive mode (TIOCEXCL), looked at through a second open, which
// root is allowed even then.
bool exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int on = 0;
    const bool known = ::ioctl(fd, TIOCGEXCL, &on) == 0;
    ::close(fd);
    return known && on != 0;
}

class ProgramOnPort : public ::testing::Test {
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
    // Connected to the pty, holding its lock (where the lock folder can be written) and exclusive.
    void connectToThePort() {
        startAndConnect(pty.slavePath);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitUntil([&] { return connected(); })) << "the program did not connect";
        EXPECT_TRUE(exclusive(pty.slavePath));
        if (::access(lockfile::directory().c_str(), W_OK) == 0) {
            EXPECT_EQ(readFile(lock), pidText(app.pid)) << "no lock file naming the program";
        }
    }
    void expectThePortPutBack() {
        termios after{};
        ASSERT_EQ(tcgetattr(pty.master, &after), 0);
        EXPECT_TRUE(sameTermios(after, before)) << "the port's settings were not put back";
        EXPECT_FALSE(exclusive(pty.slavePath)) << "the port was left exclusive";
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file stayed";
    }

    PseudoTerminal pty;
    termios before{};
    std::string lock;
    Child app;
    std::string window;
};

struct Stop {
    const char* name;
    int signal;
};

class StoppedBySignal : public ProgramOnPort, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedBySignal, WhileConnectedTheExitIsOrderly) {
    connectToThePort();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(::kill(app.pid, GetParam().signal), 0);
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the program did not end on " << GetParam().name;
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    expectThePortPutBack();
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

namespace {

// An X server (and window manager) of the test's own, named by DISPLAY while it runs, so a case
// may end it.
class PrivateDisplay {
public:
    bool start() {
        const char* shared = std::getenv("DISPLAY");
        sharedDisplay = shared != nullptr ? shared : "";
        // The server writes its display number on a line of its own, among whatever it warns about.
        server = startProcess({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        std::string output;
        std::string number;
        const bool reported = waitUntil([&] {
            awaitOutput(server, "\n" + std::to_string(::getpid()) + "\n", output, 1);  // whatever came within 1 s
            std::istringstream lines(output);
            for (std::string line; std::getline(lines, line) && lines.good();)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
            return !number.empty();
        });
        if (!reported) return false;
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        manager = startProcess({"openbox", "--sm-disable"});
        return waitUntil([] {
            return runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {}, 10).output.find("window id") !=
                   std::string::npos;
        });
    }
    void end() {
        ::kill(server.pid, SIGTERM);
        finish(server, 30);
    }
    ~PrivateDisplay() {
        manager = Child();
        server = Child();
        ::setenv("DISPLAY", sharedDisplay.c_str(), 1);
    }

private:
    std::string sharedDisplay;
    Child server;
    Child manager;
};

struct DisplayLoss {
    const char* name;
    const char* xdotool;  // the command that does it, or nullptr: the X server ends
    int exitCode;
};

class DisplayGoes : public ProgramOnPort, public ::testing::WithParamInterface<DisplayLoss> {
protected:
    void SetUp() override {
        ProgramOnPort::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(display.start()) << "no X server and window manager of the test's own";
    }
    void TearDown() override {
        ProgramOnPort::TearDown();  // the program first, while its display may still be there
    }

    PrivateDisplay display;
};

// A destroyed window is a close request; a lost connection leaves nothing to close, and the
// program says so in its exit code.
TEST_P(DisplayGoes, WhileConnectedThePortIsPutBack) {
    connectToThePort();
    ASSERT_FALSE(HasFatalFailure());

    if (GetParam().xdotool != nullptr) {
        ASSERT_EQ(runProcess({"xdotool", GetParam().xdotool, window}).exitCode, 0);
    } else {
        display.end();
    }
    const ProcessResult ended = finish(app, 30);
    EXPECT_FALSE(ended.timedOut) << "the program ran on";
    EXPECT_EQ(ended.exitCode, GetParam().exitCode) << ended.output;
    expectThePortPutBack();
}

INSTANTIATE_TEST_SUITE_P(Ways, DisplayGoes,
                         ::testing::Values(DisplayLoss{"WindowDestroyed", "windowclose", 0},
                                           DisplayLoss{"ConnectionCut", "windowkill", 1},
                                           DisplayLoss{"ServerEnded", nullptr, 1}),
                         [](const testing::TestParamInfo<DisplayLoss>& param) { return std::string(param.param.name); });

}  // namespace
