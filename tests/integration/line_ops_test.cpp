// Each line change is one driver call of the right kind: watched from outside the real programs,
// by the preloaded modem-line library, by strace, and for the Windows backend under Wine.
#include "tests/integration/paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

std::string tempPath(const std::string& stem) {
    return testing::TempDir() + "klemmbit-" + stem + "-" + std::to_string(getpid());
}

// Clamped to what there is, so a frame that never arrived fails its comparison, not the test.
Lines slice(const Lines& all, std::size_t from, std::size_t count) {
    from = std::min(from, all.size());
    return Lines(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(std::min(from + count, all.size())));
}

class LineOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        log = tempPath("lines");
        unlink(log.c_str());
    }
    void TearDown() override {
        closeMaster(pty);
        unlink(log.c_str());
    }
    std::vector<std::string> watchedEnvironment() const {
        return {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + log};
    }
    PseudoTerminal pty;
    std::string log;
};

// Frames that read differently backwards, so the order on the wire shows, and one all off.
const std::vector<std::string> Frames = {"10000000", "11100000", "00000000"};

// Replays the log frame by frame: each frame's level changes in order, Bit1 first, and the board's
// outputs after its latch.
void expectFramesOnTheWire(const Lines& changes, const std::vector<std::string>& frames) {
    std::size_t at = 0;
    for (const std::string& bits : frames) {
        const Lines expected = frameChanges(bits);
        EXPECT_EQ(slice(changes, at, expected.size()), expected) << "frame " << bits;
        at += expected.size();
        EXPECT_EQ(outputPattern(replay(slice(changes, 0, at))), bits);
    }
    EXPECT_EQ(changes.size(), at) << "changes after the last frame";
}

