// Why a connect failed and that a port was lost, as the real backends report it: the link probe
// names the failure's kind and system error ("connect failed: NoPermission 13 /dev/pts/4",
// "frame sent, port lost: Gone 5 /dev/pts/4"), natively and, for the Windows backend, under Wine.
#include "tests/integration/paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string tempPath(const std::string& name) {
    return testing::TempDir() + "klemmbit-reason-" + std::to_string(getpid()) + "-" + name;
}

TEST(FailureReason, EachFailedConnectNamesItsKind) {
    PseudoTerminal held = openPseudoTerminal();
    PseudoTerminal locked = openPseudoTerminal();
    ASSERT_GE(held.master, 0);
    ASSERT_GE(locked.master, 0);
    const int holder = ::open(held.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Only root may open this one: the usual case of an account outside the port's group.
    ASSERT_EQ(::chmod(locked.slavePath.c_str(), 0600), 0);
    const std::string plainFile = tempPath("plain");
    std::ofstream(plainFile) << "no port\n";

    const bool canDropRoot = ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0;
    struct Case {
        std::string name;
        bool asNobody;
        std::string reported;
    };
    std::vector<Case> cases = {
        {"/dev/klemmbit-no-such-port", false, "connect failed: NotFound 2 /dev/klemmbit-no-such-port"},
        {held.slavePath, false, "connect failed: InUse "},
        {plainFile, false, "connect failed: NotSerial "},
    };
    if (canDropRoot) cases.push_back({locked.slavePath, true, "connect failed: NoPermission 13 " + locked.slavePath});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {paths::LinkProbe, c.name, "connect"};
        if (c.asNobody)
            command.insert(command.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        const ProcessResult run = runProcess(command);
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find(c.reported), std::string::npos) << run.output;
    }
    ::close(holder);
    closeMaster(held);
    closeMaster(locked);
    ::unlink(plainFile.c_str());
    if (!canDropRoot) GTEST_SKIP() << "no permission case: needs root and setpriv";
}

// Under Wine, with the Windows backend: a plain file, a folder and the devices every Windows
// system has are no serial ports, and are never taken for a device that went away.
TEST(FailureReason, UnderWineFilesFoldersAndWindowsOwnDevicesAreNoSerialPorts) {
    if (!paths::haveWindowsProbe()) {
        if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << paths::WindowsLinkProbe;
        GTEST_SKIP() << "the Windows build is not there";
    }
    for (const char* name : {"C:\\windows\\win.ini", "C:\\windows", "NUL", "nul", "CON", "CONIN$", "CONOUT$"}) {
        SCOPED_TRACE(name);
        const ProcessResult run = runProcess({paths::WineRun, paths::WindowsLinkProbe, name, "connect"});
        EXPECT_EQ(run.exitCode, 3) << run.output;
        EXPECT_NE(run.output.find("connect failed: NotSerial "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("\\\\.\\") + name), std::string::npos) << run.output;
    }
}

// The adapter pulled out while connected: the next frame still runs to its end, and then the
// link knows the port is gone and why. Until then the lines were at rest, each brought there by
// the request that clears it (natively); the frames after the unplugging move none of them.
struct Backend {
    const char* name;
    bool windows;
    const char* reported;
};

// The requests a connect makes to bring the lines to rest, then the two frames, one each.
std::vector<std::string> posixRestAndFrames() {
    std::vector<std::string> requests = {"TIOCMBIC RTS", "TIOCCBRK", "TIOCMBIC DTR"};
    for (const char* bits : {"11100000", "10000000"}) {
        const std::vector<std::string> frame = posixFrameRequests(bits);
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    return requests;
}

// Named, not dumped byte by byte (memcheck would see the padding).
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

class LostPort : public ::testing::TestWithParam<Backend> {};

TEST_P(LostPort, IsReportedOnceTheFrameHasRun) {
    const Backend& backend = GetParam();
    if (backend.windows && !paths::haveWindowsProbe()) {
        if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << paths::WindowsLinkProbe;
        GTEST_SKIP() << "the Windows build is not there";
    }
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    std::vector<std::string> command = {paths::LinkProbe, pty.slavePath};
    if (backend.windows) {
        std::string failure;
        ASSERT_TRUE(mapWineComPort(paths::WineRun, "COM7", pty.slavePath, failure)) << failure;
        command = {paths::WineRun, paths::WindowsLinkProbe, "COM7"};
    }
    command.insert(command.end(), {"connect", "wait", "frame", "11100000", "frame", "10000000"});
    // With the modem lines a pty lacks, so that only the unplugging can make a line fail.
    const std::string log = testing::TempDir() + "klemmbit-lost-" + std::to_string(getpid()) + "-" + backend.name;
    ::unlink(log.c_str());
    Child probe =
        startProcess(command, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload), "KLEMMBIT_LINE_LOG=" + log});
    std::string seen;
    ASSERT_TRUE(awaitOutput(probe, "waiting", seen)) << seen;
    ASSERT_NE(seen.find("connect ok"), std::string::npos) << seen;
    closeMaster(pty);
    const ProcessResult run = finish(probe, 60);
    EXPECT_EQ(run.exitCode, 0) << seen << run.output;
    const std::string all = seen + run.output;
    EXPECT_NE(all.find(backend.reported), std::string::npos) << all;

    const LineLog lines = readLineLog(log);
    ::unlink(log.c_str());
    // Wine makes each change a TIOCMGET and TIOCMSET of its own; the native backend makes one
    // request of the line's kind.
    if (!backend.windows) {
        EXPECT_EQ(lines.changes, std::vector<std::string>{}) << "a line moved, at rest or after the unplugging";
        EXPECT_EQ(lines.requests, posixRestAndFrames());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LostPort,
                         ::testing::Values(Backend{"posix", false, "frame sent, port lost: Gone 5 /dev/pts/"},
                                           // Wine turns the tty's EIO into ERROR_NOT_READY.
                                           Backend{"wine", true, "frame sent, port lost: Gone 21 \\\\.\\COM7"}),
                         [](const testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

// The line of the probe's output that starts so, without the line end Wine's C runtime adds.
std::string lineStarting(const std::string& output, const std::string& start) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(start, 0) == 0) return line;
    }
    return {};
}

