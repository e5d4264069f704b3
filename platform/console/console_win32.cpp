#include "platform/console/console.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

HANDLE interruptEvent = nullptr;
volatile LONG requested = 0;
DWORD savedError = 0;

HANDLE handleOf(console::FileId file) { return reinterpret_cast<HANDLE>(file); }

// Every failing call notes the system's error for lastError.
template <typename T>
T failing(T result) {
    savedError = GetLastError();
    return result;
}

template <typename T>
T failingWith(DWORD error, T result) {
    savedError = error;
    return result;
}

// UTF-16 for the ...W functions, zero-terminated, on the heap: kept off std::wstring and out of
// line, each of which would cost the console program size it does not have.
__attribute__((noinline)) wchar_t* toWide(std::string_view bytes, UINT codePage, int& length) {
    const int size = static_cast<int>(bytes.size());
    length = size > 0 ? MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0) : 0;
    auto* text = static_cast<wchar_t*>(std::malloc((static_cast<std::size_t>(length) + 1) * sizeof(wchar_t)));
    if (text == nullptr) {
        length = 0;
        return nullptr;
    }
    MultiByteToWideChar(codePage, 0, bytes.data(), size, text, length);
    text[length] = L'\0';
    return text;
}

struct Wide {
    int length = 0;  // before text, which sets it
    wchar_t* text;
    Wide(std::string_view bytes, UINT codePage) : text(toWide(bytes, codePage, length)) {}
    Wide(const Wide&) = delete;
    Wide& operator=(const Wide&) = delete;
    ~Wide() { std::free(text); }
    // A path that could not even be converted names nothing.
    const wchar_t* path() const { return text != nullptr ? text : L""; }
};

__attribute__((noinline)) std::string narrow(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A console window takes UTF-16 whatever its code page.
bool writeConsole(HANDLE console, std::string_view text) {
    const Wide shown(text, CP_UTF8);
    DWORD written = 0;
    if (!WriteConsoleW(console, shown.path(), static_cast<DWORD>(shown.length), &written, nullptr))
        return failing(false);
    return written == static_cast<DWORD>(shown.length) || failingWith(ERROR_WRITE_FAULT, false);
}

// What the program has to tell goes out unchecked, and leaves lastError as the failure it reports.
void writeTo(DWORD which, std::string_view text) {
    const DWORD kept = savedError;
    const HANDLE out = GetStdHandle(which);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) console::writeAll(reinterpret_cast<console::FileId>(out), text);
    savedError = kept;
}

void noteInterrupt() {
    InterlockedExchange(&requested, 1);
    if (interruptEvent != nullptr) SetEvent(interruptEvent);
}

// Runs on a thread the system starts for the event: it only notes the request; the main thread
// finishes the frame under way and closes the port. For a closing console window, a logoff or a
// shutdown Windows ends the process as soon as this returns, so it never returns then: the main
// thread ends the process in its own time, through the runtime's exit, with the program's exit
// code (Windows allows it some seconds). Its other threads, this one too, end with it.
BOOL WINAPI onConsoleControl(DWORD kind) {
    switch (kind) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: noteInterrupt(); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        noteInterrupt();
        Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

// What a finished read stands for. A pipe whose writer closed its end is complete (a read of
// nothing from a pipe is its end too, as the C runtime takes it). A console read (line mode: it
// returns once a line is entered) gives nothing for Ctrl+Z at a line's start, its end of input,
// and nothing with ERROR_OPERATION_ABORTED for Ctrl+C or Ctrl+Break, whose request reaches the
// handler a moment later on another thread: it is noted here already.
console::ReadResult readResult(BOOL ok, DWORD error, DWORD count) {
    if (!ok) {
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return console::ReadResult::End;
        return failingWith(error, console::ReadResult::Failed);
    }
    if (count > 0) return console::ReadResult::Data;
    if (error != ERROR_OPERATION_ABORTED || interruptEvent == nullptr) return console::ReadResult::End;
    noteInterrupt();
    return console::ReadResult::Interrupted;
}

// A stream (a pipe, a console) is read on a thread of its own while the main thread waits for
// the read or an interrupt, whichever comes first: a pipe can't be waited on, and a console's
// input is signalled for every key and mouse event long before a line is complete. An
// interrupted read stays under way; the next readSome of the same stream takes its result. One
// stream is read at a time.
struct StreamRead {
    HANDLE file;
    HANDLE thread;  // the read under way, or done and not yet taken
    BOOL ok;
    DWORD error;
    DWORD count;
    DWORD start;  // bytes[start, count) are not handed out yet
    char bytes[4096];
};

// Zero-initialised, as it is between reads.
StreamRead streamRead;

DWORD WINAPI readStream(void*) {
    StreamRead& read = streamRead;
    SetLastError(NO_ERROR);
    read.ok = ReadFile(read.file, read.bytes, sizeof read.bytes, &read.count, nullptr);
    read.error = GetLastError();
    return 0;
}

console::ReadResult handOut(char* buffer, std::size_t size, std::size_t& got) {
    StreamRead& read = streamRead;
    const std::size_t held = read.count - read.start;
    got = held < size ? held : size;
    CopyMemory(buffer, read.bytes + read.start, got);
    read.start += static_cast<DWORD>(got);
    return console::ReadResult::Data;
}

// Whether the file may be closed now: a synchronous read would hold up the close of its handle
// until the read returns, so a stream still being read (after an interrupt, when the program is
// about to end) is left to its reader, which ends with the process.
bool releaseStream(HANDLE file) {
    StreamRead& read = streamRead;
    if (read.file != file) return true;
    if (read.thread != nullptr) return false;
    read.file = nullptr;
    read.count = read.start = 0;
    return true;
}

}  // namespace

