// What the Linux backend opens, and how it leaves a port: the checks before the open (on a fake
// /dev and /sys tree, and on the real program under strace), the settings and the exclusive mode
// put back, the lock files of the serial tools, and the stable names under /dev/serial.
#include "link/register_link.h"
#include "platform/serial/lock_file.h"
#include "platform/serial/port_check.h"
#include "platform/serial/serial.h"
#include "tests/integration/paths.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using serial::FailureKind;

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The number of a process that has ended (and been reaped), for a stale lock.
pid_t deadProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe(const termios& t) {
    std::ostringstream text;
    text << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag << " lflag "
         << t.c_lflag << " ispeed " << cfgetispeed(&t) << " ospeed " << cfgetospeed(&t);
    return text.str();
}

// A terminal as another program might have left it: 9600 baud, 7E2, cooked, echo, RTS/CTS.
termios distinctiveSettings(int master) {
    termios t{};
    tcgetattr(master, &t);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    t.c_iflag |= IXON | ICRNL;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_cc[VMIN] = 4;
    t.c_cc[VTIME] = 7;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(master, TCSANOW, &t);
    termios read{};
    tcgetattr(master, &read);
    return read;
}

dev_t deviceOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_rdev : 0;
}

// A scratch folder, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char pattern[] = "/tmp/klemmbit-port-safety-XXXXXX";
        path = ::mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

bool canMakeDeviceNodes() {
    ScratchDir dir;
    const std::string node = dir.path + "probe";
    return ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// ---- The checks on a fake /dev and /sys ------------------------------------------------------

// A tree like the system's: ttyS0 carries the kernel console, ttyS1 is a free port, null is
// "mem" class, plus the terminals that are not ports. Nothing in it is ever opened.
class FakeTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !canMakeDeviceNodes()) GTEST_SKIP() << "needs root to make device nodes";
        root = scratch.path;
        for (const char* dir : {"dev/serial/by-id", "dev/serial/by-path", "dev/pts", "sys/dev/char", "sys/class/tty/console",
                                "sys/class/tty/ttyS0", "sys/class/tty/ttyS1"})
            fs::create_directories(root + dir);
        sysClass("4:64", "tty");
        sysClass("4:65", "tty");
        sysClass("4:1", "tty");
        sysClass("4:63", "tty");
        sysClass("5:0", "tty");
        sysClass("5:1", "tty");
        sysClass("5:2", "tty");
        sysClass("1:3", "mem");
        sysClass("10:130", "misc");  // a watchdog
        writeFile(root + "sys/class/tty/console/active", "ttyS0 tty0\n");
        writeFile(root + "sys/class/tty/ttyS0/dev", "4:64\n");
        writeFile(root + "sys/class/tty/ttyS1/dev", "4:65\n");

        node("dev/ttyS0", S_IFCHR, 4, 64);
        node("dev/ttyS1", S_IFCHR, 4, 65);
        node("dev/tty1", S_IFCHR, 4, 1);
        node("dev/tty63", S_IFCHR, 4, 63);  // the last virtual console; ttyS0 is the next minor
        node("dev/tty0", S_IFCHR, 4, 0);
        node("dev/tty", S_IFCHR, 5, 0);
        node("dev/console", S_IFCHR, 5, 1);
        node("dev/ptmx", S_IFCHR, 5, 2);
        node("dev/pts/ptmx", S_IFCHR, 5, 2);
        node("dev/null", S_IFCHR, 1, 3);
        node("dev/watchdog", S_IFCHR, 10, 130);
        node("dev/loop0", S_IFBLK, 7, 0);
        node("dev/ptyp0", S_IFCHR, 2, 0);  // an old BSD pseudo-terminal master
        ::mkfifo((root + "dev/fifo").c_str(), 0600);
        writeFile(root + "dev/file", "not a port\n");
        fs::create_symlink("../../ttyS1", root + "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        fs::create_symlink("../../ttyS0", root + "dev/serial/by-path/platform-serial8250-port0");
        fs::create_symlink("ttyS1", root + "dev/port-link");
        fs::create_symlink("nowhere", root + "dev/dangling");
    }
    void sysClass(const std::string& numbers, const std::string& name) {
        fs::create_directories(root + "sys/dev/char/" + numbers);
        fs::create_symlink("../../../class/" + name, root + "sys/dev/char/" + numbers + "/subsystem");
    }
    void node(const std::string& name, mode_t type, unsigned major, unsigned minor) {
        ASSERT_EQ(::mknod((root + name).c_str(), type | 0600, makedev(major, minor)), 0) << name;
    }
    FailureKind verdictFor(const std::string& typed, dev_t ownTerminal = 0) {
        return portcheck::checkBeforeOpen(root, portcheck::pathUnder(root, typed), ownTerminal).refusal;
    }

    ScratchDir scratch;
    std::string root;
};

