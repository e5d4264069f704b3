#include "cli/wave_dump.h"

#include <charconv>

namespace {

constexpr OutFileWords WaveWords{"Die Wellenform-Datei", "Wellenform", "die Wellenform-Datei"};

// The wires by their one-character identifiers; the answer last, declared only when read.
struct Wire {
    char id;
    const char* name;
    const char* line;
};
constexpr Wire Wires[] = {{'d', "data", "DTR"}, {'c', "clock", "RTS"}, {'l', "latch", "TXD im Break"},
                         {'a', "answer", "Antwortleitung"}};
constexpr int AnswerWire = 3;

struct WaveDump {
    OutFile out;
    unsigned long long lastTime = 0;  // time 0 holds the dump of the unknown levels
    char level[4] = {'x', 'x', 'x', 'x'};
    bool answer = false;
};

WaveDump theWave;

int wireOf(ControlLine line) {
    switch (line) {
    case ControlLine::Data: return 0;
    case ControlLine::Clock: return 1;
    case ControlLine::Latch: break;
    }
    return 2;
}

void appendNumber(std::string& text, unsigned long long value) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

void timeNow() {
    unsigned long long now = runClock();
    if (now <= theWave.lastTime) now = theWave.lastTime + 1;
    theWave.lastTime = now;
    theWave.out.buffer += '#';
    appendNumber(theWave.out.buffer, now);
    theWave.out.buffer += '\n';
}

void change(int wire, bool on) {
    if (!outWanted(theWave.out) || theWave.out.failed) return;
    const char value = on ? '1' : '0';
    if (theWave.level[wire] == value) return;  // a dump of changes: a level set again is none
    theWave.level[wire] = value;
    timeNow();
    theWave.out.buffer += value;
    theWave.out.buffer += Wires[wire].id;
    theWave.out.buffer += '\n';
}

// A header text can't end its section early: "$" would start a keyword, a line break nothing.
std::string headerText(std::string_view text) {
    std::string safe(text);
    for (char& c : safe)
        if (c == '$' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    return safe;
}

}  // namespace

bool openWave(const std::string& path, const std::vector<TakenFile>& others, std::string& refusal) {
    theWave = WaveDump{};
    return openOutFile(theWave.out, WaveWords, path, others, refusal);
}

bool waveWanted() { return outWanted(theWave.out); }
console::FileId waveFile() { return theWave.out.path == "-" ? console::NoFile : theWave.out.file; }

void beginWave(const WaveHeader& header) {
    if (!waveWanted()) return;
    theWave.answer = header.answer;
    std::string& text = theWave.out.buffer;
    text += "$date " + headerText(header.date) + " $end\n";
    text += "$version " + headerText(header.version) + " $end\n";
    text += "$comment Schnittstelle " + headerText(header.port) + ", ge\u00f6ffnet als " + headerText(header.device) +
            " $end\n";
    text += "$comment Adapter: " + headerText(header.adapter) + " $end\n";
    const int wires = header.answer ? 4 : 3;
    text += "$comment";
    for (int wire = 0; wire < wires; ++wire) text += std::string(wire > 0 ? "," : "") + " " + Wires[wire].name + " = " + Wires[wire].line;
    text += " $end\n$timescale 1 us $end\n$scope module klemmbit $end\n";
    for (int wire = 0; wire < wires; ++wire)
        text += std::string("$var wire 1 ") + Wires[wire].id + " " + Wires[wire].name + " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    // The lines' levels are unknown until the connect brings them to rest.
    text += "#0\n$dumpvars\n";
    for (int wire = 0; wire < wires; ++wire) text += std::string("x") + Wires[wire].id + "\n";
    text += "$end\n";
}

void waveLine(ControlLine line, bool on) { change(wireOf(line), on); }

void waveAnswer(bool level) {
    if (theWave.answer) change(AnswerWire, level);
}

bool startWave() { return startOutFile(theWave.out); }
void dropWave() { dropOutFile(theWave.out); }
bool flushWave() { return flushOutFile(theWave.out); }

bool closeWave() {
    if (waveWanted() && !theWave.out.failed && theWave.out.file != console::NoFile) timeNow();
    return closeOutFile(theWave.out);
}

std::string waveFailure() { return outFailure(theWave.out); }
