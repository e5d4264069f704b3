#include "cli/run_record.h"

#include "cli/json_text.h"
#include "wording/messages.h"

#include <charconv>

namespace {

constexpr OutFileWords RecordWords{"Die Ergebnisdatei", "Ergebnis", "die Ergebnisdatei"};

OutFile theRecord;

// The file's last line (blank lines after it aside) and its number, read through the open file.
// Longer lines than a record can be are no record.
constexpr std::size_t MaxRecordLine = 16u * 1024 * 1024;

enum class Tail { Fine, NotJsonLines, Unreadable };

Tail lookAtTheEnd(console::FileId file, std::size_t& lineNumber, bool& needsLineEnd) {
    needsLineEnd = false;
    unsigned long long size = 0;
    if (!console::sizeOf(file, size)) return Tail::Unreadable;
    if (size == 0) return Tail::Fine;
    // One pass for the line numbers: where the last line that isn't blank starts, and its number.
    char chunk[65536];
    unsigned long long lastStart = 0;
    unsigned long long lineStart = 0;
    std::size_t line = 1;
    std::size_t lastLine = 0;
    bool blank = true;
    char lastByte = '\n';
    for (unsigned long long at = 0; at < size;) {
        std::size_t got = 0;
        if (!console::readAt(file, at, chunk, sizeof chunk, got)) return Tail::Unreadable;
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                ++line;
                lineStart = at + i + 1;
                blank = true;
            } else if (blank && c != ' ' && c != '\t' && c != '\r') {
                blank = false;
                lastStart = lineStart;
                lastLine = line;
            }
        }
        lastByte = chunk[got - 1];
        at += got;
    }
    needsLineEnd = lastByte != '\n';
    if (lastLine == 0) return Tail::Fine;  // blank lines only
    lineNumber = lastLine;
    unsigned long long end = lastStart;
    std::string text;
    while (end < size && text.size() <= MaxRecordLine) {
        std::size_t got = 0;
        if (!console::readAt(file, end, chunk, sizeof chunk, got)) return Tail::Unreadable;
        if (got == 0) break;
        const std::string_view piece(chunk, got);
        const std::size_t stop = piece.find('\n');
        text.append(piece.substr(0, stop));
        if (stop != std::string_view::npos) break;
        end += got;
    }
    if (text.size() > MaxRecordLine || !isJsonObject(text)) return Tail::NotJsonLines;
    return Tail::Fine;
}

void field(std::string& out, const char* name) {
    if (out.size() > 1) out += ',';
    appendJson(out, name);
    out += ':';
}

void appendNumber(std::string& out, long long value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, written.ptr);
}

}  // namespace

// A file that holds anything but JSON Lines is somebody else's, and is refused before the port is
// opened; one whose last line lacks its line end gets one before the record.
bool openRunRecord(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal) {
    if (!openOutFile(theRecord, RecordWords, path, others, refusal, true)) return false;
    if (theRecord.path == "-" || theRecord.file == console::NoFile) return true;
    std::size_t line = 0;
    bool lineEndFirst = false;
    const std::string named = std::string(RecordWords.file) + " " + quoted(path);
    // Held, so another run's record is never seen half written.
    const bool held = console::holdFile(theRecord.file);
    const Tail tail = lookAtTheEnd(theRecord.file, line, lineEndFirst);
    if (held) console::letFileGo(theRecord.file);
    switch (tail) {
    case Tail::Fine: return true;
    case Tail::NotJsonLines:
        refusal = named + " enth\u00e4lt keine JSON-Zeilen: Zeile " + std::to_string(line) +
                  " ist kein JSON-Objekt. Eine andere Datei angeben oder die Zeile berichtigen.";
        break;
    case Tail::Unreadable:
        refusal = named + " l\u00e4sst sich nicht lesen" + systemWordsInBrackets(console::systemText(console::lastError())) +
                  ". Eine andere Datei angeben.";
        break;
    }
    dropOutFile(theRecord);
    return false;
}

void dropRunRecord() { dropOutFile(theRecord); }

bool runRecordWanted() { return outWanted(theRecord); }
console::FileId runRecordFile() { return theRecord.path == "-" ? console::NoFile : theRecord.file; }

std::string recordLine(const RunRecord& record) {
    std::string out = "{";
    field(out, "program");
    appendJson(out, "klemmbit-cli");
    field(out, "version");
    appendJson(out, record.version);
    field(out, "port");
    appendJson(out, record.port);
    field(out, "device");
    appendJsonOrNull(out, record.device);
    field(out, "usb");
    if (record.adapterLookedUp) appendUsbJson(out, record.usb);
    else out += "null";
    field(out, "driver");
    appendJsonOrNull(out, record.adapterLookedUp ? record.driver : std::string());
    field(out, "simulated_break_ms");
    if (record.simulatedBreakUs > 0) appendNumber(out, static_cast<long long>((record.simulatedBreakUs + 500) / 1000));
    else out += "null";
    field(out, "verb");
    appendJson(out, record.verb);
    field(out, "arguments");
    out += '[';
    for (std::size_t i = 0; record.arguments != nullptr && i < record.arguments->size(); ++i) {
        if (i > 0) out += ',';
        appendJson(out, (*record.arguments)[i]);
    }
    out += ']';
    field(out, "frames_sent");
    appendNumber(out, static_cast<long long>(record.framesSent));
    field(out, "registers");
    if (record.registers > 0) appendNumber(out, record.registers);
    else out += "null";
    field(out, "answer");
    if (record.answerRead) {
        out += "{\"input\":";
        appendJson(out, record.answerInput);
        out += record.answerInverted ? ",\"inverted\":true" : ",\"inverted\":false";
        out += ",\"settle_us\":";
        appendNumber(out, record.settleUs);
        out += ",\"lag_us\":";
        appendNumber(out, record.lagUs);
        out += ",\"passes\":";
        appendNumber(out, record.passes);
        out += '}';
    } else {
        out += "null";
    }
    field(out, "started");
    appendJson(out, utcTimestamp(record.startedMs));
    field(out, "ended");
    appendJson(out, utcTimestamp(record.endedMs));
    field(out, "outcome");
    appendJson(out, record.outcome);
    field(out, "exit_code");
    appendNumber(out, record.exitCode);
    field(out, "message");
    appendJsonOrNull(out, record.message);
    field(out, "dut");
    if (record.dutGiven) appendJson(out, record.dut);
    else out += "null";
    field(out, "station");
    if (record.stationGiven) appendJson(out, record.station);
    else out += "null";
    out += "}\n";
    return out;
}

// One write of the whole line after the end, so records of runs one after another (or of two
// stations on one file) never mix.
// A failed write leaves the file as it was, so the next record starts on a line of its own.
bool writeRunRecord(const RunRecord& record) {
    if (!runRecordWanted()) return true;
    // The look at the last byte and the append, held together: another run's record comes
    // before or after, never between.
    const bool held = theRecord.path != "-" && console::holdFile(theRecord.file);
    unsigned long long size = 0;
    char last = '\n';
    std::size_t got = 0;
    if (held && console::sizeOf(theRecord.file, size) && size > 0) console::readAt(theRecord.file, size - 1, &last, 1, got);
    std::string line = got == 1 && last != '\n' ? "\n" : "";
    line += recordLine(record);
    const bool written = appendToOutFile(theRecord, line);
    if (held) console::letFileGo(theRecord.file);
    return closeOutFile(theRecord) && written;
}

std::string runRecordFailure() { return outFailure(theRecord); }
