/*
 * Drives a separate process through USER32 and kernel calls and turns what it reads into plain
 * report values. Starting fills a Program, whose process id filters the window search, whose
 * thread id suits the search by class, and whose process handle is waited on at closing. Both
 * searches hand a small stack struct to an enumeration callback through its LPARAM. Values that
 * another process may withhold travel as optionals, so that a missing answer stays distinct from
 * zero until the report is printed.
 */
#include "tests/win32/window_probe.h"

#include <cstdio>

namespace {

constexpr DWORD PollMs = 50;

// Passed by address to matchTopLevel. The title is only borrowed, so the caller's string must
// outlive the enumeration; found stays null until a window matches.
struct Search {
    DWORD processId;
    const std::string* title;
    HWND found;
};

BOOL CALLBACK matchTopLevel(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    // The order matters: windowText sends a message and waits for the reply, so the cheap tests on
    // process and visibility come first and keep windows of other processes from being asked.
    if (owner != search->processId || !IsWindowVisible(hwnd) || windowText(hwnd) != *search->title) return TRUE;
    search->found = hwnd;
    // FALSE ends the enumeration, so the first match wins.
    return FALSE;
}

struct ClassSearch {
    const std::string* className;
    std::vector<HWND> found;
};

std::string classOf(HWND hwnd) {
    // Zeroed so that a failed call gives an empty string.
    char name[256] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

BOOL CALLBACK matchClass(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<ClassSearch*>(param);
    if (IsWindowVisible(hwnd) && classOf(hwnd) == *search->className) search->found.push_back(hwnd);
    // Continues after a match too, because this search collects every window of the class.
    return TRUE;
}

std::string hexBytes(const std::string& bytes) {
    std::string out;
    for (char byte : bytes) {
        // Where char is signed, a byte such as 0xE4 would be negative and fail both the range test
        // and the two-digit format. As unsigned it prints as \xE4, while 'A' (0x41) stays as it
        // is.
        const auto c = static_cast<unsigned char>(byte);
        char cell[8];
        if (c >= 0x20 && c < 0x7F)
            std::snprintf(cell, sizeof(cell), "%c", c);
        else
            std::snprintf(cell, sizeof(cell), "\\x%02X", c);
        out += cell;
    }
    return out;
}

void sendInputs(INPUT* inputs, UINT count) { SendInput(count, inputs, sizeof(INPUT)); }

// The answer to a message without pointers, or nothing when the system would not deliver it.
std::optional<DWORD_PTR> answer(HWND window, UINT message, WPARAM wParam) {
    DWORD_PTR result = 0;
    // The return value tells whether an answer came, result what it was: an answered 0 is returned
    // as 0, a time-out or a hung window as nothing. The wait is at most 5 seconds.
    if (!SendMessageTimeoutA(window, message, wParam, 0, SMTO_ABORTIFHUNG, 5000, &result)) return std::nullopt;
    return result;
}

const char* yesNo(const std::optional<bool>& value) { return !value ? "unreadable" : *value ? "yes" : "no"; }

}  // namespace

bool startProgram(const std::string& path, Program& program) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The quotes keep a path with spaces together as the program's first argument.
    std::string commandLine = "\"" + path + "\"";
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return false;
    // Closing the thread handle doesn't end the thread. The process handle stays open because
    // closeProgram waits on it.
    CloseHandle(info.hThread);
    program = Program{info.hProcess, info.dwProcessId, info.dwThreadId};
    return true;
}

bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Tested before the clock, so a time-out of 0 still gets one try, and the condition is
        // tried once more after the last sleep. With 120 ms and an instant condition the tries
        // fall at about 0, 50, 100 and 150 ms.
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(PollMs);
    }
}

