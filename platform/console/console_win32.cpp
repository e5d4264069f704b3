#include "platform/console/console.h"

#include <windows.h>

#include <cwchar>

namespace {

HANDLE interruptEvent = nullptr;
volatile LONG requested = 0;

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string narrow(const wchar_t* text, UINT codePage) {
    const int length = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.pop_back();  // the terminating zero
    return bytes;
}

// A console window takes UTF-16 whatever its code page; a file or a pipe gets the UTF-8 bytes.
void writeTo(DWORD which, std::string_view text) {
    const HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring shown = wide(text);
        WriteConsoleW(out, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
        text.remove_prefix(written);
    }
}

// Runs on a thread of its own: it only notes the request; the main thread finishes the frame
// under way and closes the port. A closing console window ends the process once this returns,
// so then it waits for the main thread to do that first.
BOOL WINAPI onConsoleControl(DWORD kind) {
    InterlockedExchange(&requested, 1);
    SetEvent(interruptEvent);
    if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

namespace console {

// The arguments as Windows passes them to main, in the ANSI code page, made UTF-8 like every
// text inside the program.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i) {
        const int length = MultiByteToWideChar(CP_ACP, 0, argv[i], -1, nullptr, 0);
        std::wstring text(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, argv[i], -1, text.data(), length);
        all.push_back(narrow(text.c_str(), CP_UTF8));
    }
    return all;
}

void writeOut(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeErr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

std::FILE* openFile(const std::string& path, bool forWriting) {
    return _wfopen(wide(path).c_str(), forWriting ? L"wb" : L"rb");
}

void holdInterrupts() {
    interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool interrupted() { return InterlockedCompareExchange(&requested, 0, 0) != 0; }

bool pauseFor(unsigned milliseconds) {
    if (interrupted()) return false;
    if (interruptEvent == nullptr) {
        Sleep(milliseconds);
        return true;
    }
    return WaitForSingleObject(interruptEvent, milliseconds) == WAIT_TIMEOUT;
}

unsigned long long microseconds() {
    static LARGE_INTEGER frequency{};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<unsigned long long>(now.QuadPart);
    const auto perSecond = static_cast<unsigned long long>(frequency.QuadPart);
    return ticks / perSecond * 1000000ULL + ticks % perSecond * 1000000ULL / perSecond;
}

}  // namespace console
