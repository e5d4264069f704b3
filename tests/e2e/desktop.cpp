#include "tests/e2e/desktop.h"

#include "tests/support/process.h"

#include <chrono>
#include <thread>

namespace {

std::string run(const std::vector<std::string>& argv, int timeoutSeconds = 30) {
    return runProcess(argv, {}, timeoutSeconds).output;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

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

std::vector<std::string> searchFor(int pid, const std::string& title) {
    return {"xdotool", "search", "--all", "--pid", std::to_string(pid), "--onlyvisible", "--name", "^" + title + "$"};
}

}  // namespace

std::string waitForWindow(int pid, const std::string& title, int timeoutSeconds) {
    const std::vector<std::string> search = searchFor(pid, title);
    std::string id;
    waitUntil(
        [&] {
            id = firstLine(run(search));
            return !id.empty();
        },
        timeoutSeconds);
    // Let the window manager finish placing it before the first click.
    if (!id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return id;
}

bool windowGone(int pid, const std::string& title) { return firstLine(run(searchFor(pid, title))).empty(); }

void clickAt(const std::string& window, int x, int y) {
    // Raised first: windows of two instances lie on top of each other.
    run({"xdotool", "windowactivate", "--sync", window});
    run({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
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
