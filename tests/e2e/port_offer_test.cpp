// Picking the port from the list the entry offers, with the real programs on a real X server:
// the list opened by Down, by F4 and by the entry's context menu, the test port picked from it,
// the board answering, and a connect to a name that leads nowhere naming the ports there are.
//
// The test port is a pseudo-terminal. Under Wine it is mapped to COM7: when the wineserver
// starts, Wine's mount manager enters every port of HKLM\Software\Wine\Ports, and every
// /dev/ttyS* it finds itself, under HARDWARE\DEVICEMAP\SERIALCOMM (\Device\Serial6 = COM7), so
// the program lists it with no help from the test. Wine's own find, this machine's ttyS0, comes
// first as COM1: the test picks by name and checks the entry before it connects. On Linux a pty is never listed, so the program runs in a private mount
// namespace in which /sys/class/tty shows one built-in UART, ttyS0, and /dev/ttyS0 is the pty:
// the list offers COM1, and this machine's own ttyS0 is never opened.
#include "panel/operator_window.h"
#include "tests/e2e/controls.h"
#include "tests/e2e/desktop.h"
#include "tests/e2e/e2e_paths.h"
#include "tests/support/line_log.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wine_ports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using e2e::centreOf;
using e2e::Point;


void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Keys to whatever has the focus now: an open list must not be closed by activating the window.
void key(const std::string& name) {
    runProcess({"xdotool", "key", name});
    pause(300);
}

void rightClickAt(const std::string& window, int x, int y) {
    runProcess({"xdotool", "windowactivate", "--sync", window});
    // No --sync: the pointer may be there already, and xdotool would wait for a move that never comes.
    runProcess({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "3"});
    pause(500);
}

