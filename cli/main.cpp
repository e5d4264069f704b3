// klemmbit-cli: the register board from a script. Reads everything it was asked to do before it
// opens the port, holds the port for the whole command, and says how it went by its exit code.
#include "cli/plan.h"
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "platform/console.h"
#include "platform/ports.h"
#include "wording/messages.h"
#include "wording/port_lines.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

namespace ExitCode {
// Scripts depend on these numbers, and the last paragraph of Help lists them for the user; change
// both together.
constexpr int Done = 0;
constexpr int BadArgument = 2;
constexpr int ConnectFailed = 3;
constexpr int PortLost = 4;
constexpr int Interrupted = 130;  // as a shell reports a program ended by SIGINT
}  // namespace ExitCode

constexpr std::string_view Usage =
    "Aufruf: klemmbit-cli ports\n"
    "        klemmbit-cli -p PORT [--log DATEI|-] set MUSTER | on | off\n"
    "        klemmbit-cli -p PORT [--log DATEI|-] walk [-w MS] [-n N]\n"
    "        klemmbit-cli -p PORT [--log DATEI|-] play DATEI|-\n"
    "        klemmbit-cli --help | --version\n";

constexpr std::string_view Help =
    "Schaltet die acht Ausg\u00e4nge einer Schieberegister-Platine an einer seriellen Schnittstelle.\n"
    "\n"
    "  ports              die vorhandenen Schnittstellen: Name, Tabulator, Beschreibung\n"
    "  set MUSTER         ein Muster aus acht Zeichen 0 oder 1, Bit1 zuerst (links)\n"
    "  on, off            alle Ausg\u00e4nge an, alle aus\n"
    "  walk               eine einzelne 1 von Bit1 bis Bit8, danach alle aus;\n"
    "                     -w MS zwischen den Mustern (500), -n N Durchl\u00e4ufe (1)\n"
    "  play DATEI|-       Muster aus einer Datei oder der Eingabe: \"MUSTER [MS]\" je Zeile,\n"
    "                     MS wird nach dem Muster gewartet; '#' leitet einen Kommentar ein\n"
    "  -p PORT            die Schnittstelle, wie im Fenster: COM1, ttyUSB0, /dev/ttyACM0\n"
    "  --log DATEI|-      jede Leitungs\u00e4nderung mit Zeit in \u00b5s seit dem Start, danach\n"
    "                     eine Zeile je Muster; - schreibt auf die Ausgabe\n"
    "\n"
    "Exit-Code: 0 erledigt, 2 falscher Aufruf, 3 keine Verbindung, 4 Verbindung verloren,\n"
    "130 abgebrochen (das laufende Muster wird noch zu Ende geschickt).\n";

// Set first thing in main. Log times are microseconds counted from here, so they also cover
// reading the arguments and the frame list.
unsigned long long startTime = 0;

// The log: written where every frame ends, so the line operations cost no write of their own.
std::FILE* logFile = nullptr;
// True for "--log -". logFile then stays null, and flushLog looks at this flag first.
bool logToStdout = false;
std::string logBuffer;

// Formatted by hand: the Windows runtime's printf family would bring its floating-point code
// along and take the program past its size.
void appendLogLine(std::string_view what, std::string_view detail) {
    // The largest 64-bit value has 20 digits, so 24 characters are enough and the result of
    // to_chars needs no error check.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, console::microseconds() - startTime);
    logBuffer.append(digits, written.ptr);
    logBuffer += ' ';
    logBuffer += what;
    logBuffer += ' ';
    logBuffer += detail;
    logBuffer += '\n';
}

// Handed to the link by watchLines when a log is wanted. It only adds to logBuffer, because a
// write here would stretch the time between two line changes. A clock line raised after 1234 µs
// gives "1234 RTS 1"; if the change was not taken, "1234 RTS 1 abgelehnt".
void onLine(ControlLine line, bool on, bool taken) {
    const char* name = line == ControlLine::Data ? "DTR" : line == ControlLine::Clock ? "RTS" : "BRK";
    appendLogLine(name, taken ? (on ? "1" : "0") : (on ? "1 abgelehnt" : "0 abgelehnt"));
}

void flushLog() {
    if (logBuffer.empty()) return;
    if (logToStdout) {
        console::writeOut(logBuffer);
    } else if (logFile != nullptr) {
        std::fwrite(logBuffer.data(), 1, logBuffer.size(), logFile);
        // Pushes each frame's lines out of the stdio buffer, so the file can be followed while the
        // command runs.
        std::fflush(logFile);
    }
    logBuffer.clear();
}

void sayError(std::string_view text) { console::writeErr("klemmbit-cli: " + std::string(text) + "\n"); }

// For wrong calls: the reason, then the usage, both on stderr. It returns the exit code, so main
// can write "return refuse(...)".
int refuse(std::string_view text) {
    sayError(text);
    console::writeErr(Usage);
    return ExitCode::BadArgument;
}

void sayMessage(const Message& message) {
    console::writeErr("klemmbit-cli: " + message.text + "\n" + message.detail + "\n");
}

// An adapter that got no port is said on stderr: stdout stays the list a script reads.
int listThePorts() {
    // Gathered into one string so that the list goes out in a single write.
    std::string lines;
    for (const ports::Port& port : ports::listPorts()) lines += port.name + "\t" + port.description + "\n";
    console::writeOut(lines);
    const std::string stranded = strandedSentences(ports::strandedAdapters());
    if (!stranded.empty()) sayError(stranded);
    return ExitCode::Done;
}

