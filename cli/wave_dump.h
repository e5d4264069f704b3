#pragma once
// What the lines did, as a Value Change Dump (IEEE 1364, section 18) that waveform viewers and
// logic analyser software read: one 1-bit wire per line (data = DTR, clock = RTS, latch = TXD in
// break), and the answer line where the run reads one. Buffered and written where each frame
// ends, like the log, through the same checked file (out_file).
//
//   openWave     check and open it before the port is opened, as the log is checked
//   beginWave    the header (program, port as typed and as opened, adapter, driver, start time; ASCII,
//                other bytes as '?', since viewers refuse them) and the
//                wires' unknown levels at time 0; before the connect, so the lines brought to
//                rest are in it. `answer`: the run reads the answer line, so its wire is declared
//   waveLine     a change the driver took, at the run's clock (runClock)
//   waveAnswer   the answer line's level as read; called from the answer's read watcher
//   startWave    the port is ours: an existing file is emptied, the dump begins
//   dropWave     the run never connected: the file is left as it was found
//   flushWave    write what the frame dumped; false once a write has failed
//   closeWave    the time the run ended, the last flush and the close; false if either failed
//   waveFailure  the sentence for a dump that could not be written
//
// Times are whole microseconds of the program's clock, the log's, and strictly increasing as the
// format wants them: a change in the same microsecond as the one before it (or, with a clock
// step, before it) is put one microsecond after it. So a time is never earlier than the change
// happened, and in a burst of changes at most a few microseconds later.

#include "cli/out_file.h"
#include "link/register_link.h"

#include <string>

struct WaveHeader {
    std::string version;  // "klemmbit-cli 1.0.0"
    std::string date;     // RFC 3339
    std::string port;     // as typed
    std::string device;   // as opened
    std::string adapter;  // adapterLine (ASCII: see beginWave)
    std::string driver;   // the port's driver; empty: none named
    bool answer = false;
};

bool openWave(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal);
bool waveWanted();
console::FileId waveFile();
void beginWave(const WaveHeader& header);
void waveLine(ControlLine line, bool on);
void waveAnswer(bool level);
bool startWave();
void dropWave();
bool flushWave();
bool closeWave();
std::string waveFailure();