TEST_F(LineOpsTest, TheNativeLinkIssuesOneIoctlPerLineOperation) {
    std::vector<std::string> command = {paths::LinkProbe, pty.slavePath, "connect"};
    for (const std::string& bits : Frames) command.insert(command.end(), {"frame", bits});
    command.push_back("disconnect");
    const ProcessResult run = runProcess(command, watchedEnvironment());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const LineLog lines = readLineLog(log);

    Lines expected = {"TIOCMBIC RTS", "TIOCCBRK", "TIOCMBIC DTR"};  // at rest: Clock, Latch, Data
    for (const std::string& bits : Frames) {
        const Lines ops = posixFrameRequests(bits);
        expected.insert(expected.end(), ops.begin(), ops.end());
    }
    // Nothing else: no TIOCMGET/TIOCMSET read-modify-write, no tcsendbreak, nothing at disconnect.
    EXPECT_EQ(lines.requests, expected);

    expectFramesOnTheWire(lines.changes, Frames);
    const BoardModel board = replay(lines.changes);
    EXPECT_EQ(board.latchPulses, 3);
    EXPECT_EQ(board.entered.size(), 24u);

    // The settings given to the terminal, which a pty would not all keep (it forces CS8, no parity).
    ASSERT_EQ(lines.settings.size(), 2u) << "one set to connect, one to put the port back as found";
    EXPECT_EQ(lines.settings[0].c_cflag & PARENB, 0u) << "parity";
    EXPECT_EQ(lines.settings[0].c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "data bits";
}

TEST_F(LineOpsTest, StraceCountsOneSyscallPerLineOperation) {
    if (!paths::haveStrace()) GTEST_FAIL() << "strace is not installed";
    const std::string trace = tempPath("strace");
    const ProcessResult run = runProcess({"strace", "-f", "-qq", "-e", "trace=ioctl,write", "-o", trace,
                                          paths::LinkProbe, pty.slavePath, "connect", "frame", "11111111", "frame",
                                          "00000000", "disconnect"},
                                         // LeakSanitizer cannot run under ptrace; the sanitizer build still checks the rest.
                                         // The board gives the pty its modem lines, passing each request on once.
                                         {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                          "LD_PRELOAD=" + std::string(paths::ModemLinesPreload)});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Count the ioctl calls between the probe's one-line reports, which are single writes.
    std::ifstream in(trace);
    std::string line;
    std::vector<int> ioctlsBefore;      // per report line
    std::vector<int> lineIoctlsBefore;  // of them, those that move a modem line or the break
    int ioctls = 0;
    int lineIoctls = 0;
    std::vector<std::string> frameRequests;
    while (std::getline(in, line)) {
        if (line.find("ioctl(") != std::string::npos) {
            ++ioctls;
            if (line.find("TIOCM") != std::string::npos || line.find("BRK") != std::string::npos) ++lineIoctls;
            frameRequests.push_back(line);
        }
        if (line.find("write(1,") != std::string::npos) {
            ioctlsBefore.push_back(ioctls);
            lineIoctlsBefore.push_back(lineIoctls);
            ioctls = 0;
            lineIoctls = 0;
        }
    }
    unlink(trace.c_str());
    ASSERT_EQ(ioctlsBefore.size(), 4u) << "connect, two frames, disconnect";
    EXPECT_EQ(ioctlsBefore[1], 34) << "all-on frame: 34 line operations, one syscall each";
    EXPECT_EQ(ioctlsBefore[2], 26) << "all-off frame: 26 line operations, one syscall each";
    // Disconnect puts the port's settings back and clears its exclusive mode, but moves no line.
    EXPECT_EQ(lineIoctlsBefore[3], 0) << "disconnect closes without a line change";
    for (const std::string& request : frameRequests) EXPECT_EQ(request.find("TCSBRK"), std::string::npos) << request;
}

// The Windows program's serial backend under Wine, on a pty mapped to COM7.
class WineLineOpsTest : public LineOpsTest {
protected:
    void SetUp() override {
        LineOpsTest::SetUp();
        if (!paths::haveWindowsProbe()) {
            if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << paths::WindowsLinkProbe;
            GTEST_SKIP() << "the Windows build is not there: " << paths::WindowsLinkProbe;
        }
        std::string failure;
        ASSERT_TRUE(mapWineComPort(paths::WineRun, "COM7", pty.slavePath, failure)) << failure;
    }
    void TearDown() override {
        // A device left in the prefix would make COM7 a usbser port for every later test.
        if (enteredDevice) removeWinePortDevices(paths::WineRun);
        LineOpsTest::TearDown();
    }
    void enterDevice(const std::string& service) {
        std::string failure;
        enteredDevice = true;
        ASSERT_TRUE(enterWinePortDevice(paths::WineRun, "COM7", service, failure)) << failure;
    }
    bool enteredDevice = false;
};

// What Wine asks of the tty for one frame from rest, as the board logs it: each DTR or RTS
// operation one TIOCMGET and one TIOCMSET with the new levels, the break one request each way.
// On a port usbser runs, each RTS change is followed by one more pair, DTR at its level.
Lines wineFrameRequests(const std::string& bits, bool usbser) {
    Lines requests;
    bool dtr = false;
    bool rts = false;
    const auto levels = [&] {
        requests.push_back("TIOCMGET");
        requests.push_back(std::string("TIOCMSET ") + (dtr && rts ? "DTR|RTS" : dtr ? "DTR" : rts ? "RTS" : "-"));
    };
    const auto clock = [&](bool on) {
        rts = on;
        levels();
        if (usbser) levels();
    };
    for (char bit : bits) {
        if (bit == '1') {
            dtr = true;
            levels();
        }
        clock(true);
        clock(false);
        dtr = false;
        levels();
    }
    requests.insert(requests.end(), {"TIOCSBRK", "TIOCCBRK"});
    return requests;
}

TEST_F(WineLineOpsTest, TheWindowsBackendConfiguresThePortAndDrivesTheLines) {
    // Software flow control set on the terminal beforehand is the driver's, and stays.
    termios before{};
    ASSERT_EQ(tcgetattr(pty.master, &before), 0);
    before.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &before), 0);

    std::vector<std::string> command = {paths::WineRun, paths::WindowsLinkProbe, "COM7", "connect"};
    for (const std::string& bits : Frames) command.insert(command.end(), {"frame", bits});
    command.push_back("disconnect");
    const ProcessResult run = runProcess(command, watchedEnvironment());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("connect ok"), std::string::npos) << run.output;
    const LineLog lines = readLineLog(log);

    // The close wrote the settings found back: the terminal has its speed again, one stop bit,
    // no RTS/CTS, and the XON/XOFF it had.
    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "speed not put back";
    EXPECT_EQ(after.c_cflag & CSTOPB, 0u) << "two stop bits";
    EXPECT_EQ(after.c_cflag & CRTSCTS, 0u) << "RTS/CTS handshake";
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF)) << "XON/XOFF not kept";

    // A pty forces 8 bits and no parity whatever it is given, and Wine reads the terminal back
    // between its steps, so parity and size are checked in every set of settings Wine handed to
    // tcsetattr (the terminal started without parity, so none of them may ask for it).
    ASSERT_FALSE(lines.settings.empty()) << "Wine set no terminal attributes";
    for (const termios& given : lines.settings) {
        EXPECT_EQ(given.c_cflag & PARENB, 0u) << "parity";
        EXPECT_EQ(given.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << "data bits";
        EXPECT_EQ(given.c_cflag & (CSTOPB | CRTSCTS), 0u);
    }
    // While connected: 300 baud, with the XON/XOFF it had.
    const auto applied = std::find_if(lines.settings.begin(), lines.settings.end(),
                                      [](const termios& given) { return cfgetospeed(&given) == B300; });
    ASSERT_NE(applied, lines.settings.end()) << "never set to 300 baud";
    EXPECT_EQ(applied->c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF)) << "XON/XOFF not kept";
    EXPECT_EQ(cfgetospeed(&lines.settings.back()), cfgetospeed(&before)) << "the close did not put the speed back";

    // Opening and configuring move neither DTR nor RTS: no level changes before the rest sequence,
    // whose Latch step is the first break request.
    const auto restLatch = std::find(lines.entries.begin(), lines.entries.end(), "ioctl TIOCCBRK");
    ASSERT_NE(restLatch, lines.entries.end()) << "no rest sequence";
    const Lines beforeRest(lines.entries.begin(), restLatch);
    EXPECT_EQ(std::count_if(beforeRest.begin(), beforeRest.end(),
                            [](const std::string& entry) { return entry.rfind("line ", 0) == 0; }),
              0)
        << "a line moved while connecting";

    // Wine carries out each EscapeCommFunction as TIOCMGET + TIOCMSET (break: TIOCSBRK/TIOCCBRK),
    // never as tcsendbreak; what the board sees is each frame, Bit1 first, and nothing else.
    EXPECT_EQ(std::count(lines.requests.begin(), lines.requests.end(), "TCSBRK"), 0);
    expectFramesOnTheWire(lines.changes, Frames);
    const BoardModel board = replay(lines.changes);
    EXPECT_EQ(board.latchPulses, 3);
    EXPECT_FALSE(board.dtr || board.rts || board.brk);
}

