#pragma once
// What a console program needs from the operating system beyond the serial port.
//
//   arguments        the command line's arguments after the program name, as UTF-8 (Windows
//                    hands them over as UTF-16, wmain's: every character as typed)
//   writeOut         text to stdout, writeErr to stderr (UTF-8 in; see below); unchecked: what
//                    the program has to say to a closed terminal is lost, nothing more
//   holdInterrupts   from now on Ctrl+C and every signal that asks a program to end (SIGINT,
//                    SIGTERM, SIGHUP, SIGQUIT; on Windows the console's Ctrl+C, Ctrl+Break,
//                    close, logoff and shutdown) only note the request (see interrupted);
//                    SIGPIPE is ignored, so a closed pipe is a failed write like any other
//   interrupted      whether such a request came since holdInterrupts
//   pauseFor         wait some milliseconds; returns early, false, when an interrupt comes
//   microseconds     a monotonic clock
//   utcMilliseconds  the wall clock: milliseconds since 1970-01-01 00:00 UTC
//
// Files the program reads and writes itself (a frame list, a log), by number like the ports.
// Every call that fails sets lastError; systemText gives the system's words for it in the user's
// language (the C library's after setlocale on Linux, FormatMessage's on Windows).
//
//   standardInput, standardOutput   the process's own, as files
//   openForReading   an existing file, read only
//   openForLog       a file to write a log to, looked at before anything opens it for writing:
//                    created if it is missing (`created` says so), an existing regular file opened
//                    as it is, not emptied. Anything else is never opened for writing, so no
//                    device (the port among them) sees an open: NoFile, and `found` says what it
//                    is (a folder, not a file at all, or a link another user could have put
//                    there; see LogTarget). NoFile with `found` File: the open failed. Never
//                    waits. `appending`: every write goes after the file's end as it is then
//                    (POSIX O_APPEND, Windows FILE_APPEND_DATA), and the file can be read too
//   kindOf           what a file is: a regular file, a folder, a device, or a stream (a pipe, a
//                    FIFO, a socket, a terminal or a console) whose input arrives as it comes
//   sameFile         whether two open files are one file (by identity, not by name); Unknown
//                    where the system can't tell, which is never taken for different
//   readSome         up to `size` bytes; on a stream it waits for input or an interrupt
//   emptyFile        cut a file to nothing and write from its start again
//   sizeOf, readAt   the file's size; up to `size` bytes from an offset (a file opened to append)
//   holdFile         wait until no other run holds the file, then hold it (an advisory lock,
//                    which every run of this program takes around its look at a record file's end
//                    and its append); letFileGo gives it up
//   appendWhole      the whole text after the end in one write, or false with the file as it was
//                    (what a failed write left is cut off, unless another writer came after it)
//   writeAll         the whole text or false; a console window gets it as UTF-16 on Windows
//   closeFile        close, and whether what was written reached the file
//   removeFile       delete by name
//   replaceFile      put a written file in another's place in one step (`to` is replaced if it
//                    is there): a reader sees the old file or the new one, never part of it;
//                    both in one folder
//
// Text out: UTF-8 bytes on Linux. On Windows a console window gets the text as UTF-16
// (WriteConsoleW), so umlauts show whatever code page the console has, and the console's code
// page is left as the user set it; output redirected to a file or a pipe is UTF-8.
// Built by console_posix.cpp or console_win32.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace console {

#ifdef _WIN32
std::vector<std::string> arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> arguments(int argc, char** argv);
#endif
void writeOut(std::string_view text);
void writeErr(std::string_view text);
void holdInterrupts();
bool interrupted();
bool pauseFor(unsigned milliseconds);
unsigned long long microseconds();
unsigned long long utcMilliseconds();

using FileId = std::intptr_t;
inline constexpr FileId NoFile = -1;

enum class FileKind { Regular, Folder, Device, Stream };

// What a name given for an output leads to. ForeignLink: a link owned neither by this program's
// user nor by its folder's owner in a folder others may write to, or one leading into a file of
// another owner than its own.
enum class LogTarget { File, Folder, NotAFile, ForeignLink };

enum class Sameness { Different, Same, Unknown };

enum class ReadResult { Data, End, Failed, Interrupted };

FileId standardInput();
FileId standardOutput();
FileId openForReading(const std::string& path);
FileId openForLog(const std::string& path, bool& created, LogTarget& found, bool appending = false);
FileKind kindOf(FileId file);
Sameness sameFile(FileId a, FileId b);
ReadResult readSome(FileId file, char* buffer, std::size_t size, std::size_t& got);
bool emptyFile(FileId file);
bool sizeOf(FileId file, unsigned long long& size);
bool readAt(FileId file, unsigned long long offset, char* buffer, std::size_t size, std::size_t& got);
bool holdFile(FileId file);
void letFileGo(FileId file);
bool appendWhole(FileId file, std::string_view text);
bool writeAll(FileId file, std::string_view text);
bool closeFile(FileId file);
bool removeFile(const std::string& path);
bool replaceFile(const std::string& from, const std::string& to);
long lastError();
std::string systemText(long error);

}  // namespace console
