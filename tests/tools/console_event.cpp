// Sends a console event to a running Windows program the way Windows does: a thread started in
// the program at kernel32's CtrlRoutine, with the event as its parameter. Windows' console does
// that for Ctrl+Break, a closed console window, a logoff and a shutdown; Wine's sends none of
// them (closing its console window ends the programs on it outright), so the tests send them
// with this.
//
// Then it waits until the program has ended, for the close, logoff and shutdown it sends, at most
// a minute. Windows would end a program whose handler returns for one of those, and ends one that
// takes longer than a few seconds; this does neither: the program is seen ending by itself (its
// own test checks that its handler never returns for them).
//
// Usage: console_event PROGRAM.exe break|close|logoff|shutdown
// Exit code: 0 sent (and, for the last three, the program has ended), 2 no such program running
// or more than one, 3 the event could not be sent, 4 the program did not end within the minute.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

DWORD processNamed(const wchar_t* name) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, name) != 0) continue;
        found = entry.th32ProcessID;
        ++count;
    }
    CloseHandle(snapshot);
    return count == 1 ? found : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_event PROGRAM.exe break|close|logoff|shutdown\n");
        return 3;
    }
    const wchar_t* what = argv[2];
    const bool ending = std::wcscmp(what, L"break") != 0;
    const DWORD event = !ending                             ? CTRL_BREAK_EVENT
                        : std::wcscmp(what, L"close") == 0  ? CTRL_CLOSE_EVENT
                        : std::wcscmp(what, L"logoff") == 0 ? CTRL_LOGOFF_EVENT
                                                            : CTRL_SHUTDOWN_EVENT;
    const DWORD id = processNamed(argv[1]);
    if (id == 0) {
        std::fprintf(stderr, "console_event: not one process named %ls\n", argv[1]);
        return 2;
    }
    const HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                           PROCESS_VM_READ | PROCESS_VM_WRITE | SYNCHRONIZE,
                                       FALSE, id);
    // kernel32 lies at the same address in every process of a session, so this is the routine's
    // address in the program too.
    const FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (process == nullptr || routine == nullptr) {
        std::fprintf(stderr, "console_event: cannot reach process %lu (%lu)\n", id, GetLastError());
        return 3;
    }
    LPTHREAD_START_ROUTINE start = nullptr;
    std::memcpy(&start, &routine, sizeof start);
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, start,
                                             reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "console_event: no thread in process %lu (%lu)\n", id, GetLastError());
        return 3;
    }
    if (!ending) {
        WaitForSingleObject(thread, INFINITE);
        return 0;
    }
    return WaitForSingleObject(process, 60000) == WAIT_OBJECT_0 ? 0 : 4;
}