namespace console {

// The arguments as Windows passes them to wmain, in UTF-16, made UTF-8 like every text inside
// the program. (main's would be in the ANSI code page, every character outside it a '?'.)
std::vector<std::string> arguments(int argc, wchar_t** argv) {
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i) all.push_back(narrow(argv[i], static_cast<int>(wcslen(argv[i]))));
    return all;
}

void writeOut(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void writeErr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

void holdInterrupts() {
    if (interruptEvent != nullptr) return;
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

// FILETIME counts 100 ns from 1601; 11644473600 s lie between then and 1970.
unsigned long long utcMilliseconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return ticks / 10000ULL - 11644473600000ULL;
}

// A process started without one has none: NoFile, as for a failed open.
FileId standardInput() {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr) return failingWith(ERROR_INVALID_HANDLE, NoFile);
    return reinterpret_cast<FileId>(handle);
}

FileId standardOutput() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == nullptr) return failingWith(ERROR_INVALID_HANDLE, NoFile);
    return reinterpret_cast<FileId>(handle);
}

// A named pipe's server is never let act as this program's user (only identify it).
constexpr DWORD OpenFlags = FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// A folder is refused as Windows refuses it (access denied).
FileId openForReading(const std::string& path) {
    const HANDLE file = CreateFileW(Wide(path, CP_UTF8).path(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, OpenFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failing(NoFile);
    return reinterpret_cast<FileId>(file);
}

}  // namespace console

namespace {

bool letter(wchar_t c) { return (c | 0x20) >= L'a' && (c | 0x20) <= L'z'; }

// Whether a name leads to a device by itself: GetFullPathNameW makes a reserved name (NUL, CON,
// COM1, LPT1) and every name in the device namespace ("\\.\COM5", a named pipe, "\\?\GLOBALROOT")
// a device path. A drive's path written through it ("\\?\C:\...", "\\?\UNC\...") is a file's.
bool namesADevice(const wchar_t* name) {
    const DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (size == 0) return false;  // the open says what is wrong with it
    auto* full = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
    if (full == nullptr) return true;
    bool device = false;
    if (GetFullPathNameW(name, size, full, nullptr) >= 4 && full[0] == L'\\' && full[1] == L'\\' &&
        (full[2] == L'.' || full[2] == L'?') && full[3] == L'\\') {
        const wchar_t* rest = full + 4;
        const bool drive = letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
        const bool share = full[2] == L'?' && (rest[0] | 0x20) == L'u' && (rest[1] | 0x20) == L'n' &&
                           (rest[2] | 0x20) == L'c' && rest[3] == L'\\';
        device = !drive && !share;
    }
    std::free(full);
    return device;
}

}  // namespace

namespace console {

// Looked at before it is opened for writing: a name that leads to a device is never opened, a
// folder is told by its attributes. A new file is made with CREATE_NEW, so `created` is certain.
// Appending, the handle has FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes after the
// end, whoever else writes. Nothing here waits.
FileId openForLog(const std::string& path, bool& created, LogTarget& found, bool appending) {
    created = false;
    found = LogTarget::File;
    const Wide name(path, CP_UTF8);
    if (namesADevice(name.path())) {
        found = LogTarget::NotAFile;
        return NoFile;
    }
    const DWORD access =
        appending ? FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE : GENERIC_WRITE;
    constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileW(name.path(), access, Sharing, nullptr, CREATE_NEW, OpenFlags, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        created = true;
        return reinterpret_cast<FileId>(file);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
        return failingWith(error, NoFile);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(name.path(), GetFileExInfoStandard, &attributes)) return failing(NoFile);
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        found = LogTarget::Folder;
        return NoFile;
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        found = LogTarget::NotAFile;
        return NoFile;
    }
    file = CreateFileW(name.path(), access, Sharing, nullptr, OPEN_EXISTING, OpenFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failing(NoFile);
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        found = LogTarget::NotAFile;
        return NoFile;
    }
    return reinterpret_cast<FileId>(file);
}

// A console is a stream like a pipe; any other character device (NUL, a COM port) is a device.
// A handle Windows can't tell anything about counts as a device: nothing to read a list from.
// (Wine can't about a file the program got from Linux, a redirected standard input: it is read
// as it comes then.)
FileKind kindOf(FileId file) {
    const HANDLE handle = handleOf(file);
    SetLastError(NO_ERROR);
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(handle, &information)) return failing(FileKind::Device);
        return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::Regular;
    }
    case FILE_TYPE_CHAR: return isConsole(handle) ? FileKind::Stream : FileKind::Device;
    case FILE_TYPE_PIPE: return FileKind::Stream;
    default:
        if (GetLastError() != NO_ERROR) return failing(FileKind::Device);
        return FileKind::Device;
    }
}

}  // namespace console

