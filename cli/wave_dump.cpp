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
// ASCII only: GTKWave takes a byte past it for the end of the definitions and refuses the file.
// Appended piece by piece, as the whole header is: temporaries would cost the Windows program size.
void appendSafe(std::string& text, std::string_view piece) {
    for (char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        text += c == '$' || byte < 0x20 ? ' ' : byte >= 0x80 ? '?' : c;
    }
}

void appendAll(std::string& text, std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text += piece;
}

}  // namespace

bool openWave(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal) {
    theWave = WaveDump{};
    return openOutFile(theWave.out, WaveWords, path, others, refusal);
}

bool waveWanted() { return outWanted(theWave.out); }
console::FileId waveFile() { return theWave.out.path == "-" ? console::NoFile : theWave.out.file; }

void beginWave(const WaveHeader& header) {
    if (!waveWanted()) return;
    theWave.answer = header.answer;
    std::string& text = theWave.out.buffer;
    struct Piece {
        std::string_view lead;
        const std::string* value;
        std::string_view tail;
    };
    const Piece pieces[] = {
        {"$date ", &header.date, " $end\n"},
        {"$version ", &header.version, " $end\n"},
        {"$comment Schnittstelle ", &header.port, ""},
        {", geoeffnet als ", &header.device, " $end\n"},
        {"$comment Adapter: ", &header.adapter, ""},
        {", Treiber ", &header.driver, " $end\n"},
    };
    for (const Piece& piece : pieces) {
        text += piece.lead;
        appendSafe(text, *piece.value);
        text += piece.tail;
    }
    const int wires = header.answer ? 4 : 3;
    text += "$comment";
    for (int wire = 0; wire < wires; ++wire)
        appendAll(text, {wire > 0 ? ", " : " ", Wires[wire].name, " = ", Wires[wire].line});
    text += " $end\n$timescale 1 us $end\n$scope module klemmbit $end\n";
    const std::string_view ids = "dcla";
    for (int wire = 0; wire < wires; ++wire)
        appendAll(text, {"$var wire 1 ", ids.substr(static_cast<std::size_t>(wire), 1), " ", Wires[wire].name, " $end\n"});
    // The lines' levels are unknown until the connect brings them to rest.
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int wire = 0; wire < wires; ++wire) appendAll(text, {"x", ids.substr(static_cast<std::size_t>(wire), 1), "\n"});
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
