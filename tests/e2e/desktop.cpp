#include "tests/e2e/desktop.h"

#include "tests/support/process.h"

#include <chrono>
#include <thread>

namespace {

std::string run(const std::vector<std::string>& argv, int timeoutSeconds = 30) {
    return runProcess(argv, {}, timeoutSeconds).output;
}

}  // namespace

bool waitUntil(const std::function<bool()>& condition, int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

namespace {

// The first window of process `pid` titled `title` that is on screen: "" when there is none.
// xdotool gives up at the first X error, and a window that goes while it looks (a tooltip, a
// message being closed) causes one; such a search tells nothing either way and is made again.
std::string findWindow(int pid, const std::string& title) {
    const std::vector<std::string> search = {"xdotool", "search", "--all", "--pid", std::to_string(pid),
                                             "--onlyvisible", "--name", "^" + title + "$"};
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string output = run(search);
        if (output.find("X Error") != std::string::npos) continue;
        std::size_t start = 0;
        while (start < output.size()) {
            const std::string line = output.substr(start, output.find('\n', start) - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) return line;
            start += line.size() + 1;
        }
        return {};
    }
    return {};
}

}  // namespace

std::string waitForWindow(int pid, const std::string& title, int timeoutSeconds) {
    std::string id;
    waitUntil(
        [&] {
            id = findWindow(pid, title);
            return !id.empty();
        },
        timeoutSeconds);
    // Let the window manager finish placing it before the first click.
    if (!id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return id;
}

bool windowGone(int pid, const std::string& title) { return findWindow(pid, title).empty(); }

void clickAt(const std::string& window, int x, int y) {
    // Raised first: windows of two instances lie on top of each other.
    run({"xdotool", "windowactivate", "--sync", window});
    // No --sync on the move: the X server takes the move and the click in the order they are
    // sent anyway, and with the pointer on the spot already xdotool would wait 15 s for a move
    // that never comes.
    run({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Real key events (XTEST) to the focused control: toolkits ignore events sent to a window directly.
void typeText(const std::string& window, const std::string& text) {
    run({"xdotool", "windowactivate", "--sync", window});
    run({"xdotool", "key", "--clearmodifiers", "End"});
    run({"xdotool", "key", "--repeat", "80", "--delay", "5", "BackSpace"});
    run({"xdotool", "type", "--delay", "20", text});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void pressKey(const std::string& window, const std::string& key) {
    run({"xdotool", "windowactivate", "--sync", window});
    run({"xdotool", "key", "--clearmodifiers", key});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void requestClose(const std::string& window) { run({"wmctrl", "-i", "-c", window}); }

void screenshot(const std::string& path) { run({"import", "-window", "root", path}); }
