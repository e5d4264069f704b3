// The Windows console facility under Wine: files, pipes, consoles and the console's requests to
// end. What needs a console of its own, or an interrupt (which stays noted for the rest of a
// process), runs in a child: this program started again with --child, in a console without a
// window of its own (CREATE_NO_WINDOW), its output read through pipes.
#include "platform/console/console.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Windows 7 has no GetFileInformationByHandleEx in kernel32: while `withoutNewerCalls` is set,
// the program's GetModuleHandleW answers for kernel32 with this program's own module, where the
// look-up finds nothing, as it finds nothing on Windows 7 for FileIdInfo's function. The program's
// calls go through this import pointer (defined here, it takes the import library's place).
bool withoutNewerCalls = false;

HMODULE WINAPI standInGetModuleHandleW(LPCWSTR name) {
    static decltype(&GetModuleHandleW) real = nullptr;
    if (real == nullptr)
        real = reinterpret_cast<decltype(&GetModuleHandleW)>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetModuleHandleW")));
    if (withoutNewerCalls && name != nullptr && lstrcmpiW(name, L"kernel32.dll") == 0) return real(nullptr);
    return real(name);
}

extern "C" {
decltype(&GetModuleHandleW) __imp_GetModuleHandleW = standInGetModuleHandleW;
}

