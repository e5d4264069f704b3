#include "platform/console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);   // the terminal closed, the SSH session dropped, a logout
    sigaddset(&set, SIGQUIT);  // Ctrl+\ ; its core dump would leave the port as the frame left it
    return set;
}

bool held = false;
int savedError = 0;

template <typename T>
T failing(T result) {
    savedError = errno;
    return result;
}

void writeQuietly(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // a closed pipe: nothing more to tell
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

namespace console {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i) all.emplace_back(argv[i]);
    return all;
}

void writeOut(std::string_view text) { writeQuietly(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeQuietly(STDERR_FILENO, text); }

// Caught, not acted on: the handler only notes the request, and the program looks at the note
// between frames, so no frame is cut short and no syscall is spent per frame on asking.
// SA_RESTART: a driver call the signal cuts into is carried on.
volatile sig_atomic_t requestedBySignal = 0;

extern "C" void noteInterrupt(int) { requestedBySignal = 1; }

void holdInterrupts() {
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const sigset_t asking = interruptSignals();
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&asking, signal) == 1) sigaction(signal, &action, nullptr);
    // A reader that went away (`| head`) shows as a failed write, which the log reports.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    held = true;
}

bool interrupted() { return requestedBySignal != 0; }

// The signals are blocked for the pause, so one that comes between the look at the note and the
// wait stays pending and ends the wait at once (sigtimedwait) rather than being missed.
bool pauseFor(unsigned milliseconds) {
    if (interrupted()) return false;
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    if (!held) {
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return true;
    }
    const sigset_t set = interruptSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &set, &before);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += left.tv_sec;
    end.tv_nsec += left.tv_nsec;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    while (!interrupted()) {
        siginfo_t info{};
        if (sigtimedwait(&set, &info, &left) > 0) {
            requestedBySignal = 1;
            break;
        }
        if (errno != EINTR) break;  // EAGAIN: the time is up
        // Another signal cut the wait short: wait out the rest.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long restNs =
            (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
        if (restNs <= 0) break;
        left = {static_cast<time_t>(restNs / 1000000000LL), static_cast<long>(restNs % 1000000000LL)};
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return !interrupted();
}

unsigned long long microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
}

unsigned long long utcMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000000ULL;
}

FileId standardInput() { return STDIN_FILENO; }
FileId standardOutput() { return STDOUT_FILENO; }

FileId openForReading(const std::string& path) {
    // Non-blocking for the open alone: a FIFO with no writer yet must not hold up the check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failing(NoFile);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// The folder a name is in, as given: "." for a bare name.
std::string folderOf(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : folder.substr(0, slash);
}

// A link that someone else could have put there to send the file elsewhere: owned neither by this
// program's user nor by its folder's owner, in a folder others may write to (as the kernel's
// protected_symlinks has it, sticky bit or not); or one that leads into a file of another owner
// than its own.
bool foreignLink(const std::string& path, const struct stat& link, const struct stat& target) {
    if (link.st_uid == ::geteuid()) return false;
    if (target.st_uid != link.st_uid) return true;
    struct stat folder {};
    if (::stat(folderOf(path).c_str(), &folder) != 0) return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && folder.st_uid != link.st_uid;
}

}  // namespace

FileId openForLog(const std::string& path, bool& created, LogTarget& found, bool appending) {
    created = false;
    found = LogTarget::File;
    const int access = (appending ? O_RDWR | O_APPEND : O_WRONLY) | O_NOCTTY | O_CLOEXEC;
    // O_EXCL first, so that `created` is certain and a file made by this call is the only one
    // removed again; it never follows a link nor opens what is there. No O_TRUNC: an existing log
    // is emptied only once the port is ours.
    int fd = ::open(path.c_str(), access | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) return failing(NoFile);
    // What is there is looked at before anything opens it for writing: an O_PATH descriptor opens
    // no device (a serial port's open would raise DTR and RTS), nor waits for a FIFO's reader.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return failing(NoFile);
    const int at = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (at < 0) return failing(NoFile);
    struct stat status {};
    const bool looked = ::fstat(at, &status) == 0;
    const bool sameName = S_ISLNK(named.st_mode) || (named.st_dev == status.st_dev && named.st_ino == status.st_ino);
    if (!looked || !sameName) {
        savedError = looked ? EAGAIN : errno;  // changed under our eyes
        ::close(at);
        return NoFile;
    }
    if (S_ISLNK(named.st_mode) && foreignLink(path, named, status)) found = LogTarget::ForeignLink;
    else if (S_ISDIR(status.st_mode)) found = LogTarget::Folder;
    else if (!S_ISREG(status.st_mode)) found = LogTarget::NotAFile;
    if (found != LogTarget::File) {
        ::close(at);
        return NoFile;
    }
    // The very file looked at, opened for writing through its descriptor: no name is followed again.
    fd = ::open(("/proc/self/fd/" + std::to_string(at)).c_str(), access);
    if (fd < 0 && errno == ENOENT) {
        // No /proc: by name, then held against what was looked at.
        fd = ::open(path.c_str(), access | O_NONBLOCK);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
            ::close(fd);
            fd = -1;
            errno = EAGAIN;
        }
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    const int openError = errno;
    ::close(at);
    if (fd < 0) {
        savedError = openError;
        return NoFile;
    }
    return fd;
}

