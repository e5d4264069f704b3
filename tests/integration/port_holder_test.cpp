// A port another program holds, on Linux: the failed connect names that program and its process
// number, however it holds the port (a lock file, an flock, an exclusive terminal), as root and
// as an ordinary user; and the lock directory, which every user may write to, can't freeze,
// fool or outrun the lock code: a FIFO under a lock's or a draft's name, a lock nobody else may
// read, the old binary form, another user's live process, and two programs replacing one stale
// lock at the same moment. A port opened without its lock carries a note that says why, and the
// draft of a program killed while it took the lock is removed once that program has ended.
#include "platform/serial/lock_file.h"
#include "platform/serial/port_holder.h"
#include "platform/serial/serial.h"
#include "tests/integration/paths.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

const char* const PortKeeper = KLEMMBIT_PORT_KEEPER;
constexpr uid_t Nobody = 65534;

std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string pidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string binaryPid(pid_t pid) {
    const auto number = static_cast<std::int32_t>(pid);
    return std::string(reinterpret_cast<const char*>(&number), sizeof number);
}

pid_t deadProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::string commandName(pid_t pid) {
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// A user id this machine has no account for (no name in the user database).
uid_t accountWithoutName() {
    uid_t uid = 4000000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

bool canActAsNobody() { return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0; }

std::vector<std::string> asUser(bool nobody, std::vector<std::string> command) {
    if (nobody) command.insert(command.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return command;
}

// A folder of the test's own, removed with everything in it.
struct Scratch {
    std::string path;
    Scratch() {
        char pattern[] = "/tmp/klemmbit-holder-XXXXXX";
        path = ::mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

// A pty of this test's own (its lock name is too) and the lock file that names it.
class HeldPort : public ::testing::Test {
protected:
    void SetUp() override {
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        lock = lockfile::directory() + "/" + lockfile::nameFor(pty.slavePath);
        if (::access(lockfile::directory().c_str(), W_OK) != 0) GTEST_SKIP() << "the lock directory is not writable";
    }
    void TearDown() override {
        ::unlink(lock.c_str());
        closeMaster(pty);
    }
    // What the link probe says about a connect.
    std::string connectLine(bool asNobody) {
        const ProcessResult run = runProcess(asUser(asNobody, {paths::LinkProbe, pty.slavePath, "connect"}));
        return run.output;
    }
    PseudoTerminal pty;
    std::string lock;
};

TEST_F(HeldPort, TheFailedConnectNamesTheProgramThatHoldsIt) {
    struct Case {
        const char* how;       // what the keeper does to the port
        const char* lockForm;  // the lock the test writes for it: "", "text" or "binary"
        bool asNobody;         // the keeper and the probe both run as nobody
    };
    const std::vector<Case> cases = {
        {"nothing", "text", false},   {"nothing", "binary", false}, {"flock", "", false}, {"excl", "", false},
        {"nothing", "text", true},    {"nothing", "binary", true},  {"flock", "", true},  {"excl", "", true},
    };
    const bool nobody = canActAsNobody();
    if (nobody) {
        ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    }
    for (const Case& c : cases) {
        if (c.asNobody && !nobody) continue;
        SCOPED_TRACE(std::string(c.how) + " " + c.lockForm + (c.asNobody ? " as nobody" : " as root"));
        Child keeper = startProcess(asUser(c.asNobody, {PortKeeper, pty.slavePath, c.how}));
        std::string seen;
        ASSERT_TRUE(awaitOutput(keeper, "keeping", seen)) << seen;
        if (std::strcmp(c.lockForm, "text") == 0) writeFile(lock, pidText(keeper.pid));
        if (std::strcmp(c.lockForm, "binary") == 0) writeFile(lock, binaryPid(keeper.pid));

        const std::string said = connectLine(c.asNobody);
        EXPECT_NE(said.find("connect failed: InUse "), std::string::npos) << said;
        EXPECT_NE(said.find(" held by port_keeper " + std::to_string(keeper.pid) + "\n"), std::string::npos) << said;
        EXPECT_EQ(finish(keeper).exitCode, 0);
        ::unlink(lock.c_str());
    }
    if (!nobody) GTEST_SKIP() << "the cases as nobody need root and setpriv";
}

// Nothing shows who holds it: the reason is the one without a name.
TEST_F(HeldPort, WhereNobodyCanBeSeenNoneIsNamed) {
    if (!canActAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    Child keeper = startProcess({PortKeeper, pty.slavePath, "flock"});  // root's: its descriptors are hidden
    std::string seen;
    ASSERT_TRUE(awaitOutput(keeper, "keeping", seen)) << seen;
    const std::string said = connectLine(true);
    EXPECT_NE(said.find("connect failed: InUse "), std::string::npos) << said;
    EXPECT_EQ(said.find("held by"), std::string::npos) << said;
    EXPECT_EQ(finish(keeper).exitCode, 0);
}

// A lock another user's program wrote and this user can't read: somebody holds the port, named
// by the lock's owner, by the account's name or, for an account without one, by its number.
TEST_F(HeldPort, ALockThatCantBeReadIsTakenAndNamesItsOwner) {
    if (!canActAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    const uid_t unnamed = accountWithoutName();
    struct Case {
        uid_t owner;
        std::string named;
    };
    const Case cases[] = {{0, "root"}, {unnamed, std::to_string(unnamed)}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lock owned by " + std::to_string(c.owner));
        writeFile(lock, pidText(::getpid()));
        ASSERT_EQ(::chown(lock.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
        const std::string said = connectLine(true);
        EXPECT_NE(said.find("connect failed: InUse "), std::string::npos) << said;
        EXPECT_NE(said.find(" held by user " + c.named + "\n"), std::string::npos) << said;
        EXPECT_EQ(readFile(lock), pidText(::getpid()));
        ::unlink(lock.c_str());
    }
}

// kill(pid, 0) tells another user's live process by EPERM; such a lock is not stale even where
// this user could replace the file.
TEST_F(HeldPort, ALockOfAnotherUsersLiveProcessIsKept) {
    if (!canActAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    writeFile(lock, pidText(::getpid()));
    ASSERT_EQ(::chown(lock.c_str(), Nobody, Nobody), 0);  // nobody may replace it, if it were stale
    const std::string said = connectLine(true);
    EXPECT_NE(said.find("connect failed: InUse 16 "), std::string::npos) << said;
    EXPECT_NE(said.find(" held by " + commandName(::getpid()) + " " + std::to_string(::getpid()) + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(readFile(lock), pidText(::getpid())) << "the lock was taken as stale";
}

// A FIFO that any user can make under the lock's name: connect, disconnect and the exit go on as
// if there were no lock (a FIFO is none), and it stays where it is. Before, the open of it waited
// for a writer forever.
TEST_F(HeldPort, AFifoUnderTheLocksNameFreezesNothing) {
    const bool nobody = canActAsNobody();
    if (nobody) {
        ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    }
    for (const bool asNobody : {false, true}) {
        if (asNobody && !nobody) continue;
        SCOPED_TRACE(asNobody ? "as nobody" : "as root");
        ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
        const ProcessResult run =
            runProcess(asUser(asNobody, {paths::LinkProbe, pty.slavePath, "connect", "disconnect"}), {}, 60);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output, "connect ok\ndisconnected\n");
        struct stat status {};
        EXPECT_TRUE(::lstat(lock.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << "not ours to remove";
        ::unlink(lock.c_str());
    }
}

// The lock swapped for a FIFO while connected: the disconnect and the exit still end.
TEST_F(HeldPort, ALockSwappedForAFifoWhileConnectedFreezesNothing) {
    for (const char* end : {"disconnect", "exit"}) {
        SCOPED_TRACE(end);
        std::vector<std::string> command = {paths::LinkProbe, pty.slavePath, "connect", "wait"};
        if (std::strcmp(end, "disconnect") == 0) command.push_back("disconnect");
        Child probe = startProcess(command);
        std::string seen;
        ASSERT_TRUE(awaitOutput(probe, "waiting", seen)) << seen;
        ASSERT_EQ(readFile(lock), pidText(probe.pid));
        ASSERT_EQ(::unlink(lock.c_str()), 0);
        ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
        const ProcessResult run = finish(probe, 60);
        EXPECT_EQ(run.exitCode, 0) << seen << run.output;
        struct stat status {};
        EXPECT_TRUE(::lstat(lock.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
        ::unlink(lock.c_str());
    }
}

// FIFOs sprayed over the draft names a program could be expected to use (the lock's name with
// its process number): the draft is a new file under a name nobody can guess. In a new PID
// namespace the probe's number is among the first few, so every name it could have is covered.
TEST_F(HeldPort, FifosUnderGuessedDraftNamesFreezeNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
    std::vector<std::string> sprayed;
    for (int pid = 1; pid <= 64; ++pid)
        for (const char* form : {"%s.klemmbit.%d", "%s.%d", "%s.tmp.%d"}) {
            char name[512];
            std::snprintf(name, sizeof name, form, lock.c_str(), pid);
            if (::mkfifo(name, 0666) == 0) sprayed.push_back(name);
        }
    const ProcessResult run =
        runProcess({"unshare", "--pid", "--fork", paths::LinkProbe, pty.slavePath, "connect", "disconnect"}, {}, 60);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "connect ok\ndisconnected\n");
    for (const std::string& name : sprayed) {
        struct stat status {};
        EXPECT_TRUE(::lstat(name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << name;
        ::unlink(name.c_str());
    }
}

// Two programs find the same stale lock at the same moment. Whichever gets the port must be the
// one the lock names when both have finished trying; the other one names it as the holder. With
// the lock removed and put back in two steps, the loser could remove the winner's fresh lock.
TEST_F(HeldPort, TwoStartsReplacingOneStaleLockLeaveTheWinnersLock) {
    const pid_t dead = deadProcess();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeFile(lock, pidText(dead));
        Child a = startProcess({paths::LinkProbe, pty.slavePath, "ready", "connect", "wait"});
        Child b = startProcess({paths::LinkProbe, pty.slavePath, "ready", "connect", "wait"});
        std::string seenA, seenB;
        ASSERT_TRUE(awaitOutput(a, "ready\n", seenA)) << seenA;
        ASSERT_TRUE(awaitOutput(b, "ready\n", seenB)) << seenB;
        // Both let go at once.
        ASSERT_EQ(::write(a.input, "\n", 1), 1);
        ASSERT_EQ(::write(b.input, "\n", 1), 1);
        // Each says how its connect went, then waits.
        ASSERT_TRUE(awaitOutput(a, "waiting", seenA)) << seenA;
        ASSERT_TRUE(awaitOutput(b, "waiting", seenB)) << seenB;
        const bool aWon = seenA.find("connect ok") != std::string::npos;
        const bool bWon = seenB.find("connect ok") != std::string::npos;
        ASSERT_NE(aWon, bWon) << seenA << seenB;
        Child& winner = aWon ? a : b;
        Child& loser = aWon ? b : a;
        EXPECT_EQ(readFile(lock), pidText(winner.pid)) << "the winner holds the port without the lock";
        const std::string loserSaid = aWon ? seenB : seenA;
        EXPECT_EQ(finish(loser).exitCode, 3);
        EXPECT_NE(loserSaid.find(" held by link_probe " + std::to_string(winner.pid) + "\n"), std::string::npos)
            << loserSaid;
        EXPECT_EQ(finish(winner).exitCode, 0);
        if (HasFailure()) break;
    }
}

// ---- Who holds a device, looked up in a made-up /proc ------------------------------------------

// A /proc of the test's own: a folder per process with its command name and its descriptors,
// each a link to what it has open, as the kernel shows them.
class MadeUpProc {
public:
    MadeUpProc() {
        char pattern[] = "/tmp/klemmbit-proc-XXXXXX";
        if (::mkdtemp(pattern)) root = pattern;
    }
    ~MadeUpProc() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    void process(long pid, const std::string& command, const std::vector<std::string>& opened) {
        const fs::path folder = fs::path(root) / std::to_string(pid);
        fs::create_directories(folder / "fd");
        writeFile((folder / "comm").string(), command + "\n");
        int fd = 0;
        for (const std::string& target : opened) fs::create_symlink(target, folder / "fd" / std::to_string(fd++));
    }
    std::string root;
};

dev_t deviceOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_rdev : 0;
}

// Every process number counts, whatever digits it has (a 0 among them, too), and the holder is
// told by the device its descriptor leads to, not by the path: /dev/null and a pipe are no port.
// This process itself is never named.
TEST(HolderLookup, TheProcessWithTheDeviceOpenIsFoundByItsNumberAndNamed) {
    PseudoTerminal port = openPseudoTerminal();
    ASSERT_GE(port.master, 0);
    const dev_t device = deviceOf(port.slavePath);
    ASSERT_NE(device, 0u);
    const std::vector<std::string> others = {"/dev/null", "pipe:[4711]", "/dev/pts/ptmx", "socket:[815]"};
    for (const long holder : {7L, 10L, 101L, 2030L, 40000L, 1000000L, 4194304L}) {
        SCOPED_TRACE("held by process " + std::to_string(holder));
        MadeUpProc proc;
        ASSERT_FALSE(proc.root.empty());
        for (const long other : {1L, 3L, 99L, 100L, 5005L}) proc.process(other, "other", others);
        proc.process(::getpid(), "self", {port.slavePath});  // our own descriptor on it is no holder
        proc.process(holder, "ModemManager", {"/dev/null", port.slavePath});
        fs::create_directories(proc.root + "/acpi");
        fs::create_directory_symlink(std::to_string(holder), proc.root + "/self");

        EXPECT_EQ(portholder::processWithDevice(proc.root.c_str(), device), holder);
        EXPECT_EQ(portholder::processName(proc.root.c_str(), holder), "ModemManager");
    }
    MadeUpProc nobodyHoldsIt;
    nobodyHoldsIt.process(20, "other", others);
    EXPECT_EQ(portholder::processWithDevice(nobodyHoldsIt.root.c_str(), device), 0);
    closeMaster(port);
}

// An account is named by its name, one without a name by its number: never as an empty name.
TEST(HolderLookup, AnAccountIsNamedByItsNameOrElseByItsNumber) {
    const uid_t unnamed = accountWithoutName();
    const passwd* own = ::getpwuid(::geteuid());
    ASSERT_NE(own, nullptr);
    const std::string ownName = own->pw_name;
    EXPECT_EQ(portholder::userName(::geteuid()), ownName);
    EXPECT_EQ(portholder::userName(0), "root");
    EXPECT_EQ(portholder::userName(unnamed), std::to_string(unnamed));
}

// ---- A port opened without its lock ------------------------------------------------------------

// What lies under the lock's name decides whether the port opens with a lock, without one (and
// the note says why), or not at all. One case after another in this process: every open clears
// the note of the one before, a failed one too, also where the lock was left out before it failed.
TEST_F(HeldPort, APortOpenedWithoutItsLockHasANoteThatSaysWhy) {
    enum class Put { Nothing, LiveLock, StaleLock, Fifo, Symlink, Folder, FifoAndFlock };
    struct Case {
        const char* what;
        Put put;
        bool opens;
        serial::LockSkip why;
    };
    const std::vector<Case> cases = {
        {"a FIFO", Put::Fifo, true, serial::LockSkip::NotALockFile},
        {"a live holder's lock", Put::LiveLock, false, serial::LockSkip::None},
        {"a symlink to a live holder's lock", Put::Symlink, true, serial::LockSkip::NotALockFile},
        {"nothing", Put::Nothing, true, serial::LockSkip::None},
        {"a folder", Put::Folder, true, serial::LockSkip::NotALockFile},
        {"an ended program's lock", Put::StaleLock, true, serial::LockSkip::None},
        {"a FIFO once more", Put::Fifo, true, serial::LockSkip::NotALockFile},
        {"a FIFO, and the port held through flock", Put::FifoAndFlock, false, serial::LockSkip::None},
    };
    Scratch elsewhere;
    Child keeper;
    std::string seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.put) {
        case Put::Nothing: break;
        case Put::LiveLock: writeFile(lock, pidText(1)); break;  // init: always alive
        case Put::StaleLock: writeFile(lock, pidText(deadProcess())); break;
        case Put::Fifo: ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); break;
        case Put::Symlink:
            writeFile(elsewhere.path + "lock", pidText(1));
            fs::create_symlink(elsewhere.path + "lock", lock);
            break;
        case Put::Folder: fs::create_directory(lock); break;
        case Put::FifoAndFlock:
            ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0);
            keeper = startProcess({PortKeeper, pty.slavePath, "flock"});
            ASSERT_TRUE(awaitOutput(keeper, "keeping", seen)) << seen;
            break;
        }
        const serial::PortId port = serial::openPort(pty.slavePath);
        const serial::LockNote note = serial::lockNote();
        EXPECT_EQ(port != serial::NoPort, c.opens);
        if (!c.opens) {
            EXPECT_EQ(serial::lastFailure().kind, serial::FailureKind::InUse);
        }
        EXPECT_EQ(note.skipped, c.why != serial::LockSkip::None);
        EXPECT_EQ(note.why, c.why);
        EXPECT_EQ(note.path, c.why == serial::LockSkip::None ? std::string() : lock);
        if (c.opens && c.why == serial::LockSkip::None) {
            EXPECT_EQ(readFile(lock), pidText(::getpid())) << "opened without its lock and no note said so";
        }
        if (port != serial::NoPort) serial::closePort(port);
        if (c.put == Put::FifoAndFlock) {
            EXPECT_EQ(finish(keeper).exitCode, 0);
        }
        std::error_code ignored;
        fs::remove_all(lock, ignored);
    }
}

// What needs another account: a lock folder it may not write, and a stale lock of root's that it
// may not replace in a sticky folder. Each case gets a lock folder of its own, a tmpfs over
// /run/lock in a private mount namespace, and the probe runs as nobody.
TEST_F(HeldPort, ALockLeftOutForAnotherAccountHasANoteThatSaysWhy) {
    if (!canActAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    if (lockfile::directory() != "/run/lock") GTEST_SKIP() << "the lock directory is not /run/lock";
    ASSERT_EQ(::chown(pty.slavePath.c_str(), Nobody, Nobody), 0);
    const std::string stale = "printf '%10d\\n' " + std::to_string(deadProcess()) + " >\"$lock\"";
    const gid_t groupId = 20;  // any group other than root's
    const group* found = ::getgrgid(groupId);
    const std::string groupName = found ? found->gr_name : std::to_string(groupId);
    struct Case {
        const char* what;
        std::string folder;  // the tmpfs's mount options
        std::string put;     // run as root before the probe, with $lock the lock's path
        bool opens;
        std::string note;  // the probe's note line, LOCK for the lock's path
    };
    const std::vector<Case> cases = {
        {"a folder only root may write", "mode=0755", "", true, "FolderNotWritable 13 LOCK"},
        {"a folder its group may write", "mode=0775,gid=" + std::to_string(groupId), "", true,
         "FolderNotWritable 13 LOCK group " + groupName},
        {"a folder root's group may write", "mode=0775,gid=0", "", true, "FolderNotWritable 13 LOCK"},
        {"root's stale lock in a sticky folder", "mode=1777", stale, true, "StaleNotOurs 1 LOCK owner root"},
        {"its own stale lock in a sticky folder", "mode=1777", stale + "; chown 65534:65534 \"$lock\"", true, "none"},
        {"a read-only folder", "mode=1777", "mount -o remount,ro /run/lock", true, "Other 30 LOCK"},
        {"a live holder in a folder it may not write", "mode=0755", "printf '%10d\\n' 1 >\"$lock\"", false, "none"},
        {"a folder it may write", "mode=1777", "", true, "none"},
    };
    const std::string script = R"SH(
set -e
folder=$1; lock=$2; put=$3; shift 3
mount --make-rprivate /
mount -t tmpfs -o "$folder" tmpfs /run/lock
eval "$put"
exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
)SH";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult run = runProcess({"unshare", "--mount", "sh", "-c", script, "sh", c.folder, lock, c.put,
                                              paths::LinkProbe, pty.slavePath, "connect", "note", "disconnect"});
        std::string note = "lock note: " + c.note;
        if (const std::size_t at = note.find("LOCK"); at != std::string::npos) note.replace(at, 4, lock);
        EXPECT_EQ(run.output.rfind(c.opens ? "connect ok\n" : "connect failed: InUse 16 ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find("\n" + note + "\n"), std::string::npos) << run.output;
    }
}

// ---- The lock code by itself, in a folder of the test's own ------------------------------------

TEST(LockCode, WhatLiesUnderTheLocksName) {
    const pid_t dead = deadProcess();
    enum class Put { Text, Binary, Fifo, Symlink, Folder };
    struct Case {
        const char* what;
        Put put;
        pid_t pid;
        lockfile::Outcome outcome;
        long owner;  // the process a Busy result names
        bool kept;   // what was there stays
    };
    const pid_t self = ::getpid();
    const pid_t live = ::getppid();  // alive, and not us: release must leave its lock alone
    const std::vector<Case> cases = {
        {"a live process, as text", Put::Text, live, lockfile::Outcome::Busy, live, true},
        {"a live process, 4 binary bytes", Put::Binary, live, lockfile::Outcome::Busy, live, true},
        {"an ended process, 4 binary bytes", Put::Binary, dead, lockfile::Outcome::Taken, 0, false},
        {"an ended process, as text", Put::Text, dead, lockfile::Outcome::Taken, 0, false},
        {"a FIFO", Put::Fifo, 0, lockfile::Outcome::Skipped, 0, true},
        {"a symlink to a live lock", Put::Symlink, live, lockfile::Outcome::Skipped, 0, true},
        {"a folder", Put::Folder, 0, lockfile::Outcome::Skipped, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        const std::string lock = dir.path + "LCK..ttyUSB0";
        switch (c.put) {
        case Put::Text: writeFile(lock, pidText(c.pid)); break;
        case Put::Binary: writeFile(lock, binaryPid(c.pid)); break;
        case Put::Fifo: ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); break;
        case Put::Symlink:
            writeFile(dir.path + "elsewhere", pidText(c.pid));
            fs::create_symlink(dir.path + "elsewhere", lock);
            break;
        case Put::Folder: fs::create_directory(lock); break;
        }
        const auto before = fs::symlink_status(lock).type();
        const lockfile::Result result = lockfile::take(dir.path, "LCK..ttyUSB0");
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.outcome == lockfile::Outcome::Busy) {
            EXPECT_EQ(result.owner, c.owner);
            EXPECT_EQ(result.ownerUid, ::geteuid());
        }
        if (c.kept) {
            EXPECT_EQ(fs::symlink_status(lock).type(), before);
        }
        if (c.outcome == lockfile::Outcome::Taken) {
            EXPECT_EQ(readFile(lock), pidText(self));
            lockfile::release(dir.path, "LCK..ttyUSB0");
            EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
        } else {
            lockfile::release(dir.path, "LCK..ttyUSB0");  // nothing of ours to remove, and no waiting
            EXPECT_EQ(fs::symlink_status(lock).type(), before);
        }
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().find(".klemmbit.") != std::string::npos) ++entries;
        EXPECT_EQ(entries, 0u) << "a draft was left";
    }
}

// Drafts beside the lock, as a program killed while it took the lock leaves them, and names that
// only look like one. The drafts of ended programs go with the next take, whatever it finds under
// the lock's name; everything else stays.
TEST(LockCode, TheNextTakeRemovesTheDraftsOfEndedPrograms) {
    const std::string dead = std::to_string(deadProcess());
    const std::string live = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const std::string draft = "LCK..ttyUSB0.klemmbit.";
    enum class Kind { Empty, WithNumber, Fifo, Symlink, Folder };
    struct Case {
        const char* what;
        std::string name;
        Kind kind;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"an ended program's, before it wrote its number", draft + dead + ".aB3xY9", Kind::Empty, true},
        {"an ended program's, before it was put in place", draft + dead + ".Qw2Er7", Kind::WithNumber, true},
        {"an earlier program's with this one's number", draft + self + ".Zx8Cv6", Kind::Empty, true},
        {"a live program's, taking the lock right now", draft + live + ".Mn4Bv5", Kind::Empty, false},
        {"another lock's", "LCK..ttyUSB1.klemmbit." + dead + ".aB3xY9", Kind::Empty, false},
        {"a lock whose name goes on", "LCK..ttyUSB00.klemmbit." + dead + ".aB3xY9", Kind::Empty, false},
        {"a name in front", "xLCK..ttyUSB0.klemmbit." + dead + ".aB3xY9", Kind::Empty, false},
        {"no number: whose it is can't be told", draft + "aB3xY9", Kind::Empty, false},
        {"no letters", draft + dead, Kind::Empty, false},
        {"five letters", draft + dead + ".aB3xY", Kind::Empty, false},
        {"seven letters", draft + dead + ".aB3xY9Z", Kind::Empty, false},
        {"not a letter", draft + dead + ".aB3-Y9", Kind::Empty, false},
        {"a number with a leading zero", draft + "0" + dead + ".Po9Iu8", Kind::Empty, false},
        {"a number that is more", draft + dead + "x.Lk7Jh6", Kind::Empty, false},
        {"a number beyond any process", draft + std::to_string(4294967296LL + std::stoll(dead)) + ".Gf5Ds4", Kind::Empty,
         false},
        {"a FIFO", draft + dead + ".Fi1Fo2", Kind::Fifo, false},
        {"a symlink to a file", draft + dead + ".Sy3Ml4", Kind::Symlink, false},
        {"a folder", draft + dead + ".Fo5Ld6", Kind::Folder, false},
    };
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the lock held by a live program" : "no lock");
        Scratch dir;
        Scratch elsewhere;
        if (held) writeFile(dir.path + "LCK..ttyUSB0", pidText(1));
        for (const Case& c : cases) {
            const std::string path = dir.path + c.name;
            switch (c.kind) {
            case Kind::Empty: writeFile(path, ""); break;
            case Kind::WithNumber: writeFile(path, pidText(std::stoi(dead))); break;
            case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
            case Kind::Symlink:
                writeFile(elsewhere.path + "target", "");
                fs::create_symlink(elsewhere.path + "target", path);
                break;
            case Kind::Folder: fs::create_directory(path); break;
            }
        }
        EXPECT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, held ? lockfile::Outcome::Busy : lockfile::Outcome::Taken);
        for (const Case& c : cases) {
            EXPECT_EQ(fs::exists(fs::symlink_status(dir.path + c.name)), !c.removed) << c.what;
        }
        EXPECT_TRUE(fs::exists(elsewhere.path + "target")) << "removed through a link";
        lockfile::release(dir.path, "LCK..ttyUSB0");
    }
}

void stopHere(int) { ::raise(SIGSTOP); }

// A program that takes the lock and is stopped in the middle, before it has written its number
// into its draft: the file size limit refuses the write, and the signal that says so stops it.
pid_t stoppedWhileTaking(const std::string& directory) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, stopHere);
        const rlimit noBytes{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &noBytes);
        lockfile::take(directory, "LCK..ttyUSB0");
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return 0;
    return child;
}

// Killed and reaped at the latest when the test ends, so that no stopped program is left behind.
struct Stopped {
    pid_t pid;
    void kill() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        pid = 0;
    }
    ~Stopped() { kill(); }
};

// Real drafts of real programs: each names its program, one stopped (alive) keeps its draft, one
// killed loses it to the next take, and so does the first once it is killed too.
TEST(LockCode, ADraftOfAProgramKilledWhileTakingTheLockGoesOnceItHasEnded) {
    Scratch dir;
    Stopped killed{stoppedWhileTaking(dir.path)};
    Stopped stopped{stoppedWhileTaking(dir.path)};
    ASSERT_GT(killed.pid, 0) << "the program was not stopped in the middle of take";
    ASSERT_GT(stopped.pid, 0) << "the program was not stopped in the middle of take";
    const auto draftOf = [&](pid_t pid) {
        std::string found;
        for (const auto& entry : fs::directory_iterator(dir.path))
            if (entry.path().filename().string().rfind("LCK..ttyUSB0.klemmbit." + std::to_string(pid) + ".", 0) == 0)
                found = entry.path().string();
        return found;
    };
    const std::string killedDraft = draftOf(killed.pid);
    const std::string stoppedDraft = draftOf(stopped.pid);
    ASSERT_FALSE(killedDraft.empty()) << "the draft does not name its program";
    ASSERT_FALSE(stoppedDraft.empty()) << "the draft does not name its program";
    EXPECT_EQ(fs::file_size(killedDraft), 0u);
    killed.kill();

    EXPECT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Taken);
    EXPECT_FALSE(fs::exists(killedDraft)) << "the killed program's draft was left";
    EXPECT_TRUE(fs::exists(stoppedDraft)) << "a live program's draft was removed";
    lockfile::release(dir.path, "LCK..ttyUSB0");

    stopped.kill();
    EXPECT_EQ(lockfile::take(dir.path, "LCK..ttyUSB0").outcome, lockfile::Outcome::Taken);
    EXPECT_FALSE(fs::exists(stoppedDraft));
    lockfile::release(dir.path, "LCK..ttyUSB0");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 0) << "something was left";
}

}  // namespace