TEST_F(FakeTree, OnlySerialPortsPassTheCheck) {
    struct Case {
        std::string typed;
        FailureKind expected;
    };
    const std::vector<Case> cases = {
        {"ttyS1", FailureKind::None},
        {"COM2", FailureKind::None},
        {"port-link", FailureKind::None},                                        // a symlink to a port
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", FailureKind::None},     // its stable name
        {"ttyS0", FailureKind::Reserved},                                        // the kernel's console
        {"COM1", FailureKind::Reserved},
        {"platform-serial8250-port0", FailureKind::Reserved},                    // the same, by its place
        {"tty", FailureKind::Reserved},
        {"console", FailureKind::Reserved},
        {"tty0", FailureKind::Reserved},
        {"tty1", FailureKind::Reserved},
        {"tty63", FailureKind::Reserved},
        {"ptmx", FailureKind::NotSerial},
        {"pts/ptmx", FailureKind::NotSerial},
        {"ptyp0", FailureKind::NotSerial},
        {"null", FailureKind::NotSerial},
        {"watchdog", FailureKind::NotSerial},
        {"loop0", FailureKind::NotSerial},
        {"fifo", FailureKind::NotSerial},
        {"file", FailureKind::NotSerial},
        {"pts", FailureKind::NotSerial},                                         // a directory
        {"dangling", FailureKind::NotFound},
        {"ttyUSB7", FailureKind::NotFound},
        {"file/x", FailureKind::NotFound},
        {std::string("ttyS1\0x", 7), FailureKind::NotFound},                   // not "ttyS1"
    };
    for (const Case& c : cases) EXPECT_EQ(verdictFor(c.typed), c.expected) << c.typed;
}

// On most machines the console is not on a serial port, and then ttyS0 (4:64, right after the
// last virtual console) is COM1, an ordinary port.
TEST_F(FakeTree, WithTheConsoleElsewhereTheFirstBuiltInPortPasses) {
    writeFile(root + "sys/class/tty/console/active", "tty0\n");
    struct Case {
        std::string typed;
        FailureKind expected;
    };
    const std::vector<Case> cases = {
        {"ttyS0", FailureKind::None},     {"COM1", FailureKind::None},     {"platform-serial8250-port0", FailureKind::None},
        {"tty63", FailureKind::Reserved}, {"tty0", FailureKind::Reserved}, {"ttyS1", FailureKind::None},
    };
    for (const Case& c : cases) EXPECT_EQ(verdictFor(c.typed), c.expected) << c.typed;
}

TEST_F(FakeTree, APseudoTerminalPassesUnlessItIsOurOwnTerminal) {
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    const portcheck::Verdict accepted = portcheck::checkBeforeOpen(root, pty.slavePath, 0);
    EXPECT_EQ(accepted.refusal, FailureKind::None);
    EXPECT_EQ(accepted.device, deviceOf(pty.slavePath));
    EXPECT_EQ(verdictFor(pty.slavePath, deviceOf(pty.slavePath)), FailureKind::Reserved);
    EXPECT_EQ(verdictFor("ttyS1", deviceOf(root + "dev/ttyS1")), FailureKind::Reserved);
    closeMaster(pty);
}

