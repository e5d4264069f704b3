#include "cli/run_record.h"

#include "cli/json_text.h"

#include <charconv>

namespace {

constexpr OutFileWords RecordWords{"Die Ergebnisdatei", "Ergebnis", "die Ergebnisdatei"};

OutFile theRecord;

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

bool openRunRecord(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal) {
    return openOutFile(theRecord, RecordWords, path, others, refusal);
}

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
bool writeRunRecord(const RunRecord& record) {
    if (!runRecordWanted()) return true;
    if (!startOutFile(theRecord, true)) {
        closeOutFile(theRecord);
        return false;
    }
    theRecord.buffer = recordLine(record);
    return closeOutFile(theRecord);
}

std::string runRecordFailure() { return outFailure(theRecord); }
