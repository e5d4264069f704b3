/*
 * Opens, fills and closes one output file at a time, with its state in the caller's OutFile; the
 * clock's start is the one thing shared here. openOutFile comes first and settles the path,
 * startOutFile then empties what was there, and text reaches the file either through out.buffer
 * and flushOutFile or straight through appendToOutFile. NoFile in out.file turns the later calls
 * into no-ops, so an output that isn't wanted needs no test by the caller. The first failed write
 * sets out.failed, which stops further writes and makes closeOutFile return false.
 */
#include "cli/out_file.h"

#include "wording/messages.h"

namespace {

// While this is 0, before startRunClock, runClock returns console::microseconds() unchanged.
unsigned long long clockStart = 0;

bool toOutput(const OutFile& out) { return out.path == "-"; }

// Takes lastError before another console call can replace it, and returns false so that callers
// can end with || fail(out). The buffer goes too: text that couldn't be written isn't tried again.
bool fail(OutFile& out) {
    out.failed = true;
    out.error = console::lastError();
    out.buffer.clear();
    return false;
}

}  // namespace

void startRunClock() { clockStart = console::microseconds(); }
unsigned long long runClock() { return console::microseconds() - clockStart; }

bool openOutFile(OutFile& out, const OutFileWords& words, const std::string& path, std::initializer_list<TakenFile> others,
                 std::string& refusal, bool appending) {
    out = OutFile{};
    out.words = &words;
    out.path = path;
    out.appending = appending;
    if (path.empty()) return true;
    if (toOutput(out)) {
        out.file = console::standardOutput();
        return true;
    }
    const std::string named = std::string(words.file) + " " + quoted(path);
    bool created = false;
    console::LogTarget found = console::LogTarget::File;
    // Opened before the comparison below because sameFile needs an open file on both sides.
    const console::FileId file = console::openForLog(path, created, found, appending);
    switch (found) {
    case console::LogTarget::File: break;
    case console::LogTarget::Folder: refusal = named + " ist ein Ordner. Einen Dateinamen angeben."; return false;
    case console::LogTarget::NotAFile:
        refusal = named +
                  " ist keine gew\u00f6hnliche Datei (ein Ger\u00e4t, eine Schnittstelle oder eine Pipe). "
                  "Einen Dateinamen angeben oder - f\u00fcr die Ausgabe.";
        return false;
    case console::LogTarget::ForeignLink:
        refusal = named +
                  " ist ein Link, den ein anderer Benutzer angelegt haben kann, oder einer in die Datei eines "
                  "anderen Benutzers; ihm wird nicht gefolgt. Den Namen der Datei selbst angeben.";
        return false;
    }
    if (file == console::NoFile) {
        refusal = named + " l\u00e4sst sich nicht anlegen" + systemWordsInBrackets(console::systemText(console::lastError())) + ".";
        return false;
    }
    for (const TakenFile& other : others) {
        if (other.file == console::NoFile) continue;
        const console::Sameness same = console::sameFile(file, other.file);
        if (same == console::Sameness::Different) continue;
        console::closeFile(file);
        if (created) console::removeFile(path);
        refusal = same == console::Sameness::Same
                      ? named + " ist " + std::string(other.role) + " und w\u00fcrde \u00fcberschrieben. Einen anderen Namen angeben."
                      : named + " l\u00e4sst sich nicht mit " + std::string(other.role) +
                            " vergleichen; sie k\u00f6nnte dieselbe Datei sein. Einen anderen Namen angeben.";
        return false;
    }
    // Set only after the checks, so a refused open leaves NoFile and a later drop or close does
    // nothing.
    out.file = file;
    out.created = created;
    return true;
}

bool startOutFile(OutFile& out) {
    if (out.file == console::NoFile || toOutput(out) || out.appending || out.created) return true;
    return console::emptyFile(out.file) || fail(out);
}

bool appendToOutFile(OutFile& out, std::string_view text) {
    if (out.failed) return false;
    if (out.file == console::NoFile) return true;
    if (toOutput(out)) return console::writeAll(out.file, text) || fail(out);
    return console::appendWhole(out.file, text) || fail(out);
}

void dropOutFile(OutFile& out) {
    if (out.file == console::NoFile) return;
    // out.file stays set here, so closeOutFile can still close the output and report a failed
    // flush.
    if (toOutput(out)) {
        flushOutFile(out);  // what the connect did to the lines, for whoever reads along
        return;
    }
    console::closeFile(out.file);
    if (out.created) console::removeFile(out.path);
    out.file = console::NoFile;
    out.buffer.clear();
}

bool flushOutFile(OutFile& out) {
    if (out.failed) return false;
    if (out.file == console::NoFile || out.buffer.empty()) return true;
    if (!console::writeAll(out.file, out.buffer)) return fail(out);
    out.buffer.clear();
    return true;
}

bool closeOutFile(OutFile& out) {
    // A second close gives the first one's result again, as fail leaves out.failed set.
    if (out.file == console::NoFile) return !out.failed;
    const bool flushed = flushOutFile(out);
    const console::FileId file = out.file;
    // Cleared before the close, so the same file isn't closed twice, even when the close fails.
    out.file = console::NoFile;
    // The standard output is closed too: where it is a file, the close is the last word on it.
    const bool closed = console::closeFile(file);
    // A failed flush has already stored its error; calling fail again would overwrite it with the
    // close's.
    if (flushed && !closed) return fail(out);
    return flushed;
}

// Needs an OutFile that has been through openOutFile, as words is null before that.
std::string outFailure(const OutFile& out) {
    const std::string which = toOutput(out) ? std::string("auf der Ausgabe") : quoted(out.path);
    // A reader that went away (`| head`), a full disk, a folder taken away.
    const std::string_view next = toOutput(out)
                                      ? " Die Ausgabe ganz lesen lassen und den Befehl erneut starten."
                                      : " Den Platz und den Ordner pr\u00fcfen, dann den Befehl erneut starten.";
    return std::string(out.words->what) + " " + which + " konnte nicht geschrieben werden" +
           systemWordsInBrackets(console::systemText(out.error)) + "." + std::string(next);
}