// Reads errno, so call it straight after the call that failed, before another library call can
// change the value.
std::string systemReason() { return std::strerror(errno); }

// The whole frame list is read and checked before the port is opened.
bool readFrames(CliPlan& plan, std::string& refusal) {
    // "-" means standard input, which is read to its end before anything is sent; patterns piped
    // in are therefore not played as they arrive.
    const bool fromInput = plan.frameListPath == "-";
    std::FILE* in = fromInput ? stdin : console::openFile(plan.frameListPath, false);
    if (in == nullptr) {
        refusal = "Die Datei '" + plan.frameListPath + "' l\u00e4sst sich nicht lesen (" + systemReason() + ").";
        return false;
    }
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) text.append(chunk, got);
    if (!fromInput) std::fclose(in);
    // Counted from 1 by readFrameList, blank and comment lines included, so it matches the line
    // number an editor shows.
    std::size_t badLine = 0;
    if (readFrameList(text, plan.frames, badLine)) return true;
    const std::string source = fromInput ? std::string("der Eingabe") : "'" + plan.frameListPath + "'";
    refusal = "Zeile " + std::to_string(badLine) + " in " + source +
              " ist nicht \"MUSTER [MS]\" (acht Zeichen 0 oder 1, dann wahlweise Millisekunden).";
    return false;
}

// The common way out once the port has gone. The failure is copied before disconnect, so the
// message does not depend on what disconnect leaves in the link's record. The log is flushed
// before the message, so the line changes up to the loss are kept.
int lost(const std::string& port) {
    const LinkFailure failure = linkFailure();
    disconnect();
    flushLog();
    sayMessage(lostPortMessage(port, failure));
    return ExitCode::PortLost;
}

int sendFrames(const CliPlan& plan) {
    // Set before connect, so that line changes made while connecting are logged too.
    if (!plan.logPath.empty()) watchLines(onLine);
    if (!connect(plan.port)) {
        flushLog();
        const LinkFailure& failure = linkFailure();
        // The existing ports are listed only when the named one was not found; for other failures
        // the name was right and a list would not help.
        const std::string existing = failure.cause.kind == serial::FailureKind::NotFound
                                         ? whereThePortsAre(ports::listPorts(), ports::strandedAdapters())
                                         : std::string();
        sayMessage(connectFailureMessage(plan.port, failure, existing));
        return ExitCode::ConnectFailed;
    }
    if (isLost()) return lost(plan.port);  // gone while the lines were brought to rest
    // Writes out what connecting logged, so it does not wait for the end of the first frame.
    flushLog();

    for (unsigned long round = 0; round < plan.rounds; ++round) {
        for (std::size_t i = 0; i < plan.frames.size(); ++i) {
            const TimedFrame& timed = plan.frames[i];
            BitFrame frame;
            // The result needs no check: readArguments and readFrameList let only valid patterns
            // into the plan.
            readPattern(timed.pattern, frame);
            shiftOutFrame(frame);
            if (!plan.logPath.empty()) {
                // Comes after the frame's own line changes and before the test for a lost port, so
                // a frame during which the port went is logged as well.
                appendLogLine("Rahmen", timed.pattern);
                flushLog();
            }
            if (isLost()) return lost(plan.port);
            // Last means the final frame of the final round. For "walk -n 2" the all-off frame
            // that ends round one is still followed by its wait, and only the one ending round two
            // is not: 18 frames, 17 waits.
            const bool last = round + 1 == plan.rounds && i + 1 == plan.frames.size();
            const bool wait = timed.waitMs > 0 && (!last || plan.waitAfterLast);
            // Tested only between frames, so a pattern is never cut off half shifted. A frame
            // without a wait is checked too, and pauseFor returning false counts as an
            // interruption.
            if (console::interrupted() || (wait && !console::pauseFor(timed.waitMs))) {
                disconnect();
                return ExitCode::Interrupted;
            }
        }
    }
    disconnect();
    return ExitCode::Done;
}

}  // namespace

int main(int argc, char** argv) {
    startTime = console::microseconds();
    PlanReading reading = readArguments(console::arguments(argc, argv));
    if (!reading.ok) return refuse(reading.refusal);
    CliPlan& plan = reading.plan;
    switch (plan.command) {
    case CliCommand::Help: console::writeOut(std::string(Usage) + "\n" + std::string(Help)); return ExitCode::Done;
    case CliCommand::Version: console::writeOut("klemmbit-cli " KLEMMBIT_VERSION "\n"); return ExitCode::Done;
    case CliCommand::Ports: return listThePorts();
    case CliCommand::Frames: break;
    }

    std::string refusal;
    // The path is filled only by the play command; the other commands bring their frames ready
    // made from readArguments.
    if (!plan.frameListPath.empty() && !readFrames(plan, refusal)) return refuse(refusal);
    // The log is opened only after the frame list has been accepted, so a wrong list does not
    // touch the log file.
    if (plan.logPath == "-") {
        logToStdout = true;
    } else if (!plan.logPath.empty()) {
        logFile = console::openFile(plan.logPath, true);
        if (logFile == nullptr)
            return refuse("Die Protokolldatei '" + plan.logPath + "' l\u00e4sst sich nicht anlegen (" +
                          systemReason() + ").");
    }

    // From here a Ctrl+C only asks: the frame under way is finished and the port closed in order.
    console::holdInterrupts();
    // A Ctrl+C already noted at this point ends the run before the port is opened.
    const int code = console::interrupted() ? ExitCode::Interrupted : sendFrames(plan);
    if (logFile != nullptr) std::fclose(logFile);
    return code;
}
