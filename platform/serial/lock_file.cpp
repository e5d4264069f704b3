// Lock files in the lock directory, as the serial tools on Linux write them.
#include "platform/serial/lock_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace lockfile {

namespace {

// What lies under a lock's name.
struct Seen {
    enum State { Absent, Lock, Unreadable, NotAFile, Error } state = Absent;
    pid_t owner = 0;  // Lock: the process it names, 0 when it names none
    uid_t uid = 0;    // Lock, Unreadable: who owns the file
    int fd = -1;      // Lock: kept open for the caller, who closes it
    int error = 0;    // Error: what the system said
    dev_t device = 0; // Lock: which file it is, to see whether it was replaced since
    ino_t inode = 0;
};

// The process number in a lock's text: ten characters and a newline, or any decimal number;
// 4 bytes holding a NUL are the old binary form (a process number below 2^24 has one).
pid_t ownerIn(const char* text, ssize_t length) {
    if (length == 4 && std::memchr(text, '\0', 4)) {
        std::int32_t number = 0;
        std::memcpy(&number, text, sizeof number);
        return number > 0 ? static_cast<pid_t>(number) : 0;
    }
    char copy[32];
    const auto size = static_cast<std::size_t>(length < 31 ? length : 31);
    std::memcpy(copy, text, size);
    copy[size] = '\0';
    char* end = nullptr;
    const long number = std::strtol(copy, &end, 10);
    if (end == copy || number <= 0 || number > INT_MAX) return 0;
    return static_cast<pid_t>(number);
}

// Looked at with lstat first and opened only if it is a regular file, without following a link
// and without waiting: a FIFO or device put there in the meantime is refused by the fstat.
Seen look(const char* path) {
    Seen seen;
    struct stat status {};
    if (::lstat(path, &status) != 0) {
        if (errno == ENOENT) return seen;
        seen.state = Seen::Error;
        seen.error = errno;
        return seen;
    }
    seen.uid = status.st_uid;
    if (!S_ISREG(status.st_mode)) {
        seen.state = Seen::NotAFile;
        return seen;
    }
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        seen.error = errno;
        seen.state = errno == ENOENT ? Seen::Absent
                     : errno == EACCES || errno == EPERM ? Seen::Unreadable
                     : errno == ELOOP                    ? Seen::NotAFile
                                                         : Seen::Error;
        return seen;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        seen.state = Seen::NotAFile;
        return seen;
    }
    char text[32];
    const ssize_t length = ::read(fd, text, sizeof text);
    seen.state = Seen::Lock;
    seen.owner = length > 0 ? ownerIn(text, length) : 0;
    seen.uid = status.st_uid;
    seen.fd = fd;
    seen.device = status.st_dev;
    seen.inode = status.st_ino;
    return seen;
}

// EPERM: the process exists but belongs to another account; it is alive all the same.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

void closeSeen(Seen& seen) {
    if (seen.fd >= 0) ::close(seen.fd);
    seen.fd = -1;
}

// Whether `path` still names the file `seen` holds open, and that file still names a process
// that has ended. Asked with the file's flock held.
bool stillStale(const char* path, const Seen& seen) {
    struct stat status {};
    if (::lstat(path, &status) != 0 || status.st_dev != seen.device || status.st_ino != seen.inode) return false;
    char text[32];
    const ssize_t length = ::pread(seen.fd, text, sizeof text, 0);
    return !alive(length > 0 ? ownerIn(text, length) : 0);
}

// A stale lock is being replaced by another program right now: wait a moment for it to finish.
void waitAMoment() {
    const timespec moment{0, 1000000};
    ::nanosleep(&moment, nullptr);
}

constexpr std::string_view DraftMark = ".klemmbit.";
constexpr std::size_t DraftLetters = 6;  // what mkostemp puts in place of XXXXXX

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetterOrDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The process a draft of this lock names: <lock>.klemmbit.<process>.XXXXXX, the number in plain
// decimal, then six letters or digits. 0 for every other name.
pid_t draftOwner(std::string_view name, std::string_view lockName) {
    if (!name.starts_with(lockName)) return 0;
    name.remove_prefix(lockName.size());
    if (!name.starts_with(DraftMark)) return 0;
    name.remove_prefix(DraftMark.size());
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 10 || name.front() == '0') return 0;
    long number = 0;
    for (const char c : name.substr(0, dot)) {
        if (!isDigit(c)) return 0;
        number = number * 10 + (c - '0');
    }
    const std::string_view letters = name.substr(dot + 1);
    if (number > INT_MAX || letters.size() != DraftLetters) return 0;
    for (const char c : letters)
        if (!isLetterOrDigit(c)) return 0;
    return static_cast<pid_t>(number);
}

// A draft lives only while take runs, so one whose process has ended was left by a program killed
// in the middle (often before it wrote a word: an empty file). Those of this lock are removed:
// only our own naming, only regular files, never through a link, and nothing in the folder is
// opened. A draft whose number belongs to a live process is left, even if the number has come
// round to another program since; a later start removes it. One with our own number is from an
// earlier program that had it (in a container a program often gets the same number each start):
// ours is made only after this.
void removeDeadDrafts(const std::string& directory, const std::string& lockName) {
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folder < 0) return;
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(entries)) {
        const pid_t owner = draftOwner(entry->d_name, lockName);
        if (owner == 0 || (owner != self && alive(owner))) continue;
        struct stat status {};
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(entries);  // closes `folder` too
}