TEST_F(FakeTree, StableNamesAreFoundByTheirLastPart) {
    struct Case {
        std::string typed;
        std::string path;  // below the tree's root
    };
    fs::create_symlink("../../ttyS1", root + "dev/serial/by-path/ttyS1");                   // /dev itself wins
    fs::create_symlink("../../ttyS1", root + "dev/serial/by-path/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const std::vector<Case> cases = {
        {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
        {"platform-serial8250-port0", "dev/serial/by-path/platform-serial8250-port0"},
        {"ttyS1", "dev/ttyS1"},
        {"ttyUSB7", "dev/ttyUSB7"},                  // found nowhere: named under /dev as typed
        {"by-id/x", "dev/by-id/x"},                  // with a '/': under /dev only
        {"..", "dev/.."},
        {"COM3", "dev/ttyS2"},
    };
    for (const Case& c : cases) EXPECT_EQ(portcheck::pathUnder(root, c.typed), root + c.path) << c.typed;
    EXPECT_EQ(portcheck::pathUnder(root, "/dev/ttyS1"), "/dev/ttyS1") << "a path stands as typed";
}

TEST(AfterTheOpen, ADescriptorOfAnotherDeviceIsRefused) {
    PseudoTerminal a = openPseudoTerminal();
    PseudoTerminal b = openPseudoTerminal();
    ASSERT_GE(a.master, 0);
    ASSERT_GE(b.master, 0);
    const int fd = ::open(a.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(portcheck::checkAfterOpen(fd, deviceOf(a.slavePath)).refusal, FailureKind::None);
    EXPECT_EQ(portcheck::checkAfterOpen(fd, deviceOf(b.slavePath)).refusal, FailureKind::NotSerial)
        << "the path was pointed elsewhere between the check and the open";
    ::close(fd);
    closeMaster(a);
    closeMaster(b);
}

// The check after the open catches the program's own terminal by itself, for when the one before
// could not tell (no /proc, or the terminal reached by another name). In a child of its own
// session, whose controlling terminal the pty becomes.
TEST(AfterTheOpen, OurOwnControllingTerminalIsRefused) {
    PseudoTerminal own = openPseudoTerminal();
    PseudoTerminal other = openPseudoTerminal();
    ASSERT_GE(own.master, 0);
    ASSERT_GE(other.master, 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit codes: 0 as expected, 10 + n for the n-th thing that went otherwise.
        if (::setsid() < 0) ::_exit(10);
        const int terminal = ::open(own.slavePath.c_str(), O_RDWR);  // without O_NOCTTY: it becomes ours
        const int again = ::open(own.slavePath.c_str(), O_RDWR | O_NOCTTY);
        const int port = ::open(other.slavePath.c_str(), O_RDWR | O_NOCTTY);
        if (terminal < 0 || again < 0 || port < 0) ::_exit(11);
        if (portcheck::checkAfterOpen(again, deviceOf(own.slavePath)).refusal != FailureKind::Reserved) ::_exit(12);
        if (portcheck::checkAfterOpen(port, deviceOf(other.slavePath)).refusal != FailureKind::None) ::_exit(13);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 12) << "our own terminal passed the check after the open";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    closeMaster(own);
    closeMaster(other);
}

// ---- The real program: refusals without an open, seen by strace --------------------------------

// LeakSanitizer cannot run under ptrace; the sanitizer build still checks the rest.
const char* const NoLeakCheck = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

// Runs the link probe once per name inside a private mount namespace, where the dangerous devices
// are nodes on a nodev file system (an open of them could not reach the device) and /dev/console
// is such a node too. A name "@x" stands for the node x there. Prints "name rc opens" per name:
// the probe's exit code and how many read-write opens strace saw.
std::string refusalScript() {
    return R"SH(
set -e
probe=$1; pty=$2; shift 2
mount --make-rprivate /
t=$(mktemp -d)
mount -t tmpfs -o nodev,mode=755 tmpfs "$t"
console=$(cat /sys/class/tty/$(awk '{print $1}' /sys/class/tty/console/active)/dev 2>/dev/null || echo 4:64)
mknod "$t/kernel-console" c "${console%:*}" "${console#*:}"
mknod "$t/console" c 5 1
mknod "$t/tty1" c 4 1
mknod "$t/loop0" b 7 0
mkfifo "$t/fifo"
echo text > "$t/file"
mkdir "$t/dir"
ln -s "$pty" "$t/pty-link"
mount --bind "$t/console" /dev/console
mount -o remount,bind,nodev /dev/console
set +e
for name in "$@"; do
    typed=$name
    case $name in @*) typed="$t/${name#@}" ;; esac
    strace -f -qq -e trace=open,openat -o "$t/trace" "$probe" "$typed" connect disconnect >/dev/null 2>&1
    rc=$?
    echo "$name $rc $(grep -c O_RDWR "$t/trace")"
done
)SH";
}

