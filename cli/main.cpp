// klemmbit-cli: the register board from a script. Checks everything it was asked to do before it
// opens the port (a frame list from a pipe or a terminal plays as it arrives), holds the port for
// the whole command, puts it back however the run ends, and says how it went by its exit code.
#include "cli/answer_run.h"
#include "cli/frame_input.h"
#include "cli/json_text.h"
#include "cli/junit_report.h"
#include "cli/plan.h"
#include "cli/run_log.h"
#include "cli/run_record.h"
#include "cli/wave_dump.h"
#include "adapters/driver_facts.h"
#include "link/board_answer.h"
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "platform/console/console.h"
#include "platform/ports/ports.h"
#include "wording/adapter_words.h"
#include "wording/answer_words.h"
#include "wording/messages.h"
#include "wording/port_lines.h"

#include <clocale>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace ExitCode {
constexpr int Done = 0;
constexpr int BadArgument = 2;
constexpr int ConnectFailed = 3;
constexpr int PortLost = 4;
constexpr int LogFailed = 5;
// The board's answer (check, --chain auto, --verify): each fault the check tells apart has a code.
constexpr int NoAnswer = 6;
constexpr int AnswerStuck = 7;
constexpr int NotWholeRegisters = 8;
constexpr int AnswerMatchesNothing = 9;
constexpr int EchoWrong = 10;
constexpr int StageStuck = 11;
constexpr int OtherChain = 12;
// The adapter reports the answer later than the check waits (at the check, or since it).
constexpr int AnswerTooLate = 13;
// For every request to end alike (SIGINT, SIGTERM, SIGHUP, SIGQUIT, and Windows' console events,
// which have no signal number): one code a script checks, the one a shell shows for Ctrl+C.
constexpr int Interrupted = 130;
}  // namespace ExitCode

constexpr std::string_view Usage =
    "Aufruf: klemmbit-cli ports [--json]\n"
    "        klemmbit-cli -p PORT [AUSGABEN] [ANTWORT] set MUSTER | on | off\n"
    "        klemmbit-cli -p PORT [AUSGABEN] [ANTWORT] walk [-w MS] [-n N]\n"
    "        klemmbit-cli -p PORT [AUSGABEN] [ANTWORT] play DATEI|-\n"
    "        klemmbit-cli -p PORT [AUSGABEN] [--answer L] [--chain N|auto] check\n"
    "        klemmbit-cli --help | --version\n"
    "AUSGABEN: [--log DATEI|-] [--vcd DATEI|-] [--result DATEI|-] [--junit DATEI] [--dut ID] [--station ID]\n"
    "ANTWORT:  [--answer L] [--chain N|auto] [--verify]\n";

// Each program in its own system's words: the port names, how a run is asked to end, where more
// is written.
#ifdef _WIN32
#define KLEMMBIT_PORT_EXAMPLES "COM5, COM10"
#define KLEMMBIT_ENDED                                                                          \
    "130 abgebrochen (Strg+C, Strg+Untbr, Konsolenfenster geschlossen, Abmelden, Herunterfahren).\n" \
    "Das laufende Muster wird immer zu Ende geschickt und die Schnittstelle wieder freigegeben.\n"   \
    "Mehr in LIESMICH.txt neben dem Programm.\n"
#else
#define KLEMMBIT_PORT_EXAMPLES "ttyUSB0, /dev/ttyACM0"
#define KLEMMBIT_ENDED                                                                          \
    "130 abgebrochen (Strg+C, SIGTERM, SIGHUP, SIGQUIT, Terminal geschlossen). Das laufende\n"      \
    "Muster wird immer zu Ende geschickt und die Schnittstelle wieder freigegeben.\n"               \
    "Mehr in man klemmbit-cli.\n"
#endif

