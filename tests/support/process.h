#pragma once
// Starting other programs from a test: with extra environment, output captured, and a time-out
// after which the child is killed, so a hanging program fails the test instead of the run.
// A Child that goes out of scope still running is killed and reaped, so a test that stops early
// at a failed assertion leaves no program behind to disturb the next one.
//
//   startProcess  start in the background, stdin a pipe the test may close
//   finish        close its stdin, wait for it (killing it at the time-out), collect its output
//   runProcess    both at once
//   processesHolding  the processes that hold this very file open, as "pid pid ": the same
//                 file system and inode, so a pty of the same number in another devpts instance
//                 (a container's, a private mount's) is never taken for it. Every process is
//                 looked at: under Wine the descriptor may be the wineserver's

#include <string>
#include <sys/types.h>
#include <vector>

struct Child {
    pid_t pid = -1;
    int input = -1;   // the child's stdin
    int output = -1;  // the child's stdout and stderr together

    Child() = default;
    Child(pid_t id, int in, int out) : pid(id), input(in), output(out) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();  // kills (SIGKILL) and reaps a child still running, closes the pipes
};

struct ProcessResult {
    int exitCode = -1;  // -1 when killed or not started
    bool timedOut = false;
    std::string output;
};

Child startProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
ProcessResult finish(Child& child, int timeoutSeconds = 120);
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                         int timeoutSeconds = 120);
std::string processesHolding(const std::string& path);
// Reads the child's output until `text` appears or the time-out passes; what was read is kept.
bool awaitOutput(Child& child, const std::string& text, std::string& seen, int timeoutSeconds = 60);