// Windows' CDC driver (usbser) sends the line state to the device only when DTR is written, and
// the test board can play such a driver. On a port the device manager says usbser runs, the
// program writes DTR again after each RTS change, and every frame arrives bit-exact; the same
// board under another driver's name gets no clock edge at all, so that call is what carries the
// clock. Any other driver gets exactly one driver call per line operation.
TEST_F(WineLineOpsTest, OnTheCdcDriverEveryFrameArrivesOnlyWithDtrWrittenAfterEachRtsChange) {
    struct Case {
        const char* service;  // of COM7's device
        const char* board;    // the test board's personality
        bool usbser;
        bool arrives;
    };
    const Case cases[] = {
        {"usbser", "cdc", true, true},
        {"Serial", "cdc", false, false},
        {"FTDIBUS", "", false, true},
        {"usbser", "", true, true},  // the extra call changes nothing on the wire
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " on board '" + c.board + "'");
        enterDevice(c.service);
        ASSERT_FALSE(HasFatalFailure());
        ::unlink(log.c_str());
        std::vector<std::string> command = {paths::WineRun, paths::WindowsLinkProbe, "COM7", "connect"};
        for (const std::string& bits : Frames) command.insert(command.end(), {"frame", bits});
        command.push_back("disconnect");
        std::vector<std::string> environment = watchedEnvironment();
        environment.push_back("KLEMMBIT_BOARD=" + std::string(c.board));
        const ProcessResult run = runProcess(command, environment);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("lost"), std::string::npos) << run.output;
        const LineLog lines = readLineLog(log);

        if (c.arrives) {
            expectFramesOnTheWire(lines.changes, Frames);
        } else {
            const BoardModel board = replay(lines.changes);
            EXPECT_TRUE(board.entered.empty()) << "a bit was shifted in";
            EXPECT_EQ(outputPattern(board), "00000000");
            EXPECT_EQ(board.latchPulses, 3);
            EXPECT_EQ(std::count_if(lines.changes.begin(), lines.changes.end(),
                                    [](const std::string& change) { return change.rfind("RTS", 0) == 0; }),
                      0)
                << "the clock moved without DTR written after it";
        }

        // From the rest sequence's latch step on: Data brought to rest, then the frames.
        const auto restLatch = std::find(lines.requests.begin(), lines.requests.end(), "TIOCCBRK");
        ASSERT_NE(restLatch, lines.requests.end()) << "no rest sequence";
        Lines expected = {"TIOCCBRK", "TIOCMGET", "TIOCMSET -"};
        for (const std::string& bits : Frames) {
            const Lines frame = wineFrameRequests(bits, c.usbser);
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        EXPECT_EQ(withoutWinesCloseRequests(Lines(restLatch, lines.requests.end())), expected);
    }
}

TEST_F(WineLineOpsTest, AMissingPortFails) {
    const ProcessResult run = runProcess({paths::WineRun, paths::WindowsLinkProbe, "COM8", "connect"});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find("connect failed"), std::string::npos) << run.output;
}

}  // namespace