// The group, other than root's, whose members may make files in the directory: joining it is
// what lets an account write locks there.
gid_t writerGroupOf(const std::string& directory) {
    struct stat status {};
    if (::stat(directory.c_str(), &status) != 0 || (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0)
        return NoGroup;
    return status.st_gid;
}

// What a refusal to make our draft in the folder says about it.
serial::LockSkip whyNotMade(int error) {
    return error == EACCES || error == EPERM ? serial::LockSkip::FolderNotWritable : serial::LockSkip::Other;
}

}  // namespace

std::string directory() {
    struct stat status {};
    if (::stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode)) return "/run/lock";
    return "/var/lock";
}

// The device's name below /dev, with every '/' turned into '_' so that it stays one file name:
// /dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 -> LCK..pts_3. A symlink (a stable name) is followed
// first, so that every name of one device comes to the same lock. A device outside /dev goes by
// its last part.
std::string nameFor(const std::string& devicePath) {
    char real[PATH_MAX];
    const std::string path = ::realpath(devicePath.c_str(), real) ? std::string(real) : devicePath;
    std::string name = path.rfind("/dev/", 0) == 0 ? path.substr(5) : path.substr(path.rfind('/') + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

// The lock is written in full under a draft name of our own, then put in place in one step:
// link() where there is no lock (it fails if one appeared meanwhile), rename() over a stale one.
// Two programs that both find the same stale lock take turns on its flock, and the second sees
// that the file was replaced; so whoever gets the port also has the lock.
Result take(const std::string& directory, const std::string& lockName) {
    const auto skipped = [&](serial::LockSkip why, int error) {
        Result result{Outcome::Skipped, error};
        result.skip = why;
        if (why == serial::LockSkip::FolderNotWritable) result.writerGroup = writerGroupOf(directory);
        return result;
    };
    char path[PATH_MAX];
    const int pathLength = std::snprintf(path, sizeof path, "%s/%s", directory.c_str(), lockName.c_str());
    if (pathLength < 0 || static_cast<std::size_t>(pathLength) >= sizeof path)
        return skipped(serial::LockSkip::Other, ENAMETOOLONG);
    removeDeadDrafts(directory, lockName);
    char draft[PATH_MAX + 32];
    bool drafted = false;
    const auto finish = [&](Result result) {
        if (drafted) ::unlink(draft);
        return result;
    };
    // Made on first need: a lock held by a live process is reported even where we may not write.
    const auto makeDraft = [&]() {
        if (drafted) return true;
        std::snprintf(draft, sizeof draft, "%s%s%d.XXXXXX", path, DraftMark.data(), static_cast<int>(::getpid()));
        const int fd = ::mkostemp(draft, O_CLOEXEC);  // O_CREAT | O_EXCL: a new file, never one put there
        if (fd < 0) return false;
        drafted = true;
        char text[16];
        const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
        ::fchmod(fd, 0644);  // readable by every other tool, whatever the umask
        ::close(fd);
        if (!written) errno = EIO;
        return written;
    };

    for (int attempt = 0; attempt < 500; ++attempt) {
        Seen seen = look(path);
        switch (seen.state) {
        case Seen::Absent:
            if (!makeDraft()) return finish(skipped(whyNotMade(errno), errno));  // the directory is not ours to write
            if (::link(draft, path) == 0) return finish(Result{Outcome::Taken, 0});
            // The draft was made, so the folder is writable: EPERM here is a file system without hard links.
            if (errno != EEXIST) return finish(skipped(serial::LockSkip::Other, errno));
            continue;  // somebody else put a lock there in the meantime: look at it
        case Seen::Unreadable:
            // There, but not ours to read: somebody holds the port, we can't tell for how long.
            return finish(Result{Outcome::Busy, EBUSY, 0, seen.uid});
        case Seen::NotAFile:
            // No lock any tool wrote, and nothing to remove on a guess: locking is left out.
            return finish(skipped(serial::LockSkip::NotALockFile, EEXIST));
        case Seen::Error: return finish(skipped(whyNotMade(seen.error), seen.error));  // EACCES: a folder we can't search
        case Seen::Lock: break;
        }
        if (alive(seen.owner)) {
            closeSeen(seen);
            return finish(Result{Outcome::Busy, EBUSY, seen.owner, seen.uid});
        }
        // Stale: left by a process that has ended, or naming none.
        if (!makeDraft()) {
            const int error = errno;
            closeSeen(seen);
            return finish(skipped(whyNotMade(error), error));
        }
        const bool ourTurn = ::flock(seen.fd, LOCK_EX | LOCK_NB) == 0;
        if (ourTurn && stillStale(path, seen)) {
            const int renamed = ::rename(draft, path);
            const int error = errno;
            closeSeen(seen);
            if (renamed == 0) return Result{Outcome::Taken, 0};  // the draft is the lock now
            // In a sticky lock folder only the lock's owner may replace it: another account's stale lock
            // stays, and the port goes without one.
            if (error != EPERM && error != EACCES) return finish(skipped(serial::LockSkip::Other, error));
            Result result = skipped(serial::LockSkip::StaleNotOurs, error);
            result.ownerUid = seen.uid;
            return finish(result);
        }
        closeSeen(seen);
        if (!ourTurn) waitAMoment();
    }
    return finish(Result{Outcome::Busy, EBUSY, 0, NoAccount});
}

void release(const std::string& directory, const std::string& lockName) {
    char path[PATH_MAX];
    const int pathLength = std::snprintf(path, sizeof path, "%s/%s", directory.c_str(), lockName.c_str());
    if (pathLength < 0 || static_cast<std::size_t>(pathLength) >= sizeof path) return;
    // Only our own: a lock that somebody replaced (deeming ours stale) is theirs now.
    Seen seen = look(path);
    const bool ours = seen.state == Seen::Lock && seen.owner == ::getpid();
    closeSeen(seen);
    if (ours) ::unlink(path);
}

}  // namespace lockfile
