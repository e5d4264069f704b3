// The register link with the real POSIX serial backend on real pseudo-terminals.
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "platform/serial/serial.h"
#include "tests/integration/paths.h"
#include "tests/support/board_model.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A pty takes a break without a trace, and its modem lines are the test board's, so what the
// backend asks of the lines can't be read off it. The test board linked into this program hands
// every request to this program as well: one on the watched port also drives a board model with
// what it would do to a real port's lines.
std::string theWatchedPort;
BoardModel theBoard;

bool onWatchedPort(int fd) {
    if (theWatchedPort.empty()) return false;
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error) == theWatchedPort;
}

void driveWatchedBoard(int fd, unsigned long request, const void* argument) {
    const int bits = argument != nullptr && (request == TIOCMBIS || request == TIOCMBIC) ? *static_cast<const int*>(argument) : 0;
    if (!onWatchedPort(fd)) return;
    if (request == TIOCSBRK || request == TIOCCBRK) driveBoard(theBoard, BoardSignal::Break, request == TIOCSBRK);
    if ((bits & TIOCM_DTR) != 0) driveBoard(theBoard, BoardSignal::Dtr, request == TIOCMBIS);
    if ((bits & TIOCM_RTS) != 0) driveBoard(theBoard, BoardSignal::Rts, request == TIOCMBIS);
}

}  // namespace

// Called by the test board linked into this program for every request it passes on.
extern "C" void klemmbit_board_request(int fd, unsigned long request, const void* argument) {
    driveWatchedBoard(fd, request, argument);
}

namespace {

class PtyLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        ASSERT_FALSE(pty.slavePath.empty());
    }
    void TearDown() override {
        disconnect();
        theWatchedPort.clear();
        closeMaster(pty);
    }
    PseudoTerminal pty;
};

TEST_F(PtyLinkTest, ConnectAppliesRaw300Baud8N1WithoutHardwareHandshake) {
    // Start from what a fresh terminal might carry: another speed, parity, two stop bits,
    // RTS/CTS, cooked mode, and software flow control that must survive.
    termios before{};
    ASSERT_EQ(tcgetattr(pty.master, &before), 0);
    before.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
    before.c_cflag = (before.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
    before.c_iflag |= IXON | IXOFF | ICRNL;
    before.c_lflag |= ICANON | ECHO | ISIG;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &before), 0);

    ASSERT_TRUE(connect(pty.slavePath));
    termios applied{};
    ASSERT_EQ(tcgetattr(pty.master, &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B300));
    EXPECT_EQ(cfgetispeed(&applied), static_cast<speed_t>(B300));
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(applied.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(applied.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(applied.c_iflag & ICRNL, 0u);
    EXPECT_EQ(applied.c_oflag & OPOST, 0u);
    EXPECT_EQ(applied.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF)) << "kept as the driver had it";
}

// The descriptor this process holds on `path`, or -1.
int descriptorOn(const std::string& path) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == path) return std::stoi(entry.path().filename());
    }
    return -1;
}

TEST_F(PtyLinkTest, ThePortIsOpenedNonBlockingAndClosedOnExec) {
    // A pty opens at once either way; a real port without carrier would hang a blocking open.
    ASSERT_TRUE(connect(pty.slavePath));
    const int fd = descriptorOn(pty.slavePath);
    ASSERT_GE(fd, 0) << "no descriptor on " << pty.slavePath;
    const int status = fcntl(fd, F_GETFL);
    ASSERT_NE(status, -1);
    EXPECT_NE(status & O_NONBLOCK, 0) << "O_NONBLOCK";
    EXPECT_EQ(status & O_ACCMODE, O_RDWR);
    const int descriptor = fcntl(fd, F_GETFD);
    ASSERT_NE(descriptor, -1);
    EXPECT_NE(descriptor & FD_CLOEXEC, 0) << "O_CLOEXEC: a program started meanwhile would keep the port";
}

TEST_F(PtyLinkTest, TheOpenPortIsSharedWithNoOne) {
    ASSERT_TRUE(connect(pty.slavePath));

    // Another opener in this process.
    EXPECT_EQ(serial::openPort(pty.slavePath), serial::NoPort);

    // Another process.
    ProcessResult other = runProcess({paths::LinkProbe, pty.slavePath, "connect"});
    EXPECT_EQ(other.exitCode, 3) << other.output;
    EXPECT_NE(other.output.find("connect failed"), std::string::npos);

    // Once released, the port is free again.
    disconnect();
    other = runProcess({paths::LinkProbe, pty.slavePath, "connect", "disconnect"});
    EXPECT_EQ(other.exitCode, 0) << other.output;
}

TEST_F(PtyLinkTest, APortHeldByAnotherProcessCannotBeConnected) {
    Child holder = startProcess({paths::LinkProbe, pty.slavePath, "connect", "wait"});
    std::string seen;
    ASSERT_TRUE(awaitOutput(holder, "waiting", seen)) << seen;
    ASSERT_NE(seen.find("connect ok"), std::string::npos) << seen;

    EXPECT_FALSE(connect(pty.slavePath));
    EXPECT_FALSE(isConnected());

    EXPECT_EQ(finish(holder).exitCode, 0);
    EXPECT_TRUE(connect(pty.slavePath)) << "free once the holder has gone";
}