namespace {

// A pseudo-terminal of the same number in another devpts instance, as a container has one, is
// another terminal: its holder is not named for ours. The instance is a fresh devpts mount in a
// mount namespace of its own, holding terminals up to past our number.
TEST(HolderLookup, ATerminalOfTheSameNumberInAnotherDevptsInstanceIsNoHolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "a devpts instance of its own needs root";
    PseudoTerminal port = openPseudoTerminal();
    ASSERT_GE(port.master, 0);
    const int number = std::stoi(port.slavePath.substr(port.slavePath.rfind('/') + 1));
    const std::string script =
        "mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts && mount --bind /dev/pts/ptmx /dev/ptmx && "
        "exec python3 -c 'import os, sys, time\n"
        "held = [os.openpty() for _ in range(int(sys.argv[1]) + 2)]\n"
        "print(\"holding\", os.ttyname(held[-1][1]), flush=True)\n"
        "time.sleep(600)' \"$1\"";
    Child other = startProcess({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                std::to_string(number)});
    std::string seen;
    ASSERT_TRUE(awaitOutput(other, "holding", seen)) << seen;
    struct stat ours {};
    ASSERT_EQ(::stat(port.slavePath.c_str(), &ours), 0);
    EXPECT_EQ(portholder::processWithDevice("/proc", ours.st_rdev, ours.st_dev), 0) << "named " << seen;
    EXPECT_EQ(processesHolding(port.slavePath), "");
    // Ours, held by a process of our own, is found all the same.
    // Its own output: the other's "holding" must not pass for this one's before it holds the port.
    Child holder = startProcess({"sh", "-c", "exec 3<>\"$1\"; echo holding; exec sleep 600", "sh", port.slavePath});
    std::string heard;
    ASSERT_TRUE(awaitOutput(holder, "holding", heard)) << heard;
    EXPECT_EQ(portholder::processWithDevice("/proc", ours.st_rdev, ours.st_dev), holder.pid);
    EXPECT_EQ(processesHolding(port.slavePath), std::to_string(holder.pid) + " ");
    closeMaster(port);
}

}  // namespace