FileKind kindOf(FileId file) {
    struct stat status {};
    if (::fstat(static_cast<int>(file), &status) != 0) return failing(FileKind::Device);
    if (S_ISREG(status.st_mode)) return FileKind::Regular;
    if (S_ISDIR(status.st_mode)) return FileKind::Folder;
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FileKind::Stream;
    return ::isatty(static_cast<int>(file)) ? FileKind::Stream : FileKind::Device;
}

Sameness sameFile(FileId a, FileId b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(static_cast<int>(a), &first) != 0 || ::fstat(static_cast<int>(b), &second) != 0)
        return failing(Sameness::Unknown);
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino ? Sameness::Same : Sameness::Different;
}

// A stream is waited on with the interrupt signals blocked except inside ppoll, so a request
// that comes just before the wait ends it at once instead of after the next line.
ReadResult readSome(FileId file, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    const int fd = static_cast<int>(file);
    if (held) {
        const sigset_t set = interruptSignals();
        sigset_t before;
        sigprocmask(SIG_BLOCK, &set, &before);
        pollfd waiting{fd, POLLIN, 0};
        int ready = 0;
        while (!interrupted() && (ready = ::ppoll(&waiting, 1, nullptr, &before)) < 0 && errno == EINTR) {
        }
        const int pollError = errno;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (interrupted()) return ReadResult::Interrupted;
        if (ready < 0) {
            savedError = pollError;
            return ReadResult::Failed;
        }
    }
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, size)) < 0 && errno == EINTR) {
        if (interrupted()) return ReadResult::Interrupted;
    }
    if (count < 0) {
        // A terminal that hung up reads as its end.
        if (errno == EIO && ::isatty(fd)) return ReadResult::End;
        return failing(ReadResult::Failed);
    }
    got = static_cast<std::size_t>(count);
    return count == 0 ? ReadResult::End : ReadResult::Data;
}

bool emptyFile(FileId file) {
    const int fd = static_cast<int>(file);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return failing(false);
    return true;
}

bool sizeOf(FileId file, unsigned long long& size) {
    struct stat status {};
    if (::fstat(static_cast<int>(file), &status) != 0) return failing(false);
    size = static_cast<unsigned long long>(status.st_size);
    return true;
}

bool readAt(FileId file, unsigned long long offset, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    ssize_t count = 0;
    while ((count = ::pread(static_cast<int>(file), buffer, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
    }
    if (count < 0) return failing(false);
    got = static_cast<std::size_t>(count);
    return true;
}

bool holdFile(FileId file) {
    while (::flock(static_cast<int>(file), LOCK_EX) != 0)
        if (errno != EINTR) return failing(false);
    return true;
}

void letFileGo(FileId file) { ::flock(static_cast<int>(file), LOCK_UN); }

// The file is open for appending: the write goes after the end as it is at that moment, in one
// piece beside other writers. What a failed write left of the text is cut off again, as long as
// nothing came after it.
bool appendWhole(FileId file, std::string_view text) {
    const int fd = static_cast<int>(file);
    ssize_t written = 0;
    while ((written = ::write(fd, text.data(), text.size())) < 0 && errno == EINTR) {
    }
    if (written == static_cast<ssize_t>(text.size())) return true;
    int error = written < 0 ? errno : 0;
    if (written > 0) {
        // Cut short: the rest, once, tells why (a full disk), or completes the text.
        const std::string_view rest = text.substr(static_cast<std::size_t>(written));
        const ssize_t more = ::write(fd, rest.data(), rest.size());
        if (more == static_cast<ssize_t>(rest.size())) return true;
        error = more < 0 ? errno : ENOSPC;
        if (more > 0) written += more;
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat status {};
        if (end >= written && ::fstat(fd, &status) == 0 && status.st_size == end) {
            while (::ftruncate(fd, end - written) != 0 && errno == EINTR) {
            }
        }
    }
    savedError = error != 0 ? error : EIO;
    return false;
}

bool writeAll(FileId file, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(static_cast<int>(file), text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return failing(false);
        if (written == 0) {
            savedError = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Where the data goes on the last step (a network file system, a full disk found late),
// close() is the last chance to hear of it.
bool closeFile(FileId file) {
    if (::close(static_cast<int>(file)) != 0 && errno != EINTR) return failing(false);
    return true;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || failing(false); }

// The data on the disk before the name: after a crash the name holds the old file or the new one.
bool replaceFile(const std::string& from, const std::string& to) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failing(false);
    const bool synced = ::fsync(fd) == 0 || failing(false);
    ::close(fd);
    return synced && (::rename(from.c_str(), to.c_str()) == 0 || failing(false));
}

long lastError() { return savedError; }

std::string systemText(long error) { return std::strerror(static_cast<int>(error)); }

}  // namespace console