// The adapters people own, as the test board plays them: one that can't hold a break, a port
// without modem lines (what a bare pty is), both. Each is found while the lines are brought to
// rest: the connect fails naming the lines, and nothing of the attempt stays open. Refused in the
// middle of a session, the frame runs out and the link reports the line as lost.
TEST_F(PtyLinkTest, AnAdapterThatRefusesALineIsFoundAtConnectAndMidSession) {
    struct Case {
        const char* board;
        unsigned lines;
    };
    const unsigned modem = lineBit(ControlLine::Data) | lineBit(ControlLine::Clock);
    const Case cases[] = {
        {"break-refused", lineBit(ControlLine::Latch)},
        {"no-modem-lines", modem},
        {"no-modem-lines,break-refused", modem | lineBit(ControlLine::Latch)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        ::setenv("KLEMMBIT_BOARD", c.board, 1);
        EXPECT_FALSE(connect(pty.slavePath));
        EXPECT_FALSE(isConnected());
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Unsupported);
        EXPECT_EQ(linkFailure().cause.systemError, ENOTTY);
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        EXPECT_EQ(descriptorOn(pty.slavePath), -1) << "the refused port is closed";
        ::unsetenv("KLEMMBIT_BOARD");
        const ProcessResult other = runProcess({paths::LinkProbe, pty.slavePath, "connect", "disconnect"});
        EXPECT_EQ(other.exitCode, 0) << "neither lock nor exclusive mode stays behind: " << other.output;

        ASSERT_TRUE(connect(pty.slavePath));
        ::setenv("KLEMMBIT_BOARD", c.board, 1);
        shiftOutFrame(uniformFrame(1));
        ::unsetenv("KLEMMBIT_BOARD");
        EXPECT_TRUE(isLost());
        EXPECT_TRUE(isConnected()) << "open until the front end closes it";
        EXPECT_EQ(linkFailure().cause.kind, serial::FailureKind::Unsupported);
        EXPECT_EQ(linkFailure().refusedLines, c.lines);
        disconnect();
        EXPECT_EQ(descriptorOn(pty.slavePath), -1);
    }
}

TEST_F(PtyLinkTest, BadNamesFailAndLeaveNothingOpen) {
    char file[] = "/tmp/klemmbit-not-a-port-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);

    const std::vector<std::string> names = {
        "/dev/klemmbit-no-such-port",
        "/dev/null",
        file,
        "/tmp",
        "",
        std::string(200, 'x'),
        "/" + std::string(199, 'y'),
        "COM0",
        "com99999999999",
        "../../tmp",
    };
    for (const std::string& name : names) {
        const int before = openDescriptors();
        EXPECT_FALSE(connect(name)) << name;
        EXPECT_FALSE(isConnected());
        EXPECT_EQ(openDescriptors(), before) << name;
    }
    unlink(file);
}

TEST_F(PtyLinkTest, AnUnpluggedPortNeitherCrashesNorHangs) {
    const int before = openDescriptors();
    ASSERT_TRUE(connect(pty.slavePath));
    closeMaster(pty);

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) shiftOutFrame(uniformFrame(i % 2));
    disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "hung on a dead port";
    EXPECT_FALSE(isConnected());
    EXPECT_EQ(openDescriptors(), before - 1) << "only the pty master, closed by the test, is gone";

    PseudoTerminal fresh = openPseudoTerminal();
    EXPECT_TRUE(connect(fresh.slavePath)) << "a new adapter connects as usual";
    disconnect();
    closeMaster(fresh);
}

// What the board makes of the line requests: at rest after the connect, then each frame on its
// outputs, Bit1 first. A request of the wrong kind (DTR set for cleared, a break held for
// released) shows on the board.
TEST_F(PtyLinkTest, TheBoardShowsEachFrame) {
    theBoard = BoardModel{};
    theWatchedPort = pty.slavePath;
    ASSERT_TRUE(connect(pty.slavePath));
    EXPECT_FALSE(theBoard.dtr || theBoard.rts || theBoard.brk) << "not at rest after the connect";
    for (const std::string bits : {"10000000", "11100000", "00000001", "00000000"}) {
        BitFrame frame;
        for (int bit = 1; bit <= 8; ++bit) frame[bit] = bits[static_cast<std::size_t>(bit - 1)] == '1' ? 1 : 0;
        shiftOutFrame(frame);
        EXPECT_EQ(outputPattern(theBoard), bits);
        EXPECT_FALSE(theBoard.dtr || theBoard.rts || theBoard.brk) << "not at rest after " << bits;
    }
    EXPECT_EQ(theBoard.latchPulses, 4);
}

TEST(PortNames, MapToDevices) {
    struct Case {
        std::string typed;
        std::string device;
    };
    const std::vector<Case> cases = {
        {"COM1", "/dev/ttyS0"},
        {"com4", "/dev/ttyS3"},
        {"Com12", "/dev/ttyS11"},
        {"COM0", "/dev/COM0"},
        {"COM01", "/dev/COM01"},
        {"COM1x", "/dev/COM1x"},
        {"COM", "/dev/COM"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/ttyACM1", "/dev/ttyACM1"},
        {"/tmp/port", "/tmp/port"},
        {"", "/dev/"},
    };
    for (const Case& c : cases) EXPECT_EQ(serial::devicePath(c.typed), c.device) << c.typed;
}

}  // namespace
