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
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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

}  // namespace console