TEST(RefusedWithoutAnOpen, NamesThatAreNoSerialPort) {
    if (!paths::haveStrace()) GTEST_SKIP() << "needs strace";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    struct Case {
        std::string typed;
        bool connects;
    };
    const std::vector<Case> cases = {
        {"@file", false}, {"/dev/null", false}, {"@dir", false},  {"@fifo", false},
        {"tty", false},   {"console", false},   {"ptmx", false},  {"pts/ptmx", false},
        {"@tty1", false}, {"@loop0", false},    {"@kernel-console", false},
        {"@pty-link", true},
    };
    std::vector<std::string> argv = {"unshare", "--mount", "sh", "-c", refusalScript(), "sh", paths::LinkProbe,
                                      pty.slavePath};
    for (const Case& c : cases) argv.push_back(c.typed);
    const ProcessResult run = runProcess(argv, {NoLeakCheck});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::istringstream lines(run.output);
    std::size_t seen = 0;
    std::string name;
    int rc = 0, opens = 0;
    while (lines >> name >> rc >> opens) {
        ASSERT_LT(seen, cases.size()) << run.output;
        const Case& c = cases[seen++];
        EXPECT_EQ(name, c.typed);
        if (c.connects) {
            EXPECT_EQ(rc, 0) << name;
            EXPECT_GE(opens, 1) << name;
        } else {
            EXPECT_EQ(rc, 3) << name << " connected";
            EXPECT_EQ(opens, 0) << name << " was opened";
        }
    }
    EXPECT_EQ(seen, cases.size()) << run.output;
    closeMaster(pty);
}

TEST(RefusedWithoutAnOpen, TheProgramsOwnTerminal) {
    if (!paths::haveStrace()) GTEST_SKIP() << "needs strace";
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    ScratchDir dir;
    const std::string trace = dir.path + "trace";
    // A new session whose shell takes the pty as its controlling terminal (stdin opened without
    // O_NOCTTY by a session leader), then becomes the probe.
    const ProcessResult run =
        runProcess({"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, "setsid", "-w", "sh", "-c",
                    "exec \"$0\" \"$1\" connect <\"$1\"", paths::LinkProbe, pty.slavePath},
                   {NoLeakCheck});
    EXPECT_EQ(run.exitCode, 3) << run.output;
    const std::string opens = readFile(trace);
    EXPECT_EQ(opens.find("O_RDWR"), std::string::npos) << opens;
    closeMaster(pty);
}

TEST(RefusedWithoutAnOpen, TheKindTellsWhy) {
    ScratchDir dir;
    ::mkfifo((dir.path + "fifo").c_str(), 0600);
    struct Case {
        std::string typed;
        FailureKind kind;
    };
    const std::vector<Case> cases = {
        {"/dev/null", FailureKind::NotSerial}, {dir.path + "fifo", FailureKind::NotSerial},
        {"ptmx", FailureKind::NotSerial},      {"tty", FailureKind::Reserved},
        {"klemmbit-no-such-port", FailureKind::NotFound},
    };
    for (const Case& c : cases) {
        const int before = openDescriptors();
        EXPECT_FALSE(connect(c.typed)) << c.typed;
        EXPECT_EQ(linkFailure().cause.kind, c.kind) << c.typed;
        EXPECT_EQ(openDescriptors(), before) << c.typed;
    }
}

