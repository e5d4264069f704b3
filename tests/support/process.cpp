/*
 * Runs child programs over two pipes, one feeding stdin and one carrying stdout and stderr
 * together. startProcess forks and hands back a Child that owns the pid and both pipe ends;
 * awaitOutput may then read from it, and finish closes stdin, drains the output and reaps. Output
 * is consumed by whoever reads it first, so what awaitOutput took is missing from finish's result.
 * A value of -1 marks a pid or descriptor as no longer owned, which keeps a later cleanup from
 * touching it.
 */
#include "tests/support/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there within `milliseconds`; false once the pipe is closed.
bool readSome(int fd, std::string& into, int milliseconds) {
    pollfd ready{fd, POLLIN, 0};
    // A time-out or a failed poll counts as still open, so callers need a deadline of their own.
    if (::poll(&ready, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

// Ends what `child` still holds: the process is killed and reaped, the pipes are closed.
void endChild(Child& child) {
    // The guard matters: kill with pid -1 would signal every process the test may signal.
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (child.input >= 0) ::close(child.input);
    if (child.output >= 0) ::close(child.output);
    child.pid = -1;
    child.input = -1;
    child.output = -1;
}

}  // namespace

// The source is emptied, or its destructor would kill the child that has just moved here.
Child::Child(Child&& other) noexcept : pid(other.pid), input(other.input), output(other.output) {
    other.pid = -1;
    other.input = -1;
    other.output = -1;
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        endChild(*this);
        pid = other.pid;
        input = other.input;
        output = other.output;
        other.pid = -1;
        other.input = -1;
        other.output = -1;
    }
    return *this;
}

Child::~Child() { endChild(*this); }

Child startProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of other children; one that inherited the write end of
    // stdin would keep this child from seeing end of file. The dup2 copies on 0, 1 and 2 do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // putenv keeps the pointer, not a copy; the strings live in the caller's vector until exec
        // replaces the process.
        for (const std::string& assignment : environment) ::putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return {};
    }
    return Child{pid, in[1], out[0]};
}

bool awaitOutput(Child& child, const std::string& text, std::string& seen, int timeoutSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (seen.find(text) == std::string::npos) {
        // Waits in slices of 100 ms so that the deadline is checked even when the child stays
        // silent.
        if (Clock::now() > deadline || !readSome(child.output, seen, 100)) return seen.find(text) != std::string::npos;
    }
    return true;
}

ProcessResult finish(Child& child, int timeoutSeconds) {
    ProcessResult result;
    if (child.pid < 0) return result;
    if (child.input >= 0) ::close(child.input);
    child.input = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // Reading while waiting keeps the pipe from filling up; a child blocked on a full pipe
        // would never exit.
        readSome(child.output, result.output, 50);
        const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
        if (done == child.pid) break;
        if (Clock::now() > deadline) {
            result.timedOut = true;
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            break;
        }
    }
    // Takes what is left without waiting for end of file, since a surviving grandchild may hold
    // the write end open. readSome also returns true when nothing is there, so the poll ends the
    // loop.
    while (readSome(child.output, result.output, 0)) {
        pollfd ready{child.output, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
    }
    ::close(child.output);
    child.pid = -1;  // reaped above: nothing left for the destructor to end
    child.input = -1;
    child.output = -1;
    // A child that exits with 3 gives 3; one ended by a signal keeps -1.
    if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         int timeoutSeconds) {
    Child child = startProcess(argv, environment);
    return finish(child, timeoutSeconds);
}

std::string processesHolding(const std::string& path) {
    struct stat wanted {};
    if (::stat(path.c_str(), &wanted) != 0) return {};
    std::string found;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return {};
    while (const dirent* process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* descriptors = ::opendir(fds.c_str());
        // The process may have ended since it was listed, or belong to another user.
        if (descriptors == nullptr) continue;
        bool holds = false;
        while (const dirent* fd = ::readdir(descriptors)) {
            if (fd->d_name[0] == '.') continue;
            struct stat open {};
            // stat follows the /proc link to the open file itself, so identity is compared and not
            // the path's spelling.
            if (::stat((fds + "/" + fd->d_name).c_str(), &open) == 0 && open.st_dev == wanted.st_dev &&
                open.st_ino == wanted.st_ino && open.st_rdev == wanted.st_rdev)
                holds = true;
        }
        ::closedir(descriptors);
        if (holds) found += pid + " ";
    }
    ::closedir(processes);
    return found;
}