constexpr std::string_view Help =
    "Schaltet die acht Ausg\u00e4nge einer Schieberegister-Platine an einer seriellen Schnittstelle.\n"
    "\n"
    "  ports [--json]     die vorhandenen Schnittstellen: Name, Beschreibung, Adapter, Treiber\n"
    "  set MUSTER         ein Muster aus 8\u00b7N Zeichen 0 oder 1 (N Register, --chain; sonst acht),\n"
    "                     Bit1 zuerst (links)\n"
    "  on, off            alle Ausg\u00e4nge an, alle aus\n"
    "  walk               eine einzelne 1 durch alle Ausg\u00e4nge (Bit1 bis Bit8, mit --chain\n"
    "                     bis Bit8\u00b7N), danach alle aus;\n"
    "                     -w MS zwischen den Mustern (500), -n N Durchl\u00e4ufe (1)\n"
    "  play DATEI|-       Muster aus einer Datei oder der Eingabe: MUSTER [MS] je Zeile,\n"
    "                     MS wird nach dem Muster gewartet; # leitet einen Kommentar ein;\n"
    "                     eine Datei wird vorher ganz gepr\u00fcft (h\u00f6chstens 64 MiB und\n"
    "                     2000000 Zeilen), aus einer Pipe oder vom Terminal geht jede Zeile\n"
    "                     gleich hinaus; UTF-8 oder UTF-16 mit Kennung (BOM)\n"
    "  check              liest eine Pr\u00fcffolge ohne Latch zur\u00fcck: die Zahl der Register\n"
    "  --answer LEITUNG   wo QH\u2032 des letzten Registers anliegt: cts (Vorgabe), dsr, dcd, ri\n"
    "  --chain N|auto     N Register (1 bis 32, Vorgabe 1), Muster aus 8\u00b7N Zeichen; auto: pr\u00fcfen\n"
    "  --verify           pr\u00fcft die Kette und liest jedes Muster zur\u00fcck\n"
    "  -p PORT            die Schnittstelle, wie im Fenster: " KLEMMBIT_PORT_EXAMPLES "\n"
    "  --log DATEI|-      jede Leitungs\u00e4nderung mit Zeit in \u00b5s seit dem Start, danach\n"
    "                     eine Zeile je Muster; - schreibt auf die Ausgabe; nur eine\n"
    "                     gew\u00f6hnliche Datei, erst nach dem Verbinden neu geschrieben\n"
    "  --vcd DATEI|-      die Leitungen als Value Change Dump (f\u00fcr GTKWave, sigrok)\n"
    "  --result DATEI|-   je Lauf eine JSON-Zeile, angeh\u00e4ngt\n"
    "  --junit DATEI      je Lauf ein JUnit-Bericht f\u00fcr CI (Jenkins, GitLab), ganz neu geschrieben\n"
    "  --dut ID, --station ID  die Platine und der Pr\u00fcfplatz, f\u00fcr --result und --junit\n"
    "\n"
    "Exit-Code: 0 erledigt; 2 falscher Aufruf oder unlesbare Muster; 3 keine Verbindung;\n"
    "4 Verbindung verloren oder Leitung abgelehnt; 5 eine Ausgabe nicht geschrieben.\n"
    "Fehler der Platine: 6 keine Antwort, 7 die Antwort steht fest an, 8 keine ganzen\n"
    "Register oder mehr als 32, 9 die Antwort passt zu nichts, 10 ein Muster kam anders\n"
    "zur\u00fcck, 11 eine Stufe der Kette h\u00e4ngt, 12 eine andere Zahl Register als --chain,\n"
    "13 der Adapter meldet die Antwort zu sp\u00e4t.\n"
    KLEMMBIT_ENDED;

// The rest of the frames: a whole list read before the port was opened, or a stream read as
// it plays.
struct FrameFeed {
    const CliPlan* plan = nullptr;
    FrameInput* input = nullptr;  // streaming play: the frames after the first come from here
    TimedFrame first;             // streaming play: read before the port was opened
    bool haveFirst = false;
    unsigned long round = 0;
    std::size_t index = 0;
};

enum class Fed { Frame, End, Refused, Interrupted };

Fed nextToSend(FrameFeed& feed, TimedFrame& frame, bool& last, std::string& refusal) {
    if (feed.input != nullptr) {
        last = false;  // a stream's frames hold their time: the input might go on
        if (feed.haveFirst) {
            feed.haveFirst = false;
            frame = feed.first;
            return Fed::Frame;
        }
        switch (nextFrame(*feed.input, frame, refusal)) {
        case NextFrame::Frame: return Fed::Frame;
        case NextFrame::End: return Fed::End;
        case NextFrame::Refused: return Fed::Refused;
        case NextFrame::Interrupted: return Fed::Interrupted;
        }
    }
    const CliPlan& plan = *feed.plan;
    if (feed.index == plan.frames.size()) {
        feed.index = 0;
        ++feed.round;
    }
    if (feed.round == plan.rounds || plan.frames.empty()) return Fed::End;
    frame = plan.frames[feed.index++];
    last = feed.round + 1 == plan.rounds && feed.index == plan.frames.size();
    return Fed::Frame;
}

