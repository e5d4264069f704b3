#pragma once
// A file the console program writes beside its frames (the log, the waveform, the run's record),
// checked before the port is opened and written with every write checked, so such a file is
// whole or the run says it is not. Each user keeps its own OutFile.
//
//   openOutFile    check and open it, the one check of every output: a regular file (new or
//                  existing) or "-" for the standard output; never a device, a folder, a FIFO (so
//                  never the port: none of them is opened to find out), nor a link another user
//                  could have put there, nor one of the files the run already reads or writes
//                  (`others`, each with the words that name it; one that can't be compared is
//                  refused too). An existing file keeps its content until startOutFile.
//                  `appending`: kept for good, written only by appendToOutFile
//   startOutFile   the port is ours: an existing file is emptied (one to append to is kept)
//   appendToOutFile  a text after the file's end in one write, or false with the file as it was
//   dropOutFile    the run never connected: the file is left as it was found (a new one removed)
//   flushOutFile   write what was buffered; false once a write has failed
//   closeOutFile   the last flush and the close; false if either failed
//   outFailure     "Protokoll 'x' konnte nicht geschrieben werden (reason)."
//   runClock       microseconds since the program started, the one clock of logs and waveforms

#include "platform/console/console.h"

#include <string>
#include <string_view>
#include <initializer_list>

// The words a file's sentences name it by.
struct OutFileWords {
    std::string_view file;  // "Die Protokolldatei"
    std::string_view what;  // "Protokoll": what failed to be written
    std::string_view role;  // "die Protokolldatei": what another file is told it would overwrite
};

struct OutFile {
    const OutFileWords* words = nullptr;
    std::string path;  // as typed; "-" for the standard output; empty: not wanted
    console::FileId file = console::NoFile;
    bool created = false;  // made by this run, so removed again if the run never connects
    bool appending = false;
    std::string buffer;    // what was written since the last flush
    bool failed = false;
    long error = 0;
};

// A file already in the run's hands, which an output must not be.
struct TakenFile {
    console::FileId file;
    std::string_view role;  // "die Datei mit den Mustern"
};

bool openOutFile(OutFile& out, const OutFileWords& words, const std::string& path, std::initializer_list<TakenFile> others,
                 std::string& refusal, bool appending = false);
inline bool outWanted(const OutFile& out) { return !out.path.empty(); }
bool startOutFile(OutFile& out);
bool appendToOutFile(OutFile& out, std::string_view text);
void dropOutFile(OutFile& out);
bool flushOutFile(OutFile& out);
bool closeOutFile(OutFile& out);
std::string outFailure(const OutFile& out);

void startRunClock();
unsigned long long runClock();