namespace {

using console::FileId;
using console::FileKind;
using console::NoFile;
using console::ReadResult;

std::wstring wide(const std::string& utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

std::string narrow(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

FileId idOf(HANDLE handle) { return reinterpret_cast<FileId>(handle); }
HANDLE handleOf(FileId file) { return reinterpret_cast<HANDLE>(file); }

// A log by name, where the name leads to a file.
FileId openLog(const std::string& path, bool& created, bool appending = false) {
    console::LogTarget found = console::LogTarget::File;
    const FileId file = console::openForLog(path, created, found, appending);
    EXPECT_EQ(found, console::LogTarget::File) << path;
    return file;
}


// The threads of this process. A thread that readSome starts shows that a read is under way.
std::vector<DWORD> threadsOfThisProcess() {
    std::vector<DWORD> threads;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return threads;
}

// Returns once a thread that was not among `before` runs, other than the one asking.
void awaitNewThread(const std::vector<DWORD>& before) {
    for (;;) {
        for (const DWORD thread : threadsOfThisProcess()) {
            if (thread == GetCurrentThreadId()) continue;
            bool known = false;
            for (const DWORD old : before) known = known || old == thread;
            if (!known) return;
        }
        Sleep(1);
    }
}

// A name in the temporary folder, with an umlaut, so a path has to reach Windows as UTF-16.
std::string tempPath(const std::string& name) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return narrow(folder) + "klemmbit-konsole-\u00e4-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Written and read by Windows' own calls, not by the facility under test.
void putFile(const std::string& path, const std::string& content) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

std::string fileContent(const std::string& path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string content;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
    CloseHandle(file);
    return content;
}

bool exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Removes the test's files and folders whatever the test did with them.
class TempFiles : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& content) {
        const std::string path = tempPath(name);
        putFile(path, content);
        files_.push_back(path);
        return path;
    }
    std::string missing(const std::string& name) {
        const std::string path = tempPath(name);
        DeleteFileW(wide(path).c_str());
        files_.push_back(path);
        return path;
    }
    std::string folder(const std::string& name) {
        const std::string path = tempPath(name);
        CreateDirectoryW(wide(path).c_str(), nullptr);
        folders_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const std::string& path : files_) DeleteFileW(wide(path).c_str());
        for (const std::string& path : folders_) RemoveDirectoryW(wide(path).c_str());
    }

private:
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
};

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe() { CreatePipe(&read, &write, nullptr, 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() {
        if (read != nullptr) CloseHandle(read);
        read = nullptr;
    }
    void closeWrite() {
        if (write != nullptr) CloseHandle(write);
        write = nullptr;
    }
    void put(const std::string& text) const {
        DWORD written = 0;
        WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
};

// Everything readSome gives, `size` bytes at most a call, up to the end or another result.
std::string readToEnd(FileId file, std::size_t size, ReadResult& last) {
    std::string all;
    std::vector<char> buffer(size);
    for (;;) {
        std::size_t got = 0;
        last = console::readSome(file, buffer.data(), size, got);
        if (last != ReadResult::Data) return all;
        EXPECT_GT(got, 0u);
        EXPECT_LE(got, size);
        all.append(buffer.data(), got);
    }
}

std::string readOnce(FileId file, std::size_t size) {
    std::vector<char> buffer(size);
    std::size_t got = 0;
    const ReadResult result = console::readSome(file, buffer.data(), size, got);
    EXPECT_EQ(result, ReadResult::Data);
    return std::string(buffer.data(), got);
}

using ConsoleFiles = TempFiles;

TEST_F(ConsoleFiles, EachKindOfFileIsToldApart) {
    const std::string list = file("list", "10000000\n");
    Pipe pipe;
    bool created = false;
    struct Case {
        const char* what;
        FileId file;
        FileKind kind;
        bool close;
    };
    const std::vector<Case> cases = {
        {"a file", console::openForReading(list), FileKind::Regular, true},
        {"a new log", openLog(missing("new-log"), created), FileKind::Regular, true},
        {"NUL", console::openForReading("NUL"), FileKind::Device, true},
        {"a pipe's reading end", idOf(pipe.read), FileKind::Stream, false},
        {"a pipe's writing end", idOf(pipe.write), FileKind::Stream, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.file, NoFile) << console::systemText(console::lastError());
        EXPECT_EQ(console::kindOf(c.file), c.kind);
        if (c.close) console::closeFile(c.file);
    }
}

// What a log's name leads to is told before anything is opened for writing: a device, a named
// pipe, a folder is never opened (a serial port's open would move its lines), so a named pipe's
// one instance is still free afterwards.
TEST_F(ConsoleFiles, ALogsNameIsLookedAtBeforeAnythingIsOpened) {
    const std::string existing = file("existing", "alt\n");
    const std::string aFolder = folder("folder");
    const std::wstring pipeName = L"\\\\.\\pipe\\klemmbit-konsole-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE server =
        CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        std::string path;
        console::LogTarget found;
        bool created;
    };
    const std::vector<Case> cases = {
        {"a new file", missing("fresh"), console::LogTarget::File, true},
        {"an existing file", existing, console::LogTarget::File, false},
        {"an existing file through the device namespace's drive path", "\\\\?\\" + existing, console::LogTarget::File, false},
        {"a folder", aFolder, console::LogTarget::Folder, false},
        {"NUL", "NUL", console::LogTarget::NotAFile, false},
        {"nul in lower case", "nul", console::LogTarget::NotAFile, false},
        {"a console", "CONOUT$", console::LogTarget::NotAFile, false},
        {"a COM port", "COM1", console::LogTarget::NotAFile, false},
        {"a COM port in the device namespace", "\\\\.\\COM5", console::LogTarget::NotAFile, false},
        {"a device by its kernel name", "\\\\?\\GLOBALROOT\\Device\\Null", console::LogTarget::NotAFile, false},
        {"a named pipe", narrow(pipeName), console::LogTarget::NotAFile, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool created = !c.created;
        console::LogTarget found = console::LogTarget::ForeignLink;
        const FileId log = console::openForLog(c.path, created, found);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(created, c.created);
        if (c.found == console::LogTarget::File) {
            ASSERT_NE(log, NoFile) << console::systemText(console::lastError());
            EXPECT_EQ(console::kindOf(log), FileKind::Regular);
            console::closeFile(log);
        } else {
            EXPECT_EQ(log, NoFile);
        }
    }
    // Its one instance was never taken.
    const HANDLE client = CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(server);
    EXPECT_EQ(fileContent(existing), "alt\n");
}

TEST_F(ConsoleFiles, WhatCannotBeOpenedSaysWhy) {
    const std::string aFolder = folder("not-a-list");
    const std::string nowhere = missing("no-folder") + "\\list";
    const std::string noList = missing("no-list");
    struct Case {
        const char* what;
        bool forLog;
        std::string path;
        long error;
    };
    const std::vector<Case> cases = {
        {"a folder to read", false, aFolder, ERROR_ACCESS_DENIED},
        {"a missing file to read", false, noList, ERROR_FILE_NOT_FOUND},
        {"a file in a missing folder to read", false, nowhere, ERROR_PATH_NOT_FOUND},
        {"a log in a missing folder", true, nowhere, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool created = true;
        const FileId file = c.forLog ? openLog(c.path, created) : console::openForReading(c.path);
        EXPECT_EQ(file, NoFile);
        EXPECT_EQ(console::lastError(), c.error);
        EXPECT_NE(console::systemText(console::lastError()), "");
        if (c.forLog) {
            EXPECT_FALSE(created);
        }
        EXPECT_FALSE(exists(nowhere));
    }
}

// On every Windows: with FileIdInfo (Windows 8 on) and without it, as on Windows 7, where only
// the volume and the file index tell. What has no such number can't be compared, and is never
// taken for another file.
TEST_F(ConsoleFiles, SameFileGoesByIdentityNotByName) {
    const std::string list = file("same", "10000000\n");
    const std::string other = file("other", "10000000\n");
    const std::string inFolder = folder("sub");
    const std::string roundabout = inFolder + "\\..\\" + list.substr(list.rfind('\\') + 1);
    for (const bool windows7 : {false, true}) {
        SCOPED_TRACE(windows7 ? "without GetFileInformationByHandleEx" : "with GetFileInformationByHandleEx");
        withoutNewerCalls = windows7;
        Pipe pipe;
        bool created = false;
        const FileId first = console::openForReading(list);
        struct Case {
            const char* what;
            FileId second;
            console::Sameness same;
        };
        const std::vector<Case> cases = {
            {"a second handle to it", console::openForReading(list), console::Sameness::Same},
            {"the same file by another path", console::openForReading(roundabout), console::Sameness::Same},
            {"the same file opened as a log", openLog(list, created), console::Sameness::Same},
            {"the same file opened to append", openLog(list, created, true), console::Sameness::Same},
            {"another file with the same content", console::openForReading(other), console::Sameness::Different},
            {"a pipe", idOf(pipe.read), console::Sameness::Unknown},
        };
        ASSERT_NE(first, NoFile);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NE(c.second, NoFile);
            EXPECT_EQ(console::sameFile(first, c.second), c.same);
            EXPECT_EQ(console::sameFile(c.second, first), c.same);
            if (handleOf(c.second) != pipe.read) console::closeFile(c.second);
        }
        console::closeFile(first);
    }
    withoutNewerCalls = false;
}

// A record goes after the end in one write, whatever another handle wrote meanwhile, and the
// file's end and its bytes can be read through the same handle.
TEST_F(ConsoleFiles, AFileOpenedToAppendTakesEachTextAfterTheEnd) {
    const std::string path = file("records", "{\"a\":1}\n");
    bool created = true;
    const FileId first = openLog(path, created, true);
    const FileId second = openLog(path, created, true);
    ASSERT_NE(first, NoFile);
    ASSERT_NE(second, NoFile);
    EXPECT_FALSE(created);
    EXPECT_TRUE(console::appendWhole(first, "eins\n"));
    EXPECT_TRUE(console::appendWhole(second, "zwei\n"));
    EXPECT_TRUE(console::appendWhole(first, "drei\n"));
    unsigned long long size = 0;
    EXPECT_TRUE(console::sizeOf(first, size));
    EXPECT_EQ(size, 23u);
    char bytes[8] = {};
    std::size_t got = 0;
    EXPECT_TRUE(console::readAt(first, 8, bytes, sizeof bytes, got));
    EXPECT_EQ(std::string(bytes, got), "eins\nzwe");
    EXPECT_TRUE(console::readAt(second, 23, bytes, sizeof bytes, got));
    EXPECT_EQ(got, 0u) << "nothing after the end";
    console::closeFile(first);
    console::closeFile(second);
    EXPECT_EQ(fileContent(path), "{\"a\":1}\neins\nzwei\ndrei\n");
}

TEST_F(ConsoleFiles, ALogKeepsWhatIsThereUntilItIsEmptied) {
    const std::string fresh = missing("fresh-log");
    const std::string old = file("old-log", "alt und lang\n");
    struct Case {
        const char* what;
        std::string path;
        bool created;
        bool empty;         // emptyFile before the write
        std::string write;  // then this
        std::string after;  // what the file holds once closed
    };
    const std::vector<Case> cases = {
        {"a new file", fresh, true, false, "", ""},
        {"a new file written", fresh, false, false, "neu\n", "neu\n"},
        {"an existing file opened and closed", old, false, false, "", "alt und lang\n"},
        {"an existing file emptied and written", old, false, true, "kurz\n", "kurz\n"},
        {"an existing file emptied", old, false, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool created = !c.created;
        const FileId log = openLog(c.path, created);
        ASSERT_NE(log, NoFile) << console::systemText(console::lastError());
        EXPECT_EQ(created, c.created);
        if (c.empty) {
            EXPECT_TRUE(console::emptyFile(log));
        }
        EXPECT_TRUE(console::writeAll(log, c.write));
        EXPECT_TRUE(console::closeFile(log));
        EXPECT_EQ(fileContent(c.path), c.after);
    }
}

TEST_F(ConsoleFiles, WhatIsWrittenIsReadBackInPiecesOfAnySize) {
    std::string text;
    for (int line = 0; line < 700; ++line) text += "Ausg\u00e4nge " + std::to_string(line) + " \u00fcbernommen\r\n";
    const std::string path = missing("round-trip");
    bool created = false;
    const FileId log = openLog(path, created);
    ASSERT_NE(log, NoFile);
    // In two writes, which follow each other in the file: it takes bytes, whatever they split.
    EXPECT_TRUE(console::writeAll(log, text.substr(0, 1001)));
    EXPECT_TRUE(console::writeAll(log, text.substr(1001)));
    EXPECT_TRUE(console::closeFile(log));
    ASSERT_EQ(fileContent(path), text);

    for (const std::size_t size : {1u, 7u, 4096u, 65536u}) {
        SCOPED_TRACE(size);
        const FileId list = console::openForReading(path);
        ASSERT_NE(list, NoFile);
        ReadResult last = ReadResult::Data;
        EXPECT_EQ(readToEnd(list, size, last), text);
        EXPECT_EQ(last, ReadResult::End);
        char byte = 0;
        std::size_t got = 1;
        EXPECT_EQ(console::readSome(list, &byte, 1, got), ReadResult::End) << "the end stays the end";
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(console::closeFile(list));
    }
}

TEST_F(ConsoleFiles, AFileIsRemovedByNameOnce) {
    const std::string path = file("removed", "x");
    EXPECT_TRUE(console::removeFile(path));
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(console::removeFile(path));
    EXPECT_EQ(console::lastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ConsoleStreams, APipeIsReadAsItsDataComesUntilItsWriterCloses) {
    console::holdInterrupts();  // as the program reads: waiting on the pipe and on a request to end
    Pipe pipe;
    const FileId input = idOf(pipe.read);
    pipe.put("eins\n");
    EXPECT_EQ(readOnce(input, 3), "ein");
    EXPECT_EQ(readOnce(input, 100), "s\n") << "the rest of what came, before anything new is read";
    // Written only once the read waits for it: the writer waits for the reader thread.
    struct Late {
        HANDLE write;
        std::vector<DWORD> before;
    } late{pipe.write, threadsOfThisProcess()};
    const HANDLE writer = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            const Late& waiting = *static_cast<const Late*>(parameter);
            awaitNewThread(waiting.before);
            DWORD written = 0;
            WriteFile(waiting.write, "zwei\n", 5, &written, nullptr);
            return 0;
        },
        &late, 0, nullptr);
    EXPECT_EQ(readOnce(input, 100), "zwei\n");
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    pipe.put("drei\n");
    pipe.closeWrite();
    ReadResult last = ReadResult::Data;
    EXPECT_EQ(readToEnd(input, 2, last), "drei\n");
    EXPECT_EQ(last, ReadResult::End);
    EXPECT_FALSE(console::interrupted());
}

TEST(ConsoleStreams, WritingToAPipeNobodyReadsFailsAndSaysSo) {
    Pipe pipe;
    pipe.closeRead();
    EXPECT_FALSE(console::writeAll(idOf(pipe.write), "10000000\n"));
    const long error = console::lastError();
    EXPECT_TRUE(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) << error;
    EXPECT_FALSE(console::emptyFile(idOf(pipe.write))) << "a pipe can't be cut";
    EXPECT_NE(console::lastError(), 0);
}

TEST(ConsoleText, TheSystemsWordsComeOnOneLine) {
    for (const long error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_NO_DATA}) {
        const std::string text = console::systemText(error);
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error;
        EXPECT_NE(text.back(), ' ');
        EXPECT_EQ(wide(text).find(L'\uFFFD'), std::wstring::npos) << "UTF-8 as the program's texts are";
    }
    // Words Windows has none for: the number, so a message is never left with empty brackets.
    EXPECT_EQ(console::systemText(0x2000BEEF), std::to_string(0x2000BEEF));
}

// --- Children -----------------------------------------------------------------------------------

struct ChildRun {
    bool ended = false;
    DWORD exitCode = 0;
    std::string out;  // with the error output when both share one handle
    std::string err;
};

std::string drain(HANDLE pipe) {
    std::string all;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) all.append(chunk, got);
    return all;
}