// What the run's record tells: filled in as the run goes, written once when it ends.
RunRecord theRecord;
std::string failureSaid;  // the failure's sentences as stderr got them, without the program's name
std::string waveformKept;  // the waveform's file once the run wrote one, for the JUnit report

void tell(const std::string& shown) {
    if (!runRecordWanted() && !junitReportWanted()) return;
    if (!failureSaid.empty()) failureSaid += '\n';
    failureSaid += shown;
}

void sayError(std::string_view text) {
    const std::string shown = controlsShown(text);
    console::writeErr("klemmbit-cli: " + shown + "\n");
    tell(shown);
}

// A note on a run that goes on: not the failure a record tells.
void sayNote(std::string_view text) { console::writeErr("klemmbit-cli: " + controlsShown(text) + "\n"); }

int refuse(std::string_view text) {
    sayError(text);
    console::writeErr(Usage);
    return ExitCode::BadArgument;
}

void sayMessage(const Message& message) {
    const std::string shown = controlsShown(message.text) + "\n" + controlsShown(message.detail);
    console::writeErr("klemmbit-cli: " + shown + "\n");
    tell(shown);
}

// Every way a run ends once its record's file is open: the JUnit report and then the record go
// out last, after the port and the other files are closed. A report or a record that can't be
// written is a failed write like any other, unless the run had failed already; the record
// tells of a report that failed.
int ended(int code, std::string_view outcome, unsigned long long sent) {
    // A run that never connected leaves the log and the waveform as they were (closed already
    // otherwise).
    dropRunLog();
    dropWave();
    if (!runRecordWanted() && !junitReportWanted()) return code;
    theRecord.framesSent = sent;
    theRecord.outcome = outcome;
    theRecord.exitCode = code;
    theRecord.message = failureSaid;
    theRecord.endedMs = console::utcMilliseconds();
    if (!writeJunitReport(theRecord, waveformKept)) {
        sayError(junitReportFailure());
        if (code == ExitCode::Done) {
            code = ExitCode::LogFailed;
            theRecord.outcome = "junit-failed";
            theRecord.exitCode = code;
            theRecord.message = failureSaid;
        }
    }
    if (writeRunRecord(theRecord)) return code;
    sayError(runRecordFailure());
    return code == ExitCode::Done ? ExitCode::LogFailed : code;
}

// An adapter that got no port is said on stderr: stdout stays the list a script reads.
int listThePorts(bool json) {
    std::string lines;
    const std::vector<ports::Port> found = ports::listPorts();
    const std::vector<ports::UsbIdentity> adapters = ports::adaptersOf(found);
    const std::vector<std::string> drivers = ports::driversOf(found);
    if (json) {
        lines = "[";
        for (std::size_t i = 0; i < found.size(); ++i) {
            const ports::Port& port = found[i];
            lines += lines.size() > 1 ? ",\n {" : "\n {";
            for (const auto& [name, value] : {std::pair{"name", &port.name}, {"description", &port.description},
                                              {"device", &port.device}, {"driver", &drivers[i]}}) {
                appendJson(lines, name);
                lines += ':';
                appendJsonOrNull(lines, *value);
                lines += ',';
            }
            lines += "\"usb\":";
            appendUsbJson(lines, adapters[i]);
            lines += '}';
        }
        lines += found.empty() ? "]\n" : "\n]\n";
    } else {
        // What a device says of itself reaches the terminal written out: no tab splits a column,
        // no escape sequence or byte that is no UTF-8 acts on the terminal.
        for (std::size_t i = 0; i < found.size(); ++i)
            lines += fieldShown(found[i].name) + "\t" + fieldShown(found[i].description) + "\t" +
                     fieldShown(adapterLine(adapters[i])) + "\t" + fieldShown(drivers[i]) + "\n";
    }
    console::writeOut(lines);
    const std::string stranded = strandedSentences(ports::strandedAdapters());
    if (found.empty()) sayError(std::string(PortWording::NoneExisting) + " " + std::string(MessageText::PlugInTheAdapter));
    if (!stranded.empty()) sayError(stranded);
    return ExitCode::Done;
}

