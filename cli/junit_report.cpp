#include "cli/junit_report.h"

#include "cli/json_text.h"
#include "wording/port_lines.h"

namespace {

constexpr OutFileWords ReportWords{"Die JUnit-Datei", "JUnit-Bericht", "die JUnit-Datei"};

OutFile theReport;
long reportError = 0;

// Text for XML 1.0, in an attribute or between tags: the markup characters as references, line
// ends in an attribute as references too (a parser would make spaces of them), and what XML
// can't carry at all (other control characters, bytes that are no UTF-8, U+FFFE and U+FFFF)
// as U+FFFD.
void appendXml(std::string& out, std::string_view text, bool attribute = true) {
    constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = utf8SequenceAt(text, at);
            const std::string_view character = text.substr(at, length == 0 ? 1 : length);
            const bool nonCharacter = character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF";
            out += length == 0 || nonCharacter ? Replacement : character;
            at += character.size();
            continue;
        }
        ++at;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += attribute ? "&#10;" : "\n"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += attribute ? "&#9;" : "\t"; break;
        default: out += c < 0x20 ? Replacement : std::string_view(text.data() + at - 1, 1);
        }
    }
}

void attribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    appendXml(out, value);
    out += '"';
}

void property(std::string& out, std::string_view name, std::string_view value) {
    out += "      <property";
    attribute(out, "name", name);
    attribute(out, "value", value);
    out += "/>\n";
}

// Seconds with milliseconds, as the format writes a duration.
std::string seconds(unsigned long long milliseconds) {
    std::string text = std::to_string(milliseconds / 1000) + ".";
    const std::string fraction = std::to_string(milliseconds % 1000);
    return text + std::string(3 - fraction.size(), '0') + fraction;
}

// A fault of the board itself: what a test station rejects the board for.
bool boardFault(int exitCode) { return exitCode >= 6 && exitCode <= 12; }

}  // namespace

bool openJunitReport(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal) {
    if (openOutFile(theReport, ReportWords, path, others, refusal)) return true;
    theReport = OutFile{};  // refused: no report is written in its place
    return false;
}

bool junitReportWanted() { return outWanted(theReport); }
console::FileId junitReportFile() { return theReport.file; }
void setJunitReportAside() { dropOutFile(theReport); }

std::string junitText(const RunRecord& record, std::string_view waveform) {
    const bool failed = record.exitCode != 0;
    const bool fault = boardFault(record.exitCode);
    const std::string counts[] = {fault ? "1" : "0", failed && !fault ? "1" : "0"};
    const std::string time = seconds(record.endedMs >= record.startedMs ? record.endedMs - record.startedMs : 0);
    const std::string started = utcTimestamp(record.startedMs);

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites";
    attribute(out, "name", "klemmbit-cli");
    attribute(out, "tests", "1");
    attribute(out, "failures", counts[0]);
    attribute(out, "errors", counts[1]);
    attribute(out, "time", time);
    out += ">\n  <testsuite";
    attribute(out, "name", "klemmbit-cli");
    attribute(out, "tests", "1");
    attribute(out, "failures", counts[0]);
    attribute(out, "errors", counts[1]);
    attribute(out, "skipped", "0");
    attribute(out, "time", time);
    // The format's time stamp has no zone: UTC, to the second.
    attribute(out, "timestamp", started.substr(0, 19));
    out += ">\n    <properties>\n";
    property(out, "port", record.port);
    if (!record.device.empty()) property(out, "device", record.device);
    if (record.adapterLookedUp) property(out, "adapter", adapterLine(record.usb));
    if (record.registers > 0) property(out, "registers", std::to_string(record.registers));
    property(out, "frames", std::to_string(record.framesSent));
    property(out, "started", started);
    property(out, "outcome", record.outcome);
    property(out, "exit_code", std::to_string(record.exitCode));
    out += "    </properties>\n    <testcase";
    // Dashboards take a second case of one name for the first: each board has a name of its own.
    attribute(out, "name", record.dutGiven ? record.dut : record.port + " " + started);
    attribute(out, "classname", record.stationGiven ? record.station + "." + record.verb : record.verb);
    attribute(out, "time", time);
    out += ">\n";
    if (failed) {
        const char* element = fault ? "failure" : "error";
        out += "      <";
        out += element;
        attribute(out, "type", record.outcome);
        attribute(out, "message", record.message);
        out += '>';
        appendXml(out, record.message, false);
        out += "</";
        out += element;
        out += ">\n";
    }
    if (!waveform.empty()) {
        // GitLab's attachment: the waveform is linked beside the case.
        out += "      <system-out>[[ATTACHMENT|";
        appendXml(out, waveform, false);
        out += "]]</system-out>\n";
    }
    out += "    </testcase>\n  </testsuite>\n</testsuites>\n";
    return out;
}

// A name of its own beside the report: a few tries in case another run took one.
bool writeJunitReport(const RunRecord& record, std::string_view waveform) {
    if (theReport.path.empty()) return true;
    setJunitReportAside();  // Windows replaces no file that is held open
    const std::string text = junitText(record, waveform);
    reportError = 0;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const std::string beside = theReport.path + ".klemmbit-" +
                                   std::to_string(console::microseconds() % 1000000000ULL + attempt) + ".tmp";
        bool created = false;
        console::LogTarget found = console::LogTarget::File;
        const console::FileId file = console::openForLog(beside, created, found);
        if (file == console::NoFile) break;
        if (!created) {
            console::closeFile(file);  // another's: left as it is
            continue;
        }
        const bool written = console::writeAll(file, text);
        if (!written) reportError = console::lastError();
        const bool closed = console::closeFile(file);
        if (written && !closed) reportError = console::lastError();
        if (written && closed && console::replaceFile(beside, theReport.path)) return true;
        if (reportError == 0) reportError = console::lastError();
        console::removeFile(beside);
        return false;
    }
    if (reportError == 0) reportError = console::lastError();
    return false;
}

std::string junitReportFailure() {
    OutFile failed = theReport;
    failed.error = reportError;
    return outFailure(failed);
}
