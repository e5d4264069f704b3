/*
 * Plays the serial driver in memory: the serial functions write each driver step to the call list
 * and the shared journal, then succeed or fail as the fake_serial functions have scripted. Both
 * sides meet in one global state, so a test should call reset() before it scripts anything. Time
 * is a counter moved by escapes, status reads and pauses; the listener and the status source are
 * given its value after the move.
 */
#include "tests/fakes/fake_serial.h"

#include "tests/fakes/journal.h"

#include <map>
#include <set>

namespace {

struct FakeState {
    unsigned long long escapeUs = fake_serial::StepMicroseconds;
    // Holds the same lines as the journal, but without the "serial:" prefix.
    std::vector<std::string> calls;
    std::vector<serial::LineOp> lineOps;
    std::map<fake_serial::Step, serial::Failure> failing;
    // Success does not clear this, so it keeps describing the most recent failure.
    serial::Failure last;
    std::set<serial::PortId> open;
    // Counts up and is not handed back on close: the first open gives 3, the next 4, even if 3 has
    // been closed.
    serial::PortId nextPort = 3;
    serial::LineFormat applied{};
    std::vector<serial::LineOp> refused;
    serial::Failure refusal;
    serial::LockNote lockNoteToGive;
    serial::LockNote lockNote;
    unsigned long long now = 0;
    std::function<void(serial::LineOp, unsigned long long)> listener;
    std::function<bool(serial::StatusLine, unsigned long long)> source;
};

FakeState state;

void record(std::string call) {
    // The journal takes its copy first, because the next line moves the string away.
    journal().push_back("serial:" + call);
    state.calls.push_back(std::move(call));
}

bool succeeds(fake_serial::Step step) {
    const auto found = state.failing.find(step);
    if (found == state.failing.end()) return true;
    state.last = found->second;
    return false;
}

}  // namespace

namespace fake_serial {

// Also drops the listener, the status source, the clock and the port numbering. The journal lives
// outside this state and keeps its entries.
void reset() { state = FakeState{}; }
void setEscapeMicroseconds(unsigned long long microseconds) { state.escapeUs = microseconds; }
void failStep(Step step, serial::FailureKind kind, long systemError) {
    state.failing[step] = serial::Failure{kind, systemError, {}};
}
void refuseLineOps(std::vector<serial::LineOp> ops, serial::FailureKind kind, long systemError) {
    // Replaces the earlier list and its failure, so one refusal applies to all refused operations
    // at a time.
    state.refused = std::move(ops);
    state.refusal = serial::Failure{kind, systemError, {}};
}
void setLockNote(serial::LockNote note) { state.lockNoteToGive = std::move(note); }
const std::vector<std::string>& calls() { return state.calls; }
std::vector<serial::LineOp> lineOps() { return state.lineOps; }
int openPortCount() { return static_cast<int>(state.open.size()); }
const serial::LineFormat& lastAppliedFormat() { return state.applied; }

const char* name(serial::LineOp op) {
    switch (op) {
    case serial::LineOp::SetDtr: return "SetDtr";
    case serial::LineOp::ClearDtr: return "ClearDtr";
    case serial::LineOp::SetRts: return "SetRts";
    case serial::LineOp::ClearRts: return "ClearRts";
    case serial::LineOp::SetBreak: return "SetBreak";
    case serial::LineOp::ClearBreak: return "ClearBreak";
    }
    return "?";
}

const char* name(serial::StatusLine line) {
    switch (line) {
    case serial::StatusLine::Cts: return "Cts";
    case serial::StatusLine::Dsr: return "Dsr";
    case serial::StatusLine::Dcd: return "Dcd";
    case serial::StatusLine::Ri: return "Ri";
    }
    return "?";
}

unsigned long long now() { return state.now; }
void onLineOp(std::function<void(serial::LineOp, unsigned long long)> listener) { state.listener = std::move(listener); }
void answerStatus(std::function<bool(serial::StatusLine, unsigned long long)> source) { state.source = std::move(source); }

}  // namespace fake_serial

namespace serial {

std::string devicePath(std::string_view portName) { return "dev:" + std::string(portName); }

PortId openPort(const std::string& path) {
    record("open(" + path + ")");
    // Cleared before the outcome is known, so a failed open does not leave the note of an earlier
    // one.
    state.lockNote = {};
    if (!succeeds(fake_serial::Step::Open)) return NoPort;
    state.lockNote = state.lockNoteToGive;
    PortId port = state.nextPort++;
    state.open.insert(port);
    return port;
}

bool setQueueSizes(PortId port, unsigned inputBytes, unsigned outputBytes) {
    (void)port;
    record("setQueueSizes(" + std::to_string(inputBytes) + "," + std::to_string(outputBytes) + ")");
    return succeeds(fake_serial::Step::QueueSizes);
}

bool readSettings(PortId port) {
    (void)port;
    record("readSettings");
    return succeeds(fake_serial::Step::ReadSettings);
}

bool applySettings(PortId port, const LineFormat& format) {
    (void)port;
    record("applySettings");
    // Stored even when the step is scripted to fail, so the format shows what was asked for.
    state.applied = format;
    return succeeds(fake_serial::Step::ApplySettings);
}

bool setTimeouts(PortId port, const ByteTimeouts& timeouts) {
    (void)port;
    (void)timeouts;
    record("setTimeouts");
    return succeeds(fake_serial::Step::Timeouts);
}

bool escape(PortId port, LineOp op) {
    record(std::string("escape(") + fake_serial::name(op) + ")");
    // The attempt is listed and its time spent before any check, so a refused operation counts in
    // both. With the default step, an escape at 0 reaches the listener at 10; after pauseFor(50),
    // a status read asks the source at 70.
    state.lineOps.push_back(op);
    state.now += state.escapeUs;
    if (state.open.count(port) == 0) {
        state.last = serial::Failure{serial::FailureKind::Other, 9, "not open"};
        return false;
    }
    for (serial::LineOp refused : state.refused) {
        if (refused != op) continue;
        state.last = state.refusal;
        return false;
    }
    if (!succeeds(fake_serial::Step::Escape)) return false;
    // Reached only by operations that were taken, so a board model does not see the failed ones.
    if (state.listener) state.listener(op, state.now);
    return true;
}

bool readStatus(PortId port, StatusLine line, bool& level) {
    record(std::string("readStatus(") + fake_serial::name(line) + ")");
    state.now += fake_serial::StepMicroseconds;
    if (state.open.count(port) == 0) {
        state.last = serial::Failure{serial::FailureKind::Other, 9, "not open"};
        return false;
    }
    // On failure the caller's level is left untouched.
    if (!succeeds(fake_serial::Step::Status)) return false;
    level = state.source ? state.source(line, state.now) : false;
    return true;
}

void pauseFor(unsigned microseconds) { state.now += microseconds; }
unsigned long long microseconds() { return state.now; }

void closePort(PortId port) {
    record("close");
    // Closing an unknown port changes nothing here, yet the call is still recorded.
    state.open.erase(port);
}

Failure lastFailure() { return state.last; }

LockNote lockNote() { return state.lockNote; }

std::string systemText(long systemError) { return "system text " + std::to_string(systemError); }

}  // namespace serial
