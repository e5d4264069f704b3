// Lock files in the lock directory, as the serial tools on Linux write them.
#include "platform/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace lockfile {

namespace {

// The process number a lock file names; 0 when it names none.
pid_t ownerOf(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (end == text || number <= 0 || number > INT_MAX) return 0;
    return static_cast<pid_t>(number);
}

bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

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

Result take(const std::string& directory, const std::string& lockName) {
    char path[PATH_MAX];
    char draft[PATH_MAX + 32];
    const pid_t self = ::getpid();
    const int pathLength = std::snprintf(path, sizeof path, "%s/%s", directory.c_str(), lockName.c_str());
    if (pathLength < 0 || static_cast<std::size_t>(pathLength) >= sizeof path) return Result{Outcome::Skipped, ENAMETOOLONG};
    // Written in full under a name of our own, then linked into place: another program never
    // reads a half-written lock, and link fails if the lock is there already.
    std::snprintf(draft, sizeof draft, "%s.klemmbit.%d", path, static_cast<int>(self));
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(self));

    for (int attempt = 0; attempt < 2; ++attempt) {
        const pid_t owner = ownerOf(path);
        if (alive(owner)) return Result{Outcome::Busy, EBUSY};
        if (owner != 0 || ::access(path, F_OK) == 0) {
            // Left by a process that has ended (or holding no process number): stale. Whoever
            // may not remove it is not allowed to write locks here either, which we skip.
            if (::unlink(path) != 0 && errno != ENOENT) return Result{Outcome::Skipped, errno};
        }

        const int fd = ::open(draft, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return Result{Outcome::Skipped, errno};  // the directory is not ours to write
        const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
        ::fchmod(fd, 0644);  // readable by every other tool, whatever the umask
        ::close(fd);
        const int linked = written ? ::link(draft, path) : -1;
        const int error = errno;
        ::unlink(draft);
        if (linked == 0) return Result{Outcome::Taken, 0};
        if (!written || error != EEXIST) return Result{Outcome::Skipped, error};
        // Somebody else put a lock there in the meantime: look at it once more.
    }
    return Result{Outcome::Busy, EBUSY};
}

void release(const std::string& directory, const std::string& lockName) {
    char path[PATH_MAX];
    const int pathLength = std::snprintf(path, sizeof path, "%s/%s", directory.c_str(), lockName.c_str());
    if (pathLength < 0 || static_cast<std::size_t>(pathLength) >= sizeof path) return;
    // Only our own: a lock that somebody replaced (deeming ours stale) is theirs now.
    if (ownerOf(path) == ::getpid()) ::unlink(path);
}

}  // namespace lockfile
