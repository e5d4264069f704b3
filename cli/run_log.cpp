/*
 * Keeps the program's one log in theLog and hands opening, flushing and closing on to the OutFile
 * functions. logLine only adds to the buffer in memory, so nothing is written until flushRunLog or
 * closeRunLog, or dropRunLog when the log goes to the standard output.
 */
#include "cli/run_log.h"

#include "cli/out_file.h"

#include <charconv>

namespace {

constexpr OutFileWords LogWords{"Die Protokolldatei", "Protokoll", "die Protokolldatei"};

OutFile theLog;

}  // namespace

bool openRunLog(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal) {
    return openOutFile(theLog, LogWords, path, others, refusal);
}

bool runLogWanted() { return outWanted(theLog); }
console::FileId runLogFile() { return theLog.path == "-" ? console::NoFile : theLog.file; }
bool startRunLog() { return startOutFile(theLog); }
void dropRunLog() { dropOutFile(theLog); }

// Formatted by hand: the Windows runtime's printf family would bring its floating-point code
// along and take the program past its size.
void logLine(std::string_view what, std::string_view detail) {
    if (theLog.path.empty() || theLog.failed) return;
    // Room for the 20 digits of the largest 64-bit number; to_chars adds no closing zero, so the
    // end comes from written.ptr.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, runClock());
    theLog.buffer.append(digits, written.ptr);
    theLog.buffer += ' ';
    theLog.buffer += what;
    theLog.buffer += ' ';
    theLog.buffer += detail;
    theLog.buffer += '\n';
}

bool flushRunLog() { return flushOutFile(theLog); }
bool closeRunLog() { return closeOutFile(theLog); }
std::string runLogFailure() { return outFailure(theLog); }