// The driver behind the port, looked up before the connect (a name, not an open): what it can
// read, and what becomes of its break.
struct PortDriver {
    std::string device;
    std::string name;
    DriverFacts facts;
    bool latchOn = false;       // a latch's break is set, its time taken
    unsigned long long latchOnAt = 0;
    bool latchTimed = false;    // the first latch has been timed
};
PortDriver theDriver;

// A driver that may simulate the break shows that it did by the first latch's cost: a quarter of
// a second, where a held break costs a request or two. Said once, and kept in the record.
void timeTheLatch(bool on) {
    if (theDriver.latchTimed || theDriver.facts.breakKind != BreakKind::MaySimulate) return;
    if (on) {
        theDriver.latchOn = true;
        theDriver.latchOnAt = runClock();
        return;
    }
    if (!theDriver.latchOn) return;  // the connect's rest, before any latch
    theDriver.latchTimed = true;
    const unsigned long long cost = runClock() - theDriver.latchOnAt;
    if (cost < SlowLatchUs) return;
    theRecord.simulatedBreakUs = cost;
    sayNote(simulatedBreakSentence(theDriver.device, theDriver.name, cost));
}

void onLine(ControlLine line, bool on, bool taken) {
    if (line == ControlLine::Latch && taken) timeTheLatch(on);
    if (!runLogWanted() && !waveWanted()) return;
    const char* name = line == ControlLine::Data ? "DTR" : line == ControlLine::Clock ? "RTS" : "BRK";
    logLine(name, taken ? (on ? "1" : "0") : (on ? "1 abgelehnt" : "0 abgelehnt"));
    // A line the driver refused did not change, as far as anyone can tell.
    if (taken) waveLine(line, on);
}

void onAnswer(serial::StatusLine line, bool level, bool taken) {
    logLine(statusLineName(line), taken ? (level ? "1" : "0") : "? abgelehnt");
    if (taken) waveAnswer(level);
}

int codeFor(AnswerVerdict verdict) {
    switch (verdict) {
    case AnswerVerdict::Found: return ExitCode::Done;
    case AnswerVerdict::NoAnswer: return ExitCode::NoAnswer;
    case AnswerVerdict::StuckOn: return ExitCode::AnswerStuck;
    case AnswerVerdict::StuckStage: return ExitCode::StageStuck;
    case AnswerVerdict::NotWhole:
    case AnswerVerdict::TooMany: return ExitCode::NotWholeRegisters;
    case AnswerVerdict::NoMatch:
    case AnswerVerdict::ClockLost: return ExitCode::AnswerMatchesNothing;
    case AnswerVerdict::TooSlow: return ExitCode::AnswerTooLate;
    case AnswerVerdict::Interrupted: return ExitCode::Interrupted;
    case AnswerVerdict::Lost: break;
    }
    return ExitCode::PortLost;
}

// The record's word for each of the answer's faults.
std::string_view outcomeFor(AnswerVerdict verdict) {
    switch (verdict) {
    case AnswerVerdict::Found: return "done";
    case AnswerVerdict::NoAnswer: return "no-answer";
    case AnswerVerdict::StuckOn: return "answer-stuck";
    case AnswerVerdict::StuckStage: return "stage-stuck";
    case AnswerVerdict::NotWhole: return "not-whole-registers";
    case AnswerVerdict::TooMany: return "too-many-registers";
    case AnswerVerdict::NoMatch: return "answer-matches-nothing";
    case AnswerVerdict::ClockLost: return "clock-lost";
    case AnswerVerdict::TooSlow: return "answer-too-late";
    case AnswerVerdict::Interrupted: return "interrupted";
    case AnswerVerdict::Lost: break;
    }
    return "port-lost";
}

// How far the run got, for every way it ends early.
std::string sentSoFar(unsigned long long sent, const std::string& lastPattern) {
    if (sent == 0) return "Es wurde kein Muster gesendet.";
    if (sent == 1) return "Gesendet wurde 1 Muster (" + lastPattern + ").";
    return "Gesendet wurden " + std::to_string(sent) + " Muster, zuletzt " + lastPattern + ".";
}

