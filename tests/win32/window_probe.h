#pragma once
// Looks at another program's window from outside, the way a window spy does: the program is
// started, its window found by title, read through USER32 and closed again. Nothing here knows
// what the window should look like; the tests compare.
//
//   startProgram      CreateProcess on an executable path
//   waitForWindow     the program's visible top-level window with a given title, within a time-out
//   waitUntil         poll a condition until it holds or the time-out passes
//   inspectFrame      title, styles, rectangles, class background and icons of a top-level window
//   inspectChildren   every child window in Z order, which for controls is their creation order
//   windowText        the text bytes, unconverted (WM_GETTEXT: GetWindowTextA from another
//                     process reads only the caption USER32 keeps, never an edit control's text)
//   ownWindows        the visible top-level windows of a thread, with a given class
//   clickAt           a real left click at a screen point, through the input queue
//   pressKey          a real key press, optionally with Shift held
//   closeProgram      WM_CLOSE to the window, then the exit code (or StillRunning)
//   describe          one readable line per report, for the test log

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Program {
    HANDLE process = nullptr;
    DWORD processId = 0;
    DWORD threadId = 0;
};

struct FrameReport {
    std::string title;
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    RECT frame{};   // screen coordinates
    RECT client{};  // GetClientRect
    int screenWidth = 0;
    int screenHeight = 0;
    // Empty where the system won't tell another process: Wine answers neither GetClassLongPtr
    // nor WM_GETICON across processes (Windows does).
    std::optional<ULONG_PTR> classBackground;
    std::optional<bool> bigIcon;
    std::optional<bool> smallIcon;
    bool visible = false;
    bool minimised = false;
};

struct ChildReport {
    int id = 0;
    std::string className;
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    RECT rect{};  // client coordinates of the parent
    std::string text;
    std::optional<bool> defaultGuiFont;  // empty where WM_GETFONT doesn't cross processes (Wine)
    bool visible = false;
    bool enabled = false;
    HWND hwnd = nullptr;
};

constexpr DWORD StillRunning = STILL_ACTIVE;

bool startProgram(const std::string& path, Program& program);
HWND waitForWindow(const Program& program, const std::string& title, DWORD timeoutMs);
bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
FrameReport inspectFrame(HWND window);
std::vector<ChildReport> inspectChildren(HWND window);
std::string windowText(HWND window);
std::vector<HWND> ownWindows(DWORD threadId, const std::string& className);
void clickAt(POINT screen);
void pressKey(WORD key, bool shift);
DWORD closeProgram(Program& program, HWND window, DWORD timeoutMs);

std::string describe(const FrameReport& frame);
std::string describe(const ChildReport& child);
