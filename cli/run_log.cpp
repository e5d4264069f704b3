#include "cli/run_log.h"

#include "wording/messages.h"

#include <charconv>

namespace {

struct RunLog {
    std::string path;        // as typed; "-" for the standard output; empty: no log
    console::FileId file = console::NoFile;
    bool created = false;    // made by this run, so removed again if the run never connects
    std::string buffer;      // what the frame under way logged
    bool failed = false;
    long error = 0;
    unsigned long long start = 0;
};

RunLog theLog;

bool toOutput() { return theLog.path == "-"; }

bool fail() {
    theLog.failed = true;
    theLog.error = console::lastError();
    theLog.buffer.clear();
    return false;
}

}  // namespace

bool openRunLog(const std::string& path, console::FileId frameList, std::string& refusal) {
    theLog = RunLog{};
    theLog.start = console::microseconds();
    theLog.path = path;
    if (path.empty()) return true;
    if (toOutput()) {
        theLog.file = console::standardOutput();
        return true;
    }
    const std::string name = quoted(path);
    bool created = false;
    const console::FileId file = console::openForLog(path, created);
    if (file == console::NoFile) {
        refusal = "Die Protokolldatei " + name + " l\u00e4sst sich nicht anlegen" +
                  systemWordsInBrackets(console::systemText(console::lastError())) + ".";
        return false;
    }
    const console::FileKind kind = console::kindOf(file);
    if (kind != console::FileKind::Regular) {
        console::closeFile(file);
        refusal = kind == console::FileKind::Folder
                      ? "Die Protokolldatei " + name + " ist ein Ordner. Einen Dateinamen angeben."
                      : "Die Protokolldatei " + name +
                            " ist keine gew\u00f6hnliche Datei (ein Ger\u00e4t, eine Schnittstelle oder eine Pipe). "
                            "Einen Dateinamen angeben oder - f\u00fcr die Ausgabe.";
        return false;
    }
    if (frameList != console::NoFile && console::sameFile(file, frameList)) {
        console::closeFile(file);
        refusal = "Die Protokolldatei " + name +
                  " ist die Datei mit den Mustern und w\u00fcrde \u00fcberschrieben. Einen anderen Namen angeben.";
        return false;
    }
    theLog.file = file;
    theLog.created = created;
    return true;
}

bool runLogWanted() { return !theLog.path.empty(); }

bool startRunLog() {
    if (theLog.file == console::NoFile || toOutput() || theLog.created) return true;
    return console::emptyFile(theLog.file) || fail();
}

void dropRunLog() {
    if (theLog.file == console::NoFile) return;
    if (toOutput()) {
        flushRunLog();  // what the connect did to the lines, for whoever reads along
        return;
    }
    console::closeFile(theLog.file);
    if (theLog.created) console::removeFile(theLog.path);
    theLog.file = console::NoFile;
    theLog.buffer.clear();
}

// Formatted by hand: the Windows runtime's printf family would bring its floating-point code
// along and take the program past its size.
void logLine(std::string_view what, std::string_view detail) {
    if (theLog.path.empty() || theLog.failed) return;
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, console::microseconds() - theLog.start);
    theLog.buffer.append(digits, written.ptr);
    theLog.buffer += ' ';
    theLog.buffer += what;
    theLog.buffer += ' ';
    theLog.buffer += detail;
    theLog.buffer += '\n';
}

bool flushRunLog() {
    if (theLog.failed) return false;
    if (theLog.file == console::NoFile || theLog.buffer.empty()) return true;
    if (!console::writeAll(theLog.file, theLog.buffer)) return fail();
    theLog.buffer.clear();
    return true;
}

bool closeRunLog() {
    if (theLog.file == console::NoFile) return !theLog.failed;
    const bool flushed = flushRunLog();
    const console::FileId file = theLog.file;
    theLog.file = console::NoFile;
    // The standard output is closed too: where it is a file, the close is the last word on it.
    const bool closed = console::closeFile(file);
    if (flushed && !closed) return fail();
    return flushed;
}

std::string runLogFailure() {
    const std::string which = toOutput() ? std::string("auf der Ausgabe") : quoted(theLog.path);
    return "Protokoll " + which + " konnte nicht geschrieben werden" + systemWordsInBrackets(console::systemText(theLog.error)) +
           ".";
}
