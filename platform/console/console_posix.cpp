#include "platform/console/console.h"

#include <fcntl.h>
#include <poll.h>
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

FileId openForLog(const std::string& path, bool& created) {
    created = false;
    // O_EXCL first, so that `created` is certain and a file made by this call is the only one
    // removed again; no O_TRUNC: an existing log is emptied only once the port is ours.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        created = true;
        return fd;
    }
    if (errno != EEXIST) return failing(NoFile);
    // Non-blocking: opening a FIFO for writing would wait for a reader.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    // A folder can't be opened for writing; opened to be looked at, kindOf names it for what it is.
    if (fd < 0 && errno == EISDIR) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failing(NoFile);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

bool sameFile(FileId a, FileId b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(static_cast<int>(a), &first) != 0 || ::fstat(static_cast<int>(b), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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

bool writeAtEnd(FileId file) {
    const int fd = static_cast<int>(file);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return failing(false);
    return true;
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
