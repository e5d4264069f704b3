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
//   openForLog       a file to write a log to: created if it is missing (`created` says so), an
//                    existing one opened as it is, not emptied; never waits (a FIFO's open)
//   kindOf           what a file is: a regular file, a folder, a device, or a stream (a pipe, a
//                    FIFO, a socket, a terminal or a console) whose input arrives as it comes
//   sameFile         whether two open files are one file (by identity, not by name)
//   readSome         up to `size` bytes; on a stream it waits for input or an interrupt
//   emptyFile        cut a file to nothing and write from its start again
//   writeAtEnd       from now on every write goes after the file's end, as it is then (POSIX:
//                    O_APPEND, so another writer's lines are never written over)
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

enum class ReadResult { Data, End, Failed, Interrupted };

FileId standardInput();
FileId standardOutput();
FileId openForReading(const std::string& path);
FileId openForLog(const std::string& path, bool& created);
FileKind kindOf(FileId file);
bool sameFile(FileId a, FileId b);
ReadResult readSome(FileId file, char* buffer, std::size_t size, std::size_t& got);
bool emptyFile(FileId file);
bool writeAtEnd(FileId file);
bool writeAll(FileId file, std::string_view text);
bool closeFile(FileId file);
bool removeFile(const std::string& path);
bool replaceFile(const std::string& from, const std::string& to);
long lastError();
std::string systemText(long error);

}  // namespace console
