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

Lines slice(const Lines& all, std::size_t from, std::size_t count) {
    return Lines(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(std::min(from + count, all.size())));
}

// The driver requests a frame costs on POSIX: one ioctl per line operation, Bit1 first.
Lines posixFrameRequests(const std::string& bits) {
    Lines requests;
    for (char bit : bits) {
        if (bit == '1') requests.push_back("TIOCMBIS DTR");
        requests.insert(requests.end(), {"TIOCMBIS RTS", "TIOCMBIC RTS", "TIOCMBIC DTR"});
    }
    requests.insert(requests.end(), {"TIOCSBRK", "TIOCCBRK"});
    return requests;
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

TEST_F(LineOpsTest, TheNativeLinkIssuesOneIoctlPerLineOperation) {
    const ProcessResult run = runProcess({paths::LinkProbe, pty.slavePath, "connect", "frame", "10000001", "frame",
                                          "11111111", "frame", "00000000", "disconnect"},
                                         watchedEnvironment());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const LineLog lines = readLineLog(log);

    Lines expected = {"TIOCMBIC RTS", "TIOCCBRK", "TIOCMBIC DTR"};  // at rest: Clock, Latch, Data
    for (const char* frame : {"10000001", "11111111", "00000000"}) {
        const Lines ops = posixFrameRequests(frame);
        expected.insert(expected.end(), ops.begin(), ops.end());
    }
    // Nothing else: no TIOCMGET/TIOCMSET read-modify-write, no tcsendbreak, nothing at disconnect.
    EXPECT_EQ(lines.requests, expected);
    EXPECT_EQ(slice(lines.requests, 3, 28).size(), 28u);

    const BoardModel board = replay(lines.changes);
    EXPECT_EQ(outputPattern(board), "00000000");
    EXPECT_EQ(board.latchPulses, 3);
    EXPECT_EQ(board.entered.size(), 24u);
    EXPECT_EQ(std::vector<int>(board.entered.begin(), board.entered.begin() + 8), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(LineOpsTest, StraceCountsOneSyscallPerLineOperation) {
    if (!paths::haveStrace()) GTEST_FAIL() << "strace is not installed";
    const std::string trace = tempPath("strace");
    const ProcessResult run = runProcess({"strace", "-f", "-qq", "-e", "trace=ioctl,write", "-o", trace,
                                          paths::LinkProbe, pty.slavePath, "connect", "frame", "11111111", "frame",
                                          "00000000", "disconnect"},
                                         // LeakSanitizer cannot run under ptrace; the sanitizer build still checks the rest.
                                         {"ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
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
};

TEST_F(WineLineOpsTest, TheWindowsBackendConfiguresThePortAndDrivesTheLines) {
    const ProcessResult run = runProcess(
        {paths::WineRun, paths::WindowsLinkProbe, "COM7", "connect", "frame", "10000001", "frame", "11111111",
         "disconnect"},
        watchedEnvironment());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("connect ok"), std::string::npos) << run.output;

    // The terminal keeps what the program applied: 300 baud, 8N1, no RTS/CTS.
    termios applied{};
    ASSERT_EQ(tcgetattr(pty.master, &applied), 0);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B300));
    EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(applied.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);

    // Wine carries out each EscapeCommFunction as TIOCMGET + TIOCMSET (break: TIOCSBRK/TIOCCBRK),
    // and SetCommState moves DTR and RTS itself; what the board sees from the rest sequence on is
    // the program's.
    const LineLog lines = readLineLog(log);
    EXPECT_EQ(std::count(lines.requests.begin(), lines.requests.end(), "TCSBRK"), 0);
    const BoardModel board = replay(lines.changes);
    EXPECT_EQ(board.latchPulses, 2);
    EXPECT_EQ(outputPattern(board), "11111111");
    ASSERT_GE(board.entered.size(), 16u);
    EXPECT_EQ(std::vector<int>(board.entered.end() - 16, board.entered.end() - 8),
              (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(board.dtr || board.rts || board.brk);

    // Frame 1 in level changes: Data up, Clock up/down, Data down for a 1; Clock up/down for a 0.
    const auto firstBreak = std::find(lines.changes.begin(), lines.changes.end(), "BRK 1");
    ASSERT_NE(firstBreak, lines.changes.end());
    Lines frame(firstBreak - 4 - 12 - 4, firstBreak);
    Lines expected = {"DTR 1", "RTS 1", "RTS 0", "DTR 0"};
    for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {"RTS 1", "RTS 0"});
    expected.insert(expected.end(), {"DTR 1", "RTS 1", "RTS 0", "DTR 0"});
    EXPECT_EQ(frame, expected);
}

TEST_F(WineLineOpsTest, AMissingPortFails) {
    const ProcessResult run = runProcess({paths::WineRun, paths::WindowsLinkProbe, "COM8", "connect"});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find("connect failed"), std::string::npos) << run.output;
}

}  // namespace
