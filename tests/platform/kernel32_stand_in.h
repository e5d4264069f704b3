#pragma once
// A recording stand-in for the nine KERNEL32 serial functions, put in at link time: the test
// program defines the import pointers (__imp_CreateFileA, ...) through which every call of the
// program's code goes, so the linker takes those instead of kernel32's import library, and the
// code under test is the program's own object code, unchanged.
//
// While recording, CreateFileA hands out one made-up handle and every call on that handle is
// written down and answered as `failing` and `reported` say. Anything else (other handles, or any
// call while not recording: the runtime and the test framework use these functions too) goes on
// to the real KERNEL32 function.
//
//   beginRecording  clear the record, fail nothing with the usual errors, report `reported` from
//                   GetCommState and time-outs unlike the link's from GetCommTimeouts
//   endRecording    back to passing everything on

#include <windows.h>

#include <string>
#include <vector>

struct Kernel32Call {
    std::string function;  // "CreateFileA", "SetupComm", ...
    HANDLE handle = nullptr;
    // CreateFileA
    std::string path;
    DWORD access = 0;
    DWORD shareMode = 0;
    bool securityGiven = false;
    DWORD creation = 0;
    DWORD flags = 0;
    bool templateGiven = false;
    // SetupComm
    DWORD inQueue = 0;
    DWORD outQueue = 0;
    // GetCommState: the DCBlength the caller put in; SetCommState: the whole DCB passed
    DCB dcb{};
    // SetCommTimeouts: the time-outs passed
    COMMTIMEOUTS timeouts{};
    // EscapeCommFunction
    DWORD code = 0;
    // GetCommModemStatus: whether the caller gave somewhere to put the bits
    bool statusGiven = false;
};

struct Kernel32StandIn {
    bool recording = false;
    std::vector<Kernel32Call> calls;
    DCB reported{};                      // what GetCommState fills in
    COMMTIMEOUTS reportedTimeouts{};     // what GetCommTimeouts fills in
    std::vector<std::string> failing;    // functions that fail while recording
    std::vector<DWORD> failingCodes;     // EscapeCommFunction fails for these codes only
    DWORD error = 0;                     // their GetLastError(); 0: ERROR_FILE_NOT_FOUND from
                                         // CreateFileA, ERROR_GEN_FAILURE from the others
    DWORD modemStatus = 0;               // what GetCommModemStatus reports: MS_CTS_ON, ...
};

inline const HANDLE StandInHandle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x4B1D));

extern Kernel32StandIn standIn;

void beginRecording(const DCB& reported);
void endRecording();