// This program again with --child ARGUMENTS, in a console of its own without a window.
ChildRun runChild(const std::string& arguments, bool oneHandleForOutputAndErrors = false) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherited, 0);
    CreatePipe(&errRead, &errWrite, &inherited, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    const HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = outWrite;
    startup.hStdError = oneHandleForOutputAndErrors ? outWrite : errWrite;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --child " + wide(arguments);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);
    ChildRun run;
    if (started) {
        // Far longer than any child takes: a child still running then waits for something that
        // never comes, and fails the test instead of holding up the run.
        run.ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        if (!run.ended) TerminateProcess(process.hProcess, 99);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        run.out = drain(outRead);
        run.err = drain(errRead);
    } else {
        ADD_FAILURE() << "could not start the child: " << GetLastError();
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    return run;
}

constexpr DWORD Interrupted = 130;  // what the console program returns then

TEST(ConsoleInterrupts, EveryRequestToEndWakesTheWaitAndTheProgramEndsWithItsOwnCode) {
    // The ways a request reaches a console program: Ctrl+C typed into its console (the console
    // raises it), GenerateConsoleCtrlEvent, and the thread Windows starts in the process at
    // kernel32's CtrlRoutine for each event (how Ctrl+Break, a closed console window, a logoff
    // and a shutdown arrive), here started by the child itself. A program whose handler let the
    // last three return would be ended by Windows before it put the port back.
    const std::vector<std::string> requests = {"ctrl-c-typed", "ctrl-c-generated", "break", "close", "logoff",
                                               "shutdown"};
    // What the program waits on when the request comes: a pipe's next line, its console's next
    // line, the time between two frames.
    const std::vector<std::string> waits = {"pipe", "console", "pause"};
    for (const std::string& wait : waits) {
        for (const std::string& request : requests) {
            SCOPED_TRACE(wait + " " + request);
            const ChildRun run = runChild("interrupt " + wait + " " + request);
            EXPECT_TRUE(run.ended) << "still waiting";
            EXPECT_EQ(run.exitCode, Interrupted) << run.out << run.err;
            EXPECT_EQ(run.out, "unterbrochen\n") << run.err;
        }
    }
}

TEST(ConsoleStreams, AConsoleIsReadALineAtATimeAsItIsEntered) {
    const ChildRun run = runChild("console-lines");
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "[10000000 5\r\n][01000000\r\n]") << run.err;
}

