#pragma once
// What a console program needs from the operating system beyond the serial port.
//
//   arguments        the command line's arguments after the program name, as UTF-8
//   writeOut         text to stdout, writeErr to stderr (UTF-8 in; see below for what comes out)
//   openFile         a file by its UTF-8 name, for reading or for writing (truncated)
//   holdInterrupts   from now on Ctrl+C, SIGINT and SIGTERM only note the request (see interrupted)
//   interrupted      whether such a request came since holdInterrupts
//   pauseFor         wait some milliseconds; returns early, false, when an interrupt comes
//   microseconds     a monotonic clock
//
// Text out: UTF-8 bytes on Linux. On Windows a console window gets the text as UTF-16
// (WriteConsoleW), so umlauts show whatever code page the console has, and the console's code
// page is left as the user set it; output redirected to a file or a pipe is UTF-8.
// Built by console_posix.cpp or console_win32.cpp.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace console {

std::vector<std::string> arguments(int argc, char** argv);
void writeOut(std::string_view text);
void writeErr(std::string_view text);
std::FILE* openFile(const std::string& path, bool forWriting);
void holdInterrupts();
bool interrupted();
bool pauseFor(unsigned milliseconds);
unsigned long long microseconds();

}  // namespace console
