/*
 * Replaces nine KERNEL32 functions with versions that sort each call by the global standIn.
 * CreateFileA looks only at the recording flag, while the others go through ours(), which also
 * compares the handle. A call that isn't ours goes on through real(); one that is gets packed into
 * a Kernel32Call for record(), which decides the result, keeps the call and sets the last error.
 * Tests write their failures and reports into standIn after beginRecording, which resets them, and
 * read standIn.calls afterwards.
 */
#include "tests/platform/kernel32_stand_in.h"

#include <algorithm>

Kernel32StandIn standIn;

namespace {

// The real function, looked up by name (no static locals: their guards may call back into here).
template <typename Function>
Function real(Function& cache, const char* name) {
    if (!cache) cache = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
    return cache;
}

// These start as null before any constructor runs, so even a call made during static
// initialization finds an empty cache and looks the function up.
decltype(&CreateFileA) realCreateFileA;
decltype(&SetupComm) realSetupComm;
decltype(&GetCommState) realGetCommState;
decltype(&SetCommState) realSetCommState;
decltype(&SetCommTimeouts) realSetCommTimeouts;
decltype(&GetCommTimeouts) realGetCommTimeouts;
decltype(&EscapeCommFunction) realEscapeCommFunction;
decltype(&CloseHandle) realCloseHandle;
decltype(&GetCommModemStatus) realGetCommModemStatus;

bool fails(const Kernel32Call& call) {
    // An entry isn't used up: the function fails on every call until the test clears the list.
    if (std::find(standIn.failing.begin(), standIn.failing.end(), call.function) != standIn.failing.end()) return true;
    // With failingCodes = {SETRTS}, SETRTS fails and CLRRTS still succeeds.
    return call.function == "EscapeCommFunction" &&
           std::find(standIn.failingCodes.begin(), standIn.failingCodes.end(), call.code) != standIn.failingCodes.end();
}

// Disconnect before endRecording: once recording is off, the made-up handle would be passed to the
// real functions.
bool ours(HANDLE handle) { return standIn.recording && handle == StandInHandle; }

// Records a call on our handle and returns whether it succeeds.
BOOL record(Kernel32Call call) {
    // Decided before the move below, which may leave call.function empty.
    const BOOL ok = fails(call) ? FALSE : TRUE;
    standIn.calls.push_back(std::move(call));
    // Set after the push_back, so that an allocation there can't overwrite the error the caller
    // reads. On success the last error is left alone.
    if (!ok) SetLastError(standIn.error != 0 ? standIn.error : ERROR_GEN_FAILURE);
    return ok;
}

HANDLE WINAPI standInCreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE templateFile) {
    if (!standIn.recording)
        return real(realCreateFileA, "CreateFileA")(path, access, shareMode, security, creation, flags, templateFile);
    Kernel32Call call;
    call.function = "CreateFileA";
    call.path = path ? path : "(null)";
    call.access = access;
    call.shareMode = shareMode;
    call.securityGiven = security != nullptr;
    call.creation = creation;
    call.flags = flags;
    call.templateGiven = templateFile != nullptr;
    if (!record(std::move(call))) {
        // With standIn.error 0, record() has just set ERROR_GEN_FAILURE; this replaces it. Any
        // other value is simply set again.
        SetLastError(standIn.error != 0 ? standIn.error : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Every open gets the same handle and closing it is not tracked, so calls after CloseHandle
    // are still recorded as ours.
    return StandInHandle;
}

BOOL WINAPI standInSetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) {
    if (!ours(handle)) return real(realSetupComm, "SetupComm")(handle, inQueue, outQueue);
    Kernel32Call call;
    call.function = "SetupComm";
    call.handle = handle;
    call.inQueue = inQueue;
    call.outQueue = outQueue;
    return record(std::move(call));
}

BOOL WINAPI standInGetCommState(HANDLE handle, LPDCB dcb) {
    if (!ours(handle)) return real(realGetCommState, "GetCommState")(handle, dcb);
    Kernel32Call call;
    call.function = "GetCommState";
    call.handle = handle;
    // Only the length is input here; it must be read before the report overwrites the caller's
    // DCB.
    call.dcb.DCBlength = dcb->DCBlength;
    const BOOL ok = record(std::move(call));
    // This replaces DCBlength too, so `reported` must carry its own. On failure the caller's DCB
    // stays untouched.
    if (ok) *dcb = standIn.reported;
    return ok;
}

BOOL WINAPI standInSetCommState(HANDLE handle, LPDCB dcb) {
    if (!ours(handle)) return real(realSetCommState, "SetCommState")(handle, dcb);
    Kernel32Call call;
    call.function = "SetCommState";
    call.handle = handle;
    // Copied by value, so the record keeps the settings as they were at this call.
    call.dcb = *dcb;
    return record(std::move(call));
}

BOOL WINAPI standInSetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    if (!ours(handle)) return real(realSetCommTimeouts, "SetCommTimeouts")(handle, timeouts);
    Kernel32Call call;
    call.function = "SetCommTimeouts";
    call.handle = handle;
    call.timeouts = *timeouts;
    return record(std::move(call));
}