// The Windows build's helpers: what its discovery lists, and the control texts of a window.
const std::string WindowsTools = KLEMMBIT_WINDOWS_TOOLS;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The names Wine's SERIALCOMM lists, as the Windows program sees them.
std::vector<std::string> windowsPortNames() {
    std::vector<std::string> names;
    for (const std::string& line : linesOf(runProcess({e2e::WineRun, WindowsTools + "/port_lister.exe"}).output))
        if (line.rfind("COM", 0) == 0) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

std::string windowsControlText(const std::string& title, int control) {
    const std::string prefix = std::to_string(control) + "\t";
    for (const std::string& line : linesOf(runProcess({e2e::WineRun, WindowsTools + "/window_text.exe", title}).output))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

// Whether some process holds this very device open (inside the Linux program's mount namespace
// the pty's path is /dev/ttyS0, a bind mount of the same file; under Wine the holder may be the
// wineserver).
using e2e::anyProcessHolds;

struct Program {
    const char* name;
    bool windows;
    const char* picked;  // the test port's name, as picking it puts it into the entry
    const char* listed;  // its line in the list and in the message
};

class PortOffer : public ::testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run through with-xvfb.sh)";
        const std::string program = GetParam().windows ? e2e::WindowsProgram : e2e::LinuxProgram;
        if (::access(program.c_str(), R_OK) != 0) {
            if (e2e::mustRun(GetParam().windows)) GTEST_FAIL() << "missing " << program;
            GTEST_SKIP() << "not built: " << program;
        }
        pty = openPseudoTerminal();
        ASSERT_GE(pty.master, 0);
        const std::string stem = testing::TempDir() + "klemmbit-offer-" + std::to_string(getpid()) + "-" + GetParam().name;
        log = stem + ".log";
        ::unlink(log.c_str());
        artefacts = std::string(e2e::ArtefactDir) + "/ports-" + GetParam().name + "-";
        const std::vector<std::string> watched = {"LD_PRELOAD=" + std::string(e2e::ModemLinesPreload),
                                                  "KLEMMBIT_LINE_LOG=" + log};
        if (GetParam().windows) {
            std::string failure;
            ASSERT_TRUE(mapWineComPort(e2e::WineRun, "COM7", pty.slavePath, failure)) << failure;
            app = startProcess({e2e::WineRun, program}, watched);
        } else {
            // Two built-in UARTs with a chip behind them, the way sysfs shows them: ttyS0 (COM1)
            // and ttyS9 (COM10), whose name begins with COM1's.
            sysTty = stem + "-tty";
            fs::remove_all(sysTty);
            fs::create_directories(stem + "-uart");
            for (const char* uart : {"ttyS0", "ttyS9"}) {
                fs::create_directories(sysTty + "/" + uart);
                fs::create_directory_symlink(stem + "-uart", sysTty + "/" + uart + "/device");
                std::ofstream(sysTty + "/" + uart + "/type") << "4\n";
            }
            otherPty = openPseudoTerminal();
            ASSERT_GE(otherPty.master, 0);
            // The lock files too: LCK..ttyS0 in the machine's lock folder would be shared with
            // every other program that tests on a ttyS0 of its own at the same time.
            lockDir = stem + "-lock";
            fs::remove_all(lockDir);
            fs::create_directories(lockDir);
            // All mounts or no program: the real ttyS0 is this machine's console, and a ttyS9
            // here would be one of its ports too.
            std::vector<std::string> command = {
                "unshare", "--mount", "sh", "-c",
                "mount --bind \"$1\" /sys/class/tty && mount --bind \"$2\" /dev/ttyS0 && "
                "{ ! [ -e /dev/ttyS9 ] || mount --bind \"$3\" /dev/ttyS9; } && mount --bind \"$4\" /run/lock && "
                "shift 4 && exec \"$@\"",
                "sh", sysTty, pty.slavePath, otherPty.slavePath, lockDir, "env"};
            command.insert(command.end(), watched.begin(), watched.end());
            command.push_back(program);
            app = startProcess(command);
        }
        window = waitForWindow(app.pid, "Klemmbit");
        if (GetParam().windows) {
            // Wine also gives this machine's ttyS0 a COM name; the test port must be found by
            // name in the list, never by place.
            const std::vector<std::string> names = windowsPortNames();
            const auto at = std::find(names.begin(), names.end(), "COM7");
            ASSERT_NE(at, names.end()) << "COM7 is not among the ports Wine lists";
            testPortIndex = static_cast<int>(at - names.begin());
        }
        ASSERT_FALSE(window.empty()) << "no window titled Klemmbit";
    }
    void TearDown() override {
        if (app.pid > 0) {
            if (!window.empty()) requestClose(window);
            finish(app, 20);
        }
        closeMaster(pty);
        closeMaster(otherPty);
        if (!sysTty.empty()) fs::remove_all(sysTty);
        if (!lockDir.empty()) fs::remove_all(lockDir);
    }

    void click(int control) {
        const Point at = centreOf(control);
        clickAt(window, at.x, at.y);
    }
    // A name that leads nowhere, so only a pick can make the connect work.
    void typeNothing() {
        click(PortEntry);
        typeText(window, "nothing");
    }
    // Connect, have every output switched on, see the board show it, and disconnect again.
    void connectAndSeeTheBoardAnswer(const std::string& how) {
        click(ConnectToggle);
        ASSERT_TRUE(waitUntil([&] { return anyProcessHolds(pty.slavePath); }))
            << how << ": the picked port was not connected";
        click(AllOnButton);
        EXPECT_TRUE(waitUntil([&] { return outputPattern(replay(readLineLog(log).changes)) == "11111111"; }))
            << how << ": the board did not get the frame";
        click(AllOffButton);
        EXPECT_TRUE(waitUntil([&] { return outputPattern(replay(readLineLog(log).changes)) == "00000000"; })) << how;
        click(ConnectToggle);
        EXPECT_TRUE(waitUntil([&] { return !anyProcessHolds(pty.slavePath); })) << how << ": the port stayed open";
    }

    // Moves from the list's first line to the test port's, and picks it.
    void pickTestPort(bool firstSelected) {
        for (int i = firstSelected ? 0 : -1; i < testPortIndex; ++i) key("Down");
        key("Return");
    }
    // The entry's text must be the test port's name before a connect: on Windows another line
    // of the list is this machine's real built-in port.
    void expectTestPortInEntry(const std::string& how) {
        if (GetParam().windows) {
            ASSERT_EQ(windowsControlText("Klemmbit", PortEntry), GetParam().picked) << how << ": the pick did not set the entry";
        } else {
            // The pick left the focus in the entry (and the pointer on it, where another
            // synchronous move of xdotool's would wait in vain).
            key("ctrl+a");
            key("ctrl+c");
            ASSERT_EQ(runProcess({"xclip", "-o", "-selection", "clipboard"}, {}, 10).output, GetParam().picked)
                << how << ": the pick did not set the entry";
        }
    }

    int testPortIndex = 0;
    PseudoTerminal pty;
    PseudoTerminal otherPty;  // over COM10's device on Linux, where this machine has one
    std::string log;
    std::string sysTty;
    std::string lockDir;
    std::string artefacts;
    Child app;
    std::string window;
};