// The port is closed before anything is said: whatever the terminal does, the port is free.
int endEarly(int code, std::string_view outcome, const std::string& sentence, unsigned long long sent,
             const std::string& lastPattern) {
    disconnect();
    closeRunLog();
    closeWave();
    sayError(sentence + " " + sentSoFar(sent, lastPattern));
    return ended(code, outcome, sent);
}

int lost(const std::string& port, unsigned long long sent, const std::string& lastPattern,
         serial::StatusLine answer = serial::StatusLine::Cts) {
    const LinkFailure failure = linkFailure();
    disconnect();
    closeRunLog();
    closeWave();
    // An input the adapter can't read: it is still there, and every line did what it was told.
    const bool answerRefusedOnly = answerRefused() && failure.refusedLines == 0;
    if (answerRefusedOnly) sayError(answerRefusedSentence(failure, answer));
    else sayMessage(lostPortMessage(port, failure, Teller::Console));
    sayError(sentSoFar(sent, lastPattern));
    return ended(ExitCode::PortLost, failure.refusedLines != 0 || answerRefusedOnly ? "line-refused" : "port-lost", sent);
}

bool interruptRequested() { return console::interrupted(); }

// A frame that came back wrong: the outputs' fault, unless the adapter now reports the answer
// later than the check found it did, which the lines held still show.
int echoWentWrong(const std::string& port, const VerifiedRun& verified, unsigned long long frame,
                  const std::string& wrongFrame, unsigned long long sent, const std::string& lastPattern) {
    const unsigned lagNow = answerLagNow(verified.setup, verified.last, interruptRequested);
    if (isLost()) return lost(port, sent, lastPattern, verified.setup.line);
    if (lagNow > verified.setup.settleUs && lagNow > 2 * verified.lagUs + 200)
        return endEarly(ExitCode::AnswerTooLate, "answer-later", lagGrewSentence(frame, lagNow, verified.setup.settleUs),
                        sent, lastPattern);
    return endEarly(ExitCode::EchoWrong, "echo-wrong", echoWrongSentence(frame, wrongFrame, verified.back), sent,
                    lastPattern);
}

int interruptedAfter(unsigned long long sent, const std::string& lastPattern) {
    return endEarly(ExitCode::Interrupted, "interrupted", "Abgebrochen; die Schnittstelle ist wieder frei.", sent,
                    lastPattern);
}

// The first output that failed, in the order they are written.
int outputFailed(unsigned long long sent, const std::string& lastPattern) {
    if (!flushRunLog()) return endEarly(ExitCode::LogFailed, "log-failed", runLogFailure(), sent, lastPattern);
    return endEarly(ExitCode::LogFailed, "vcd-failed", waveFailure(), sent, lastPattern);
}

// The header names the device and the adapter: looked up before the connect (a name, not an
// open), and only when a waveform or a record asks for it.
void lookUpTheAdapter(const std::string& port, bool readsAnswer) {
    theDriver.device = portDevice(port);
    theDriver.name = ports::driverOf(theDriver.device);
    theDriver.facts = driverFacts(theDriver.name);
    if (!waveWanted() && !runRecordWanted() && !junitReportWanted()) return;
    theRecord.device = theDriver.device;
    theRecord.usb = ports::adapterOf(theRecord.device);
    theRecord.driver = theDriver.name;
    theRecord.adapterLookedUp = true;
    beginWave({"klemmbit-cli " KLEMMBIT_VERSION, utcTimestamp(theRecord.startedMs), port, theRecord.device,
               theRecord.usb.present ? adapterLine(theRecord.usb) : "kein USB-Geraet",
               theDriver.name.empty() ? "unbekannt" : theDriver.name, readsAnswer});
}

// What the check found goes to stdout, unless stdout carries a file that was asked for there.
void sayFound(const CliPlan& plan, const std::string& sentence) {
    if (plan.resultPath == "-" || plan.logPath == "-" || plan.vcdPath == "-") sayNote(sentence);
    else console::writeOut(sentence + "\n");
}