namespace {

// GetFileInformationByHandleEx comes with Vista, its FileIdInfo with Windows 8: looked up when
// asked for, so the program starts on every Windows it supports.
// Its class and structure as Windows 8 defines them, which the Windows 7 headers lack.
using FileInformationEx = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
constexpr auto FileIdInfoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct LongFileId {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
};

struct FileIdentity {
    bool known = false;
    DWORD volume = 0;
    unsigned char id[16] = {};  // the file index in the first eight bytes, or FileIdInfo's 128 bits
};

FileIdentity identityOf(HANDLE handle, FileInformationEx longIds) {
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(handle, &information)) {
        identity.known = true;
        identity.volume = information.dwVolumeSerialNumber;
        const unsigned long long index =
            (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        std::memcpy(identity.id, &index, sizeof index);
    }
    // ReFS numbers files with 128 bits, of which the index above is only a part. (Wine answers
    // only this for a file the program got from Linux.)
    LongFileId wide{};
    if (longIds != nullptr && longIds(handle, FileIdInfoClass, &wide, sizeof wide)) {
        static_assert(sizeof wide.FileId == sizeof identity.id);
        identity.known = true;
        std::memcpy(identity.id, &wide.FileId, sizeof identity.id);
        if (wide.VolumeSerialNumber != 0) identity.volume = static_cast<DWORD>(wide.VolumeSerialNumber);
    }
    if (!identity.known) savedError = GetLastError();
    return identity;
}

}  // namespace

namespace console {

// One file whatever the names: the volume and the file's number on it, which every Windows gives
// (GetFileInformationByHandle); FileIdInfo refines the number where the system has it. A pipe or
// a console has no such number: Unknown, never different. Wine gives a file the program got from
// Linux (a redirected standard input) no volume: then the file's number alone tells.
Sameness sameFile(FileId a, FileId b) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto longIds = kernel != nullptr ? reinterpret_cast<FileInformationEx>(reinterpret_cast<void*>(
                                                 GetProcAddress(kernel, "GetFileInformationByHandleEx")))
                                           : nullptr;
    FileIdentity first = identityOf(handleOf(a), longIds);
    FileIdentity second = identityOf(handleOf(b), longIds);
    if (!first.known || !second.known) return Sameness::Unknown;
    const bool volumesKnown = first.volume != 0 && second.volume != 0;
    return (!volumesKnown || first.volume == second.volume) && std::memcmp(first.id, second.id, sizeof first.id) == 0
               ? Sameness::Same
               : Sameness::Different;
}

ReadResult readSome(FileId file, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    const HANDLE handle = handleOf(file);
    StreamRead& read = streamRead;
    if (size == 0) return ReadResult::Data;
    if (read.file == handle && read.thread == nullptr && read.start < read.count) return handOut(buffer, size, got);
    SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return failing(ReadResult::Failed);
    if (interruptEvent == nullptr || (type != FILE_TYPE_PIPE && (type != FILE_TYPE_CHAR || !isConsole(handle)))) {
        DWORD count = 0;
        SetLastError(NO_ERROR);
        const BOOL ok =
            ReadFile(handle, buffer, size < 0x40000000 ? static_cast<DWORD>(size) : 0x40000000, &count, nullptr);
        got = count;
        return readResult(ok, GetLastError(), count);
    }

    if (interrupted()) return ReadResult::Interrupted;
    if (read.thread == nullptr) {
        read.file = handle;
        read.count = read.start = 0;
        read.thread = CreateThread(nullptr, 0, readStream, nullptr, 0, nullptr);
        if (read.thread == nullptr) return failing(ReadResult::Failed);
    } else if (read.file != handle) {
        return failingWith(ERROR_BUSY, ReadResult::Failed);
    }
    const HANDLE waits[] = {read.thread, interruptEvent};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (interrupted()) return ReadResult::Interrupted;
    if (woken != WAIT_OBJECT_0) return failing(ReadResult::Failed);
    CloseHandle(read.thread);
    read.thread = nullptr;
    const ReadResult result = readResult(read.ok, read.error, read.count);
    return result == ReadResult::Data ? handOut(buffer, size, got) : result;
}