TEST_P(PortOffer, PickedFromTheListByKeyboardAndContextMenuTheBoardAnswers) {
    // Down: the list opens under the entry with the first line selected; Return picks it.
    typeNothing();
    key("Down");
    screenshot(artefacts + "list-down.png");
    pickTestPort(true);
    expectTestPortInEntry("Down");
    if (HasFatalFailure()) return;
    connectAndSeeTheBoardAnswer("Down");
    if (HasFatalFailure()) return;

    // F4, the same.
    typeNothing();
    key("F4");
    pickTestPort(true);
    expectTestPortInEntry("F4");
    if (HasFatalFailure()) return;
    connectAndSeeTheBoardAnswer("F4");
    if (HasFatalFailure()) return;

    // The context menu: the entry's own menu ends with "Schnittstellen", whose submenu is the
    // list (Up selects the last line, Right opens it on its first line).
    typeNothing();
    const Point entry = centreOf(PortEntry);
    rightClickAt(window, entry.x, entry.y);
    key("Up");
    key("Right");
    screenshot(artefacts + "list-context-menu.png");
    pickTestPort(true);
    expectTestPortInEntry("context menu");
    if (HasFatalFailure()) return;
    connectAndSeeTheBoardAnswer("context menu");
}

TEST_P(PortOffer, AConnectToAMissingNameNamesTheTestPort) {
    click(PortEntry);
    typeText(window, GetParam().windows ? "COM8" : "ttyUSB77");
    click(ConnectToggle);
    const std::string message = waitForWindow(app.pid, "Fehler", 30);
    ASSERT_FALSE(message.empty()) << "no failure message";
    screenshot(artefacts + "missing-port-message.png");
    if (GetParam().windows) {
        // The message box's text is its static control's (number 0xFFFF).
        const std::string text = windowsControlText("Fehler", 0xFFFF);
        EXPECT_NE(text.find("Vorhandene Schnittstellen: "), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().listed), std::string::npos) << text;
    }
    pressKey(message, "Return");
    EXPECT_TRUE(waitUntil([&] { return windowGone(app.pid, "Fehler"); }));
}