// How the answer was read, for the record.
void recordAnswer(const CliPlan& plan, const ChainCheck& check) {
    theRecord.answerRead = true;
    theRecord.answerInput = statusLineName(plan.answer);
    theRecord.answerInverted = check.decoding.inverted;
    theRecord.settleUs = check.settleUs;
    theRecord.lagUs = check.lagUs;
    theRecord.passes = check.passes;
}

int sendFrames(CliPlan& plan, FrameFeed& feed) {
    // The check runs for itself, to find the length, or to learn how the answer reads before
    // frames are read back.
    const bool checkFirst = plan.command == CliCommand::Check || plan.chain == 0 || plan.verify;
    lookUpTheAdapter(plan.port, checkFirst);
    // An input the driver can't read would only ever read as it reports it: said before the port is touched.
    if (checkFirst && !canRead(theDriver.facts, plan.answer)) {
        dropRunLog();
        dropWave();
        sayError(unreadableInputSentence(theDriver.device, theDriver.name, theDriver.facts, plan.answer));
        return ended(ExitCode::BadArgument, "bad-argument", 0);
    }
    watchLines(onLine);
    if (runLogWanted() || waveWanted()) watchAnswers(onAnswer);
    if (!connect(plan.port)) {
        dropRunLog();
        dropWave();
        const LinkFailure& failure = linkFailure();
        const std::string existing = failure.cause.kind == serial::FailureKind::NotFound
                                         ? whereThePortsAre(ports::listPorts(), ports::strandedAdapters())
                                         : std::string();
        sayMessage(connectFailureMessage(plan.port, failure, existing, Teller::Console));
        return ended(ExitCode::ConnectFailed, "connect-failed", 0);
    }
    if (waveWanted() && plan.vcdPath != "-") waveformKept = plan.vcdPath;
    // The port is exclusively ours all the same; tools that go only by lock files must be told.
    const serial::LockNote lock = serial::lockNote();
    if (lock.skipped) sayNote(lockSkippedSentence(lock));
    const bool logStarted = startRunLog();
    const bool waveStarted = startWave();
    if (isLost()) return lost(plan.port, 0, {});  // gone while the lines were brought to rest
    if (!logStarted || !flushRunLog()) return endEarly(ExitCode::LogFailed, "log-failed", runLogFailure(), 0, {});
    if (!waveStarted || !flushWave()) return endEarly(ExitCode::LogFailed, "vcd-failed", waveFailure(), 0, {});
    // A request that came while the port was being opened ends the run before the check or a frame.
    if (console::interrupted()) return interruptedAfter(0, {});

    // The check, never latched.
    VerifiedRun verified;
    verified.setup.line = plan.answer;
    if (checkFirst) {
        AnswerReading reading;
        reading.line = plan.answer;
        // Only a driver known to ask the chip on every read (ftdi_sio, cp210x on Linux) is fresh.
        reading.freshReads = theDriver.facts.freshReads;
        reading.chainGiven = plan.chainGiven ? plan.chain : 0;
        reading.stopRequested = interruptRequested;
        const ChainCheck check = checkChain(reading);
        logLine("Kette", check.decoding.verdict == AnswerVerdict::Found ? std::to_string(check.registers) : "-");
        if (check.decoding.verdict == AnswerVerdict::Found) theRecord.registers = check.registers;
        recordAnswer(plan, check);
        const bool written = flushRunLog() && flushWave();
        if (isLost()) return lost(plan.port, 0, {}, plan.answer);
        if (!written) return outputFailed(0, {});
        if (check.decoding.verdict == AnswerVerdict::Interrupted) return interruptedAfter(0, {});
        if (check.decoding.verdict != AnswerVerdict::Found)
            return endEarly(codeFor(check.decoding.verdict), outcomeFor(check.decoding.verdict),
                            checkFaultSentence(check, plan.answer), 0, {});
        const bool compared = plan.command != CliCommand::Check || plan.chainGiven;
        if (compared && plan.chain != 0 && check.registers != plan.chain)
            return endEarly(ExitCode::OtherChain, "other-chain", chainOtherSentence(check.registers, plan.chain), 0, {});
        if (plan.command == CliCommand::Check) {
            disconnect();
            const bool logClosed = closeRunLog();
            const bool waveClosed = closeWave();
            sayFound(plan, checkFoundSentence(check, plan.answer));
            if (!logClosed) sayError(runLogFailure());
            if (!waveClosed) sayError(waveFailure());
            if (!logClosed || !waveClosed) return ended(ExitCode::LogFailed, logClosed ? "vcd-failed" : "log-failed", 0);
            return ended(ExitCode::Done, "done", 0);
        }
        plan.chain = check.registers;
        fitFrames(plan, check.registers);
        verified.setup.inverted = check.decoding.inverted;
        verified.setup.settleUs = check.settleUs;
        verified.lagUs = check.lagUs;
    }
    const std::size_t length = patternLength(plan.chain);

    unsigned long long sent = 0;
    std::string lastPattern;
    std::string refusal;
    TimedFrame timed;
    bool last = false;
    Fed fed = Fed::End;
    while ((fed = nextToSend(feed, timed, last, refusal)) == Fed::Frame) {
        // A request that came while the port was being opened (or the input read) ends the run
        // before a frame, not after one.
        if (console::interrupted()) return interruptedAfter(sent, lastPattern);
        // Only --chain auto lets a pattern of another length get this far.
        if (timed.pattern.size() != length)
            return endEarly(ExitCode::BadArgument, "bad-input", wrongLengthSentence(timed.pattern, plan.chain), sent,
                            lastPattern);
        const bool echoWrong = !sendPattern(plan, timed.pattern, verified);
        ++sent;
        const std::string wrongFrame = lastPattern;
        lastPattern = timed.pattern;
        logLine("Rahmen", timed.pattern);
        const bool written = flushRunLog() && flushWave();
        if (isLost()) return lost(plan.port, sent, lastPattern, plan.answer);
        if (!written) return outputFailed(sent, lastPattern);
        if (echoWrong) return echoWentWrong(plan.port, verified, sent - 1, wrongFrame, sent, lastPattern);
        const bool wait = timed.waitMs > 0 && (!last || plan.waitAfterLast);
        if (console::interrupted() || (wait && !console::pauseFor(timed.waitMs)))
            return interruptedAfter(sent, lastPattern);
    }
    if (fed == Fed::Refused) return endEarly(ExitCode::BadArgument, "bad-input", refusal, sent, lastPattern);
    if (fed == Fed::Interrupted) return interruptedAfter(sent, lastPattern);
    if (plan.verify && sent > 0) {
        // The last frame once more, never latched: its reads bring back what the outputs took,
        // and the chain is left holding what they show.
        const bool same = confirmLast(verified);
        const bool written = flushRunLog() && flushWave();
        if (isLost()) return lost(plan.port, sent, lastPattern, plan.answer);
        if (!written) return outputFailed(sent, lastPattern);
        if (!same) return echoWentWrong(plan.port, verified, sent, lastPattern, sent, lastPattern);
    }
    disconnect();
    const bool logClosed = closeRunLog();
    const bool waveClosed = closeWave();
    if (!logClosed) sayError(runLogFailure() + " " + sentSoFar(sent, lastPattern));
    if (!waveClosed) sayError(waveFailure() + " " + sentSoFar(sent, lastPattern));
    if (!logClosed || !waveClosed) return ended(ExitCode::LogFailed, logClosed ? "vcd-failed" : "log-failed", sent);
    return ended(ExitCode::Done, "done", sent);
}