bool emptyFile(FileId file) {
    const HANDLE handle = handleOf(file);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) return failing(false);
    return true;
}

bool sizeOf(FileId file, unsigned long long& size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handleOf(file), &length)) return failing(false);
    size = static_cast<unsigned long long>(length.QuadPart);
    return true;
}

bool readAt(FileId file, unsigned long long offset, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(handleOf(file), buffer, size < 0x40000000 ? static_cast<DWORD>(size) : 0x40000000, &count, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return true;
        return failing(false);
    }
    got = count;
    return true;
}

// A byte far past any end stands for the whole file: locking it keeps no reader or writer out.
OVERLAPPED lockedByte() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

bool holdFile(FileId file) {
    OVERLAPPED at = lockedByte();
    return LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0 || failing(false);
}

void letFileGo(FileId file) {
    OVERLAPPED at = lockedByte();
    UnlockFileEx(handleOf(file), 0, 1, 0, &at);
}

// The handle appends (openForLog): one WriteFile goes after the end as it is then. What a failed
// write left is cut off through a second handle to the same file, one that may set its end.
bool appendWhole(FileId file, std::string_view text) {
    const HANDLE handle = handleOf(file);
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    if (ok && written == text.size()) return true;
    const DWORD error = ok ? ERROR_DISK_FULL : GetLastError();
    if (written > 0) {
        const HANDLE cutter = ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        LARGE_INTEGER end{};
        if (cutter != INVALID_HANDLE_VALUE) {
            if (GetFileSizeEx(cutter, &end) && end.QuadPart >= written) {
                end.QuadPart -= written;
                if (SetFilePointerEx(cutter, end, nullptr, FILE_BEGIN)) SetEndOfFile(cutter);
            }
            CloseHandle(cutter);
        }
    }
    return failingWith(error, false);
}

bool writeAll(FileId file, std::string_view text) {
    const HANDLE handle = handleOf(file);
    if (text.empty()) return true;
    if (isConsole(handle)) return writeConsole(handle, text);
    while (!text.empty()) {
        const DWORD piece = text.size() < 0x40000000 ? static_cast<DWORD>(text.size()) : 0x40000000;
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), piece, &written, nullptr)) return failing(false);
        if (written == 0) return failingWith(ERROR_WRITE_FAULT, false);
        text.remove_prefix(written);
    }
    return true;
}

// A disk file is flushed first: a file on a network drive may hear of a failed write only then.
// Never a pipe, whose flush waits until the reader has read everything. The standard output
// leaves its place empty, so nothing more is written to the handle's number; where it is also
// the standard error (a parent may hand one handle out for both) it stays open for that.
bool closeFile(FileId file) {
    const HANDLE handle = handleOf(file);
    if (!releaseStream(handle)) return true;
    bool flushed = true;
    if (GetFileType(handle) == FILE_TYPE_DISK && !FlushFileBuffers(handle)) {
        // A file opened only to be read, or a folder, has nothing to flush.
        if (GetLastError() != ERROR_ACCESS_DENIED) flushed = failing(false);
    }
    if (handle == GetStdHandle(STD_OUTPUT_HANDLE)) {
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        if (handle == GetStdHandle(STD_ERROR_HANDLE)) return flushed;
    }
    if (!CloseHandle(handle)) return failing(false);
    return flushed;
}

bool removeFile(const std::string& path) { return DeleteFileW(Wide(path, CP_UTF8).path()) != 0 || failing(false); }

// closeFile flushed the file already; the move is written through before it returns.
bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(Wide(from, CP_UTF8).path(), Wide(to, CP_UTF8).path(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           failing(false);
}

long lastError() { return static_cast<long>(savedError); }

// In the user's language (language 0), as UTF-8, on one line (the width mask joins the lines of
// the few messages written over several) without the line end Windows puts after every message.
// An error Windows has no words for is its number.
std::string systemText(long error) {
    wchar_t text[512];
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       nullptr, static_cast<DWORD>(error), 0, text, sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ')) --length;
    if (length == 0) return std::to_string(error);
    return narrow(text, static_cast<int>(length));
}

}  // namespace console