TEST(ConsoleOutput, AConsoleShowsUmlautsWhateverItsCodePage) {
    const ChildRun run = runChild("console-output");
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "Ausg\u00e4nge \u00dcbernehmen \u00b5s") << run.err;
}

// The log on the standard output is closed with it at the end; what the program says after that
// still reaches its error output, also where a parent handed one handle out for both, and
// nothing goes to a file that happens to get the closed handle's number.
TEST(ConsoleOutput, ClosingTheStandardOutputLeavesTheErrorOutputAndOtherFilesAlone) {
    const ChildRun shared = runChild("close-output", true);
    EXPECT_TRUE(shared.ended);
    EXPECT_EQ(shared.exitCode, 0u) << shared.out;
    EXPECT_EQ(shared.out, "Protokoll\nGesagt danach\n");

    const ChildRun apart = runChild("close-output", false);
    EXPECT_TRUE(apart.ended);
    EXPECT_EQ(apart.exitCode, 0u) << apart.err;
    EXPECT_EQ(apart.out, "Protokoll\n");
    EXPECT_EQ(apart.err, "Gesagt danach\n");
}

// --- What the children do ---------------------------------------------------------------------

void typeInto(HANDLE consoleInput, const std::wstring& keys, DWORD controlKeys = 0) {
    std::vector<INPUT_RECORD> records;
    for (const wchar_t key : keys) {
        for (const BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD record{};
            record.EventType = KEY_EVENT;
            record.Event.KeyEvent.bKeyDown = down;
            record.Event.KeyEvent.wRepeatCount = 1;
            record.Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : key == 3 ? 'C' : static_cast<WORD>(key);
            record.Event.KeyEvent.uChar.UnicodeChar = key;
            record.Event.KeyEvent.dwControlKeyState = controlKeys;
            records.push_back(record);
        }
    }
    DWORD written = 0;
    WriteConsoleInputW(consoleInput, records.data(), static_cast<DWORD>(records.size()), &written);
}