// A regular file is read whole and checked before the port is opened; a stream only up to its
// first frame, so an input without any never opens the port.
int readFrameInput(CliPlan& plan, FrameInput& input, FrameFeed& feed) {
    std::string refusal;
    TimedFrame frame;
    NextFrame next = NextFrame::End;
    while ((next = nextFrame(input, frame, refusal)) == NextFrame::Frame) {
        if (input.streaming) {
            // The first frame is in hand; the stream delivers the rest as the run goes.
            feed.first = std::move(frame);
            feed.haveFirst = true;
            feed.input = &input;
            break;
        }
        plan.frames.push_back(std::move(frame));
        if (console::interrupted()) {
            next = NextFrame::Interrupted;
            break;
        }
    }
    if (next == NextFrame::Refused) return ended(refuse(refusal), "bad-input", 0);
    if (next == NextFrame::Interrupted) {
        sayError("Abgebrochen. Es wurde kein Muster gesendet.");
        return ended(ExitCode::Interrupted, "interrupted", 0);
    }
    if (plan.frames.empty() && !feed.haveFirst) {
        sayError((input.source == "der Eingabe" ? std::string("Die Eingabe") : input.source) +
                 " enth\u00e4lt kein Muster. Je Zeile ein Muster wie 10000001 schreiben.");
        return ended(ExitCode::BadArgument, "bad-input", 0);
    }
    return ExitCode::Done;
}

}  // namespace