BOOL WINAPI standInGetCommTimeouts(HANDLE handle, LPCOMMTIMEOUTS timeouts) {
    if (!ours(handle)) return real(realGetCommTimeouts, "GetCommTimeouts")(handle, timeouts);
    Kernel32Call call;
    call.function = "GetCommTimeouts";
    call.handle = handle;
    const BOOL ok = record(std::move(call));
    if (ok) *timeouts = standIn.reportedTimeouts;
    return ok;
}

BOOL WINAPI standInEscapeCommFunction(HANDLE handle, DWORD code) {
    if (!ours(handle)) return real(realEscapeCommFunction, "EscapeCommFunction")(handle, code);
    Kernel32Call call;
    call.function = "EscapeCommFunction";
    call.handle = handle;
    call.code = code;
    return record(std::move(call));
}

BOOL WINAPI standInGetCommModemStatus(HANDLE handle, LPDWORD status) {
    if (!ours(handle)) return real(realGetCommModemStatus, "GetCommModemStatus")(handle, status);
    Kernel32Call call;
    call.function = "GetCommModemStatus";
    call.handle = handle;
    call.statusGiven = status != nullptr;
    const BOOL ok = record(std::move(call));
    // A null pointer is recorded through statusGiven and the call can still succeed.
    if (ok && status != nullptr) *status = standIn.modemStatus;
    return ok;
}

BOOL WINAPI standInCloseHandle(HANDLE handle) {
    if (!ours(handle)) return real(realCloseHandle, "CloseHandle")(handle);
    Kernel32Call call;
    call.function = "CloseHandle";
    call.handle = handle;
    return record(std::move(call));
}

}  // namespace

// The import pointers. The program's calls are indirect calls through these; defining them here
// keeps the linker from taking kernel32's import library entries for them.
extern "C" {
// Initialized with constant addresses, these are in place before any dynamic initializer makes a
// call.
decltype(&CreateFileA) __imp_CreateFileA = standInCreateFileA;
decltype(&SetupComm) __imp_SetupComm = standInSetupComm;
decltype(&GetCommState) __imp_GetCommState = standInGetCommState;
decltype(&SetCommState) __imp_SetCommState = standInSetCommState;
decltype(&SetCommTimeouts) __imp_SetCommTimeouts = standInSetCommTimeouts;
decltype(&GetCommTimeouts) __imp_GetCommTimeouts = standInGetCommTimeouts;
decltype(&EscapeCommFunction) __imp_EscapeCommFunction = standInEscapeCommFunction;
decltype(&CloseHandle) __imp_CloseHandle = standInCloseHandle;
decltype(&GetCommModemStatus) __imp_GetCommModemStatus = standInGetCommModemStatus;
}

void beginRecording(const DCB& reported) {
    standIn.calls.clear();
    standIn.failing.clear();
    standIn.failingCodes.clear();
    standIn.error = 0;
    standIn.modemStatus = 0;
    standIn.reported = reported;
    // Five different values, so a field swapped or lost when the time-outs are written back shows
    // up in a comparison.
    standIn.reportedTimeouts = COMMTIMEOUTS{40, 2, 1000, 3, 500};
    standIn.recording = true;
}

// Only the flag changes; the recorded calls stay readable until the next beginRecording.
void endRecording() { standIn.recording = false; }
