// Prints the texts of a top-level window's controls, one a line: the control's number, a tab and
// its text (Windows-1252 bytes). For tests on the Linux side that read a Windows program's window
// under Wine, which X cannot tell them. Usage: window_text TITLE
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

BOOL CALLBACK printOne(HWND child, LPARAM) {
    char text[4096] = {};
    // WM_GETTEXT reaches into the other process; GetWindowTextA would not for an edit control.
    SendMessageTimeoutA(child, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    std::printf("%d\t%s\n", GetDlgCtrlID(child), line.c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    HWND window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) return 1;
    EnumChildWindows(window, printOne, 0);
    return 0;
}