// Whether one of the program's pop-up lists is on screen: the completion's list, or a menu.
bool listShowing(int pid) {
    const ProcessResult found = runProcess({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--onlyvisible", "--name", ""});
    for (const std::string& id : linesOf(found.output)) {
        if (id.empty()) continue;
        const std::string type = runProcess({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).output;
        if (type.find("_COMBO") != std::string::npos || type.find("_MENU") != std::string::npos) return true;
    }
    return false;
}

// A click while a list holds the pointer: the window is not raised first, which could close it.
void clickPast(const std::string& window, Point at) {
    runProcess({"xdotool", "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

// The list under the entry lies over "Verbinden". It is there only while it offers more than
// was typed, and a click on the toggle while it is open connects at once, as it would without it.
TEST_P(PortOffer, OneClickOnTheToggleConnectsWhateverTheListShows) {
    if (GetParam().windows) GTEST_SKIP() << "the Windows entry lists the ports only on Down, F4 or its menu";
    struct Case {
        const char* typed;
        bool offered;      // whether typing it shows the list
        const char* then;  // a key pressed next, or nullptr
        bool listed;       // whether a list is open at the click
    };
    const Case cases[] = {
        {"COM1", true, nullptr, true},    // COM10 is more than what is typed
        {"COM1", true, "space", false},   // a blank makes it a name in full: the list goes
        {"COM1 ", false, "Down", true},   // the whole list, opened by key
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.typed) + (c.then != nullptr ? std::string(" ") + c.then : "");
        SCOPED_TRACE(name);
        click(PortEntry);
        typeText(window, c.typed);
        if (c.offered) {
            ASSERT_TRUE(waitUntil([&] { return listShowing(app.pid); })) << "COM10 was not offered";
        }
        if (c.then != nullptr) key(c.then);
        if (c.listed) {
            EXPECT_TRUE(waitUntil([&] { return listShowing(app.pid); })) << "no list";
        } else {
            EXPECT_TRUE(waitUntil([&] { return !listShowing(app.pid); })) << "the list stayed over the toggle";
        }
        screenshot(artefacts + "toggle-under-list-" + name + ".png");
        clickPast(window, centreOf(ConnectToggle));
        EXPECT_TRUE(waitUntil([&] { return anyProcessHolds(pty.slavePath); })) << "the first click did not connect";
        EXPECT_FALSE(listShowing(app.pid));
        click(ConnectToggle);
        ASSERT_TRUE(waitUntil([&] { return !anyProcessHolds(pty.slavePath); })) << "the second click did not disconnect";
    }
}

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window's place on the screen (its client area), as xwininfo tells it.
Rectangle placeOf(const std::string& window) {
    Rectangle place;
    const std::string shown = runProcess({"xwininfo", "-id", window}).output;
    const auto read = [&](const char* label, int& value) {
        const std::size_t at = shown.find(label);
        if (at != std::string::npos) value = std::atoi(shown.c_str() + at + std::strlen(label));
    };
    read("Absolute upper-left X:", place.x);
    read("Absolute upper-left Y:", place.y);
    read("Width:", place.width);
    read("Height:", place.height);
    return place;
}

// The program's tooltip window while one is on screen, else "".
std::string tooltipOf(int pid) {
    const ProcessResult found = runProcess({"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", ""});
    for (const std::string& id : linesOf(found.output)) {
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
        if (runProcess({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).output.find("_TOOLTIP") == std::string::npos) continue;
        if (runProcess({"xwininfo", "-id", id}).output.find("IsViewable") != std::string::npos) return id;
    }
    return {};
}

// The entry's tooltip shows below it, over "Verbinden": a click on the toggle there connects.
TEST_P(PortOffer, AClickOnTheToggleUnderTheEntrysTooltipConnects) {
    if (GetParam().windows) GTEST_SKIP() << "the tooltip of the Linux entry";
    // Moves within the entry, which GTK answers with the tooltip a moment later.
    const Point entry = centreOf(PortEntry);
    runProcess({"xdotool", "windowactivate", "--sync", window});
    for (int step = 0; step < 3; ++step)
        runProcess({"xdotool", "mousemove", "--window", window, std::to_string(entry.x - 4 + step), std::to_string(entry.y + 5)});
    std::string tooltip;
    ASSERT_TRUE(waitUntil([&] { return !(tooltip = tooltipOf(app.pid)).empty(); })) << "no tooltip";
    screenshot(artefacts + "tooltip-over-toggle.png");

    // Where the tooltip and the toggle overlap, in screen pixels.
    const Rectangle tip = placeOf(tooltip);
    const Rectangle client = placeOf(window);
    const gui::ControlRow& row = ControlTable[static_cast<std::size_t>(ConnectToggle - 1)];
    const int left = std::max(tip.x, client.x + row.x);
    const int right = std::min(tip.x + tip.width, client.x + row.x + row.width);
    const int top = std::max(tip.y, client.y + row.y);
    const int bottom = std::min(tip.y + tip.height, client.y + row.y + row.height);
    ASSERT_TRUE(left < right && top < bottom) << "the tooltip does not lie over the toggle here";
    runProcess({"xdotool", "mousemove", std::to_string((left + right) / 2), std::to_string((top + bottom) / 2), "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return anyProcessHolds(pty.slavePath); })) << "the tooltip took the click";
    click(ConnectToggle);
    EXPECT_TRUE(waitUntil([&] { return !anyProcessHolds(pty.slavePath); }));
}

// GTK drops a close request while another of the program's windows holds its grab, as the
// open list does; the program must end all the same.
TEST_P(PortOffer, ACloseRequestWhileTheListIsOpenEndsTheProgram) {
    if (GetParam().windows) GTEST_SKIP() << "the Windows entry lists the ports only on Down, F4 or its menu";
    click(PortEntry);
    typeText(window, "COM");
    ASSERT_TRUE(waitUntil([&] { return listShowing(app.pid); })) << "no list";
    requestClose(window);
    const ProcessResult ended = finish(app, 20);
    EXPECT_FALSE(ended.timedOut) << "the close request was ignored";
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, PortOffer,
                         ::testing::Values(Program{"linux", false, "COM1", "COM1 (16550A)"},
                                           Program{"windows", true, "COM7", "COM7"}),
                         [](const testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