HWND waitForWindow(const Program& program, const std::string& title, DWORD timeoutMs) {
    Search search{program.processId, &title, nullptr};
    waitUntil(
        [&] {
            // The result is ignored because EnumWindows also returns FALSE when the callback stops
            // it at a match; search.found decides.
            EnumWindows(matchTopLevel, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeoutMs);
    return search.found;
}

std::string windowText(HWND window) {
    char text[512] = {};
    // The size counts the terminating null, so at most 511 bytes of text arrive and longer text is
    // cut.
    const LRESULT length = SendMessageA(window, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text));
    return std::string(text, static_cast<std::size_t>(length > 0 ? length : 0));
}

FrameReport inspectFrame(HWND window) {
    FrameReport report;
    report.title = windowText(window);
    report.style = GetWindowLongPtrA(window, GWL_STYLE);
    report.exStyle = GetWindowLongPtrA(window, GWL_EXSTYLE);
    GetWindowRect(window, &report.frame);
    GetClientRect(window, &report.client);
    report.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    report.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // GetClassLongPtrA returns 0 both for a class without a brush and on failure. Clearing the
    // error first tells them apart: 0 with no error is reported as 0, 0 with an error leaves the
    // field empty.
    SetLastError(0);
    const ULONG_PTR background = GetClassLongPtrA(window, GCLP_HBRBACKGROUND);
    if (background != 0 || GetLastError() == 0) report.classBackground = background;
    if (const auto icon = answer(window, WM_GETICON, ICON_BIG)) report.bigIcon = *icon != 0;
    if (const auto icon = answer(window, WM_GETICON, ICON_SMALL)) report.smallIcon = *icon != 0;
    report.visible = IsWindowVisible(window) != FALSE;
    report.minimised = IsIconic(window) != FALSE;
    return report;
}

std::vector<ChildReport> inspectChildren(HWND window) {
    const auto defaultFont = reinterpret_cast<DWORD_PTR>(GetStockObject(DEFAULT_GUI_FONT));
    std::vector<ChildReport> children;
    // Follows siblings from the first child, so only direct children are listed, not their own
    // children.
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        ChildReport report;
        report.hwnd = child;
        report.id = GetDlgCtrlID(child);
        report.className = classOf(child);
        report.style = GetWindowLongPtrA(child, GWL_STYLE);
        report.exStyle = GetWindowLongPtrA(child, GWL_EXSTYLE);
        GetWindowRect(child, &report.rect);
        // Treats the RECT as two points, top left and bottom right, and converts both from screen
        // to the parent's client coordinates.
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&report.rect), 2);
        report.text = windowText(child);
        // Compares handles, not font attributes: a separately created font that looks the same
        // counts as another one.
        if (const auto font = answer(child, WM_GETFONT, 0)) report.defaultGuiFont = *font == defaultFont;
        report.visible = IsWindowVisible(child) != FALSE;
        report.enabled = IsWindowEnabled(child) != FALSE;
        children.push_back(report);
    }
    return children;
}

std::vector<HWND> ownWindows(DWORD threadId, const std::string& className) {
    ClassSearch search{&className, {}};
    EnumThreadWindows(threadId, matchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void clickAt(POINT screen) {
    // Absolute coordinates are in 1/65535 of the primary screen.
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        // Dividing by width - 1 maps the last pixel to the end of the range: on a screen 1920
        // wide, x = 0 gives 0 and x = 1919 gives 65535.
        input.mi.dx = MulDiv(screen.x, 65535, width - 1);
        input.mi.dy = MulDiv(screen.y, 65535, height - 1);
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    // One call for all three events keeps other input from slipping in between the move, the press
    // and the release.
    sendInputs(inputs, 3);
}

void pressKey(WORD key, bool shift) {
    INPUT inputs[4] = {};
    UINT count = 0;
    auto add = [&](WORD vk, DWORD flags) {
        inputs[count].type = INPUT_KEYBOARD;
        inputs[count].ki.wVk = vk;
        inputs[count].ki.dwFlags = flags;
        ++count;
    };
    if (shift) add(VK_SHIFT, 0);
    add(key, 0);
    add(key, KEYEVENTF_KEYUP);
    // Released after the key, so that Shift covers the whole press and isn't left held down for
    // later input. That makes four events with Shift, two without.
    if (shift) add(VK_SHIFT, KEYEVENTF_KEYUP);
    sendInputs(inputs, count);
}

DWORD closeProgram(Program& program, HWND window, DWORD timeoutMs) {
    // Posted, as the close box does: the program answers only from its own message loop.
    PostMessageA(window, WM_CLOSE, 0, 0);
    // Stays the answer when the wait times out.
    DWORD code = StillRunning;
    if (WaitForSingleObject(program.process, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(program.process, &code);
    return code;
}

std::string describe(const FrameReport& frame) {
    char line[512];
    // The temporary strings behind the c_str() pointers live until this full statement ends. A
    // line longer than 511 characters is cut.
    std::snprintf(line, sizeof(line),
                  "window \"%s\" style=%08llX exstyle=%08llX frame=(%ld,%ld)-(%ld,%ld) client=%ldx%ld "
                  "screen=%dx%d background=%s icon=%s smallicon=%s visible=%d minimised=%d",
                  hexBytes(frame.title).c_str(), static_cast<unsigned long long>(frame.style),
                  static_cast<unsigned long long>(frame.exStyle), frame.frame.left, frame.frame.top, frame.frame.right,
                  frame.frame.bottom, frame.client.right - frame.client.left, frame.client.bottom - frame.client.top,
                  frame.screenWidth, frame.screenHeight,
                  frame.classBackground ? std::to_string(*frame.classBackground).c_str() : "unreadable",
                  yesNo(frame.bigIcon), yesNo(frame.smallIcon), frame.visible, frame.minimised);
    return line;
}

std::string describe(const ChildReport& child) {
    char line[512];
    std::snprintf(line, sizeof(line),
                  "control %2d %-8s style=%08llX exstyle=%08llX rect=(%ld,%ld %ldx%ld) font=%s visible=%d "
                  "enabled=%d text=\"%s\"",
                  child.id, child.className.c_str(), static_cast<unsigned long long>(child.style),
                  static_cast<unsigned long long>(child.exStyle), child.rect.left, child.rect.top,
                  child.rect.right - child.rect.left, child.rect.bottom - child.rect.top,
                  !child.defaultGuiFont ? "unreadable" : *child.defaultGuiFont ? "default-gui" : "other",
                  child.visible, child.enabled,
                  hexBytes(child.text).c_str());
    return line;
}