HANDLE consoleInput() {
    return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

struct Request {
    std::string how;
    bool afterReaderStarts = false;
    std::vector<DWORD> before;  // the threads before the request's own
};

// What Windows ends a process with when it ends it for a console event.
constexpr DWORD EndedByWindows = 0xC000013A;

LPTHREAD_START_ROUTINE ctrlRoutine() {
    const FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (routine == nullptr) ExitProcess(98);
    LPTHREAD_START_ROUTINE start = nullptr;
    static_assert(sizeof start == sizeof routine);
    CopyMemory(&start, &routine, sizeof start);
    return start;
}

// For a closed console window, a logoff or a shutdown Windows ends the process once the handlers
// have returned; Wine does not, so the child does it here as Windows would.
DWORD WINAPI endingEvent(void* event) {
    ctrlRoutine()(event);
    ExitProcess(EndedByWindows);
}

// Sent once the main thread is inside readSome, past its first look at the note: its reader
// thread is there. A pause has no thread of its own to wait for.
DWORD WINAPI sendRequest(void* parameter) {
    const Request& request = *static_cast<const Request*>(parameter);
    if (request.afterReaderStarts) awaitNewThread(request.before);
    if (request.how == "ctrl-c-typed") {
        typeInto(consoleInput(), L"\x03", LEFT_CTRL_PRESSED);
    } else if (request.how == "ctrl-c-generated") {
        GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    } else if (request.how == "break") {
        CreateThread(nullptr, 0, ctrlRoutine(), reinterpret_cast<void*>(static_cast<ULONG_PTR>(CTRL_BREAK_EVENT)), 0,
                     nullptr);
    } else {
        const DWORD event = request.how == "close"    ? CTRL_CLOSE_EVENT
                            : request.how == "logoff" ? CTRL_LOGOFF_EVENT
                                                      : CTRL_SHUTDOWN_EVENT;
        CreateThread(nullptr, 0, endingEvent, reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    }
    return 0;
}

// Waits as the program does when the request comes, and ends as it does: returning from main.
int interruptChild(const std::string& wait, const std::string& how) {
    console::holdInterrupts();
    Pipe pipe;
    const FileId input = wait == "pipe"      ? idOf(pipe.read)
                         : wait == "console" ? console::openForReading("CONIN$")
                                             : NoFile;
    if (wait != "pause" && input == NoFile) return 97;
    Request request{how, wait != "pause", threadsOfThisProcess()};
    CloseHandle(CreateThread(nullptr, 0, sendRequest, &request, 0, nullptr));
    bool woken = false;
    if (wait == "pause") {
        woken = !console::pauseFor(600000);
    } else {
        char buffer[64];
        std::size_t got = 0;
        woken = console::readSome(input, buffer, sizeof buffer, got) == ReadResult::Interrupted && got == 0;
    }
    if (!woken || !console::interrupted()) return 1;
    console::writeOut("unterbrochen\n");
    return static_cast<int>(Interrupted);
}

int consoleLinesChild() {
    console::holdInterrupts();
    const FileId input = console::openForReading("CONIN$");
    if (input == NoFile || console::kindOf(input) != FileKind::Stream) return 2;
    typeInto(consoleInput(), L"10000000 5\r01000000\r");
    std::string lines;
    for (int line = 0; line < 2; ++line) {
        char buffer[256];
        std::size_t got = 0;
        if (console::readSome(input, buffer, sizeof buffer, got) != ReadResult::Data) return 3;
        lines += "[" + std::string(buffer, got) + "]";
    }
    console::writeOut(lines);
    return 0;
}

int consoleOutputChild() {
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) return 2;
    // A code page that reads the bytes of their UTF-8 as other characters.
    SetConsoleOutputCP(437);
    if (console::kindOf(idOf(screen)) != FileKind::Stream) return 3;
    const std::string text = "Ausg\u00e4nge \u00dcbernehmen \u00b5s";
    if (!console::writeAll(idOf(screen), text)) return 4;
    std::wstring shown(wide(text).size(), L'\0');
    DWORD count = 0;
    ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(shown.size()), COORD{0, 0}, &count);
    shown.resize(count);
    console::writeOut(narrow(shown));
    return 0;
}

int closeOutputChild() {
    const FileId output = console::standardOutput();
    if (!console::writeAll(output, "Protokoll\n")) return 2;
    if (!console::closeFile(output)) return 3;
    // A file opened now may get the closed handle's number.
    const std::string path = tempPath("after-output");
    bool created = false;
    console::LogTarget found = console::LogTarget::File;
    const FileId other = console::openForLog(path, created, found);
    console::writeOut("Verirrt\n");
    console::writeErr("Gesagt danach\n");
    console::closeFile(other);
    const std::string strayed = fileContent(path);
    DeleteFileW(wide(path).c_str());
    return strayed.empty() ? 0 : 4;
}

int runAsChild(int argc, char** argv) {
    const std::string mode = argv[2];
    if (mode == "interrupt" && argc == 5) return interruptChild(argv[3], argv[4]);
    if (mode == "console-lines") return consoleLinesChild();
    if (mode == "console-output") return consoleOutputChild();
    if (mode == "close-output") return closeOutputChild();
    return 96;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") return runAsChild(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
