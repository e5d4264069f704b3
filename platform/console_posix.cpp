#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

namespace {

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

bool held = false;
bool requested = false;

void writeAll(int fd, std::string_view text) {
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

void writeOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void writeErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

std::FILE* openFile(const std::string& path, bool forWriting) {
    return std::fopen(path.c_str(), forWriting ? "we" : "re");
}

// The signals are blocked rather than caught: no handler can cut into a frame or a driver call,
// and a pending one is seen between frames (sigpending) or ends a pause (sigtimedwait) without a
// race between looking and waiting.
void holdInterrupts() {
    const sigset_t set = interruptSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    held = true;
}

bool interrupted() {
    if (!held || requested) return requested;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    requested = sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
    return requested;
}

bool pauseFor(unsigned milliseconds) {
    if (interrupted()) return false;
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    if (!held) {
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        return true;
    }
    const sigset_t set = interruptSignals();
    // Stays pending (it is taken only by the wait below), so interrupted() goes on seeing it.
    for (;;) {
        const timespec start = left;
        timespec before{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        siginfo_t info{};
        const int got = sigtimedwait(&set, &info, &left);
        if (got > 0) {
            requested = true;
            return false;
        }
        if (errno != EINTR) return true;  // EAGAIN: the time is up
        // Another signal cut the wait short: wait out the rest.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long leftNs = (start.tv_sec - (now.tv_sec - before.tv_sec)) * 1000000000LL + start.tv_nsec -
                           (now.tv_nsec - before.tv_nsec);
        if (leftNs <= 0) return true;
        left = {static_cast<time_t>(leftNs / 1000000000LL), static_cast<long>(leftNs % 1000000000LL)};
    }
}

unsigned long long microseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
}

}  // namespace console