// Whether some process still has the device open, waiting a while for it to let go: under Wine
// the descriptor is the wineserver's, which closes it a moment after the program's CloseHandle.
bool heldOpen(const std::string& path) {
    const auto held = [&] { return !processesHolding(path).empty(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (held()) {
        if (std::chrono::steady_clock::now() > deadline) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// An adapter that can't switch a line, as the test board plays it. Refused while the lines are
// brought to rest, the connect fails with every refused line named and the port is let go at
// once; refused from the middle of a session on, the frame under way runs to its end and the
// link is lost with the lines named. Linux says ENOTTY; Wine passes that on as
// ERROR_NOT_SUPPORTED (50).
class RefusedLines : public ::testing::TestWithParam<Backend> {};

TEST_P(RefusedLines, FailTheConnectOrEndTheSessionWithTheLinesNamed) {
    const Backend& backend = GetParam();
    if (backend.windows && !paths::haveWindowsProbe()) {
        if (std::getenv("KLEMMBIT_REQUIRE_WINE")) GTEST_FAIL() << "missing " << paths::WindowsLinkProbe;
        GTEST_SKIP() << "the Windows build is not there";
    }
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    std::vector<std::string> probe = {paths::LinkProbe, pty.slavePath};
    std::string device = pty.slavePath;
    long error = ENOTTY;
    if (backend.windows) {
        std::string failure;
        ASSERT_TRUE(mapWineComPort(paths::WineRun, "COM7", pty.slavePath, failure)) << failure;
        probe = {paths::WineRun, paths::WindowsLinkProbe, "COM7"};
        device = "\\\\.\\COM7";
        error = 50;
    }
    const std::string boardFile = tempPath("board");
    const std::string boardLog = tempPath("board-log");
    struct Case {
        const char* personality;
        const char* lines;
    };
    const Case cases[] = {
        {"break-refused", "Latch"},
        {"no-modem-lines", "Data Clock"},
        {"no-modem-lines,break-refused", "Data Clock Latch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.personality);
        const std::string why = "Unsupported " + std::to_string(error) + " " + device + " refused " + c.lines;

        std::vector<std::string> atConnect = probe;
        atConnect.insert(atConnect.end(), {"connect", "wait"});
        Child failing = startProcess(atConnect, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload),
                                                 "KLEMMBIT_BOARD=" + std::string(c.personality)});
        std::string seen;
        ASSERT_TRUE(awaitOutput(failing, "waiting", seen)) << seen;
        EXPECT_EQ(lineStarting(seen, "connect "), "connect failed: " + why);
        EXPECT_FALSE(heldOpen(pty.slavePath)) << "the port stays open after the failed connect";
        EXPECT_EQ(finish(failing, 60).exitCode, 3);

        // The adapter turns refusing while the program waits between two frames.
        std::ofstream(boardFile) << "\n";
        ::unlink(boardLog.c_str());
        std::vector<std::string> session = probe;
        session.insert(session.end(), {"connect", "frame", "10000000", "wait", "frame", "11100000", "disconnect"});
        Child running = startProcess(session, {"LD_PRELOAD=" + std::string(paths::ModemLinesPreload),
                                               "KLEMMBIT_BOARD_FILE=" + boardFile, "KLEMMBIT_LINE_LOG=" + boardLog});
        seen.clear();
        ASSERT_TRUE(awaitOutput(running, "waiting", seen)) << seen;
        EXPECT_EQ(lineStarting(seen, "connect "), "connect ok");
        EXPECT_EQ(lineStarting(seen, "frame "), "frame sent");
        std::ofstream(boardFile) << c.personality << "\n";
        const ProcessResult ended = finish(running, 60);
        EXPECT_EQ(ended.exitCode, 0) << seen << ended.output;
        EXPECT_EQ(lineStarting(ended.output, "frame "), "frame sent, port lost: " + why);
        EXPECT_EQ(lineStarting(ended.output, "disconnected"), "disconnected");

        // The second frame ran to its end, its latch pulse the last request the board got.
        std::ifstream log(boardLog);
        std::vector<std::string> requests;
        for (std::string line; std::getline(log, line);)
            if (line.rfind("ioctl ", 0) == 0) requests.push_back(line.substr(6));
        requests = withoutWinesCloseRequests(requests);  // after the frame, no latch
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(requests.end() - 2, requests.end()),
                  (std::vector<std::string>{"TIOCSBRK", "TIOCCBRK"}));
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "TIOCSBRK"), 2) << "one latch pulse per frame";
        EXPECT_FALSE(heldOpen(pty.slavePath)) << "the port stays open after the session";
    }
    ::unlink(boardFile.c_str());
    ::unlink(boardLog.c_str());
    closeMaster(pty);
}

INSTANTIATE_TEST_SUITE_P(Backends, RefusedLines,
                         ::testing::Values(Backend{"posix", false, ""}, Backend{"wine", true, ""}),
                         [](const testing::TestParamInfo<Backend>& param) { return std::string(param.param.name); });

}  // namespace