// The files the run writes, each checked against those it reads and writes already; the record's
// first, so that every way the run ends from here is recorded.
int openOutputs(const CliPlan& plan, const FrameInput& input, bool inputOpen, const std::string& inputRefusal) {
    std::string refusal;
    const console::FileId frameList = inputOpen ? input.file : console::NoFile;
    if (!openRunRecord(plan.resultPath, {{frameList, "die Datei mit den Mustern"}}, refusal)) return refuse(refusal);
    theRecord.version = KLEMMBIT_VERSION;
    theRecord.port = plan.port;
    theRecord.verb = plan.verb;
    theRecord.dutGiven = plan.dutGiven;
    theRecord.dut = plan.dut;
    theRecord.stationGiven = plan.stationGiven;
    theRecord.station = plan.station;
    const TakenFile record{runRecordFile(), "die Ergebnisdatei"};
    if (!openJunitReport(plan.junitPath, {{frameList, "die Datei mit den Mustern"}, record}, refusal))
        return ended(refuse(refusal), "bad-argument", 0);
    if (!inputOpen) return ended(refuse(inputRefusal), "bad-input", 0);
    const TakenFile report{junitReportFile(), "die JUnit-Datei"};
    if (!openRunLog(plan.logPath, {{frameList, "die Datei mit den Mustern"}, record, report}, refusal))
        return ended(refuse(refusal), "bad-argument", 0);
    if (!openWave(plan.vcdPath,
                  {{frameList, "die Datei mit den Mustern"}, record, report, {runLogFile(), "die Protokolldatei"}},
                  refusal))
        return ended(refuse(refusal), "bad-argument", 0);
    // Written whole at the end, into a file of its own: nothing of it is held through the run.
    setJunitReportAside();
    return ExitCode::Done;
}

// Windows hands wmain the command line as typed (UTF-16): a name or a --dut in any script reaches
// the files and the record unchanged, whatever the code page.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    startRunClock();
    theRecord.startedMs = console::utcMilliseconds();
    // The user's locale, as the window takes it: the system's words come in the user's language.
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> arguments = console::arguments(argc, argv);
    PlanReading reading = readArguments(arguments);
    if (!reading.ok) return refuse(reading.refusal);
    CliPlan& plan = reading.plan;
    switch (plan.command) {
    case CliCommand::Help: console::writeOut(std::string(Usage) + "\n" + std::string(Help)); return ExitCode::Done;
    case CliCommand::Version: console::writeOut("klemmbit-cli " KLEMMBIT_VERSION "\n"); return ExitCode::Done;
    case CliCommand::Ports: return listThePorts(plan.json);
    case CliCommand::Frames:
    case CliCommand::Check: break;
    }

    // From here a request to end (Ctrl+C, a closed terminal, a shutdown) only asks: the frame
    // under way is finished and the port put back before the program ends.
    console::holdInterrupts();
    FrameInput input;
    FrameFeed feed;
    feed.plan = &plan;
    input.patternLength = plan.chain == 0 ? 0 : patternLength(plan.chain);
    std::string inputRefusal;
    const bool inputOpen = plan.frameListPath.empty() || openFrameInput(plan.frameListPath, input, inputRefusal);
    theRecord.arguments = &arguments;
    int code = openOutputs(plan, input, inputOpen, inputRefusal);
    if (code != ExitCode::Done) return code;
    if (!plan.frameListPath.empty()) {
        code = readFrameInput(plan, input, feed);
        if (code != ExitCode::Done) return code;
    }
    if (console::interrupted()) {
        dropRunLog();
        dropWave();
        sayError("Abgebrochen. Es wurde kein Muster gesendet.");
        return ended(ExitCode::Interrupted, "interrupted", 0);
    }
    code = sendFrames(plan, feed);
    closeFrameInput(input);
    return code;
}