// ---- Left as found ------------------------------------------------------------------------------

class LeftAsFound : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        before = distinctiveSettings(pty.master);
    }
    void TearDown() override {
        disconnect();
        closeMaster(pty);
    }
    termios now() {
        termios t{};
        tcgetattr(pty.master, &t);
        return t;
    }
    PseudoTerminal pty;
    termios before{};
};

TEST_F(LeftAsFound, DisconnectPutsTheSettingsBack) {
    ASSERT_TRUE(connect(pty.slavePath));
    termios applied = now();
    ASSERT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B300)) << "the connect changed nothing to put back";
    disconnect();
    const termios after = now();
    EXPECT_TRUE(sameTermios(after, before)) << "before: " << describe(before) << "\nafter:  " << describe(after);
}

TEST_F(LeftAsFound, ASavedHangUpSpeedIsNotPutBack) {
    termios hangUp = before;
    cfsetospeed(&hangUp, B0);
    cfsetispeed(&hangUp, B0);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &hangUp), 0);
    ASSERT_EQ(cfgetospeed(&hangUp), static_cast<speed_t>(B0));
    hangUp = now();

    ASSERT_TRUE(connect(pty.slavePath));
    disconnect();
    const termios after = now();
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B300)) << "B0 would drop DTR";
    EXPECT_EQ(after.c_cflag & ~static_cast<tcflag_t>(CBAUD), hangUp.c_cflag & ~static_cast<tcflag_t>(CBAUD));
    EXPECT_EQ(after.c_lflag, hangUp.c_lflag);
    EXPECT_EQ(after.c_iflag, hangUp.c_iflag);
}

TEST_F(LeftAsFound, TheExitPutsTheSettingsBackAndRemovesTheLock) {
    const std::string lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
    const ProcessResult run = runProcess({paths::LinkProbe, pty.slavePath, "connect"});  // exits still connected
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const termios after = now();
    EXPECT_TRUE(sameTermios(after, before)) << "before: " << describe(before) << "\nafter:  " << describe(after);
    EXPECT_FALSE(fs::exists(lock));
}

// TIOCEXCL keeps everyone but root out of a terminal, and the terminal outlives our descriptor
// while its master is open: only an unprivileged user sees whether it was cleared.
TEST_F(LeftAsFound, AnUnprivilegedUserConnectsAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs setpriv";
    ASSERT_EQ(::chown(pty.slavePath.c_str(), 65534, 65534), 0);
    const ProcessResult run = runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          paths::LinkProbe, pty.slavePath, "connect", "disconnect", "connect",
                                          "disconnect"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "connect ok\ndisconnected\nconnect ok\ndisconnected\n");

    // And the next user after it, in a process of its own.
    const ProcessResult next =
        runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", paths::LinkProbe, pty.slavePath,
                    "connect"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
}

// ---- Lock files ---------------------------------------------------------------------------------

TEST(LockFiles, NamesFollowTheDevice) {
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    ScratchDir dir;
    const std::string link = dir.path + "stable-name";
    fs::create_symlink(pty.slavePath, link);
    const std::string expected = "LCK.." + pty.slavePath.substr(5, 3) + "_" + pty.slavePath.substr(9);
    EXPECT_EQ(lockfile::nameFor(pty.slavePath), expected);
    EXPECT_EQ(lockfile::nameFor(link), expected) << "every name of a device comes to one lock";
    EXPECT_EQ(lockfile::nameFor("/dev/ttyUSB7"), "LCK..ttyUSB7");
    closeMaster(pty);
}

TEST(LockFiles, TakenBusyStaleAndSkipped) {
    ScratchDir dir;
    const std::string lock = dir.path + "LCK..ttyUSB0";

    ASSERT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Taken);
    EXPECT_EQ(readFile(lock), pidText(::getpid()));
    struct stat status {};
    ASSERT_EQ(::stat(lock.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Busy) << "held by a live process";
    lockfile::release(dir.path, "LCK..ttyUSB0");
    EXPECT_FALSE(fs::exists(lock));

    for (const std::string& stale : {pidText(deadProcess()), std::string("garbage\n"), std::string()}) {
        writeFile(lock, stale);
        EXPECT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Taken) << "'" << stale << "'";
        EXPECT_EQ(readFile(lock), pidText(::getpid()));
        lockfile::release(dir.path, "LCK..ttyUSB0");
    }

    // A lock that somebody else took over is not ours to remove.
    ASSERT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Taken);
    writeFile(lock, pidText(1));
    lockfile::release(dir.path, "LCK..ttyUSB0");
    EXPECT_TRUE(fs::exists(lock));

    EXPECT_EQ(lockfile::take(dir.path + "no-such-folder", "LCK..ttyUSB0").outcome, lockfile::Outcome::Skipped);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "no draft left";
}

class LockedPort : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
        if (::access(lockfile::directory().c_str(), W_OK) != 0) GTEST_SKIP() << "the lock directory is not writable";
    }
    void TearDown() override {
        disconnect();
        ::unlink(lock.c_str());
        closeMaster(pty);
    }
    PseudoTerminal pty;
    std::string lock;
};

TEST_F(LockedPort, ALiveOwnerKeepsItAndADeadOneDoesNot) {
    writeFile(lock, pidText(1));  // init: always alive
    const int before = openDescriptors();
    EXPECT_FALSE(connect(pty.slavePath));
    EXPECT_EQ(linkFailure().cause.kind, FailureKind::InUse);
    EXPECT_EQ(openDescriptors(), before) << "the port was opened although another tool holds it";
    EXPECT_EQ(readFile(lock), pidText(1)) << "somebody else's lock was touched";

    writeFile(lock, pidText(deadProcess()));
    ASSERT_TRUE(connect(pty.slavePath)) << "a stale lock kept the port";
    EXPECT_EQ(readFile(lock), pidText(::getpid()));
    disconnect();
    EXPECT_FALSE(fs::exists(lock));
}

TEST_F(LockedPort, HeldWhileConnectedAndGoneAfterTheExit) {
    Child holder = startProcess({paths::LinkProbe, pty.slavePath, "connect", "wait"});
    std::string seen;
    ASSERT_TRUE(awaitOutput(holder, "waiting", seen)) << seen;
    ASSERT_NE(seen.find("connect ok"), std::string::npos) << seen;
    EXPECT_EQ(readFile(lock), pidText(holder.pid)) << "the lock names the program";
    EXPECT_EQ(readFile("/proc/" + std::to_string(holder.pid) + "/comm"), "link_probe\n");

    EXPECT_EQ(finish(holder).exitCode, 0);
    EXPECT_FALSE(fs::exists(lock));
}

// ---- Stable names, for real -----------------------------------------------------------------

// A fresh /dev in a private mount namespace holding the pty, null and a by-id link to the pty.
TEST(StableNames, AByIdLinkConnectsByItsShortName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    const std::string script = R"SH(
set -e
probe=$1; pty=$2; name=$3
mount --make-rprivate /
old=$(mktemp -d)
mount --rbind /dev "$old"
mount -t tmpfs -o mode=755 tmpfs /dev
mkdir -p /dev/pts /dev/serial/by-id
mount --rbind "$old/pts" /dev/pts
for n in null zero urandom; do touch "/dev/$n"; mount --bind "$old/$n" "/dev/$n"; done
ln -s "../..${pty#/dev}" "/dev/serial/by-id/$name"
exec "$probe" "$name" connect disconnect
)SH";
    const std::string name = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const ProcessResult run =
        runProcess({"unshare", "--mount", "sh", "-c", script, "sh", paths::LinkProbe, pty.slavePath, name});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "connect ok\ndisconnected\n");
    closeMaster(pty);
}

}  // namespace
