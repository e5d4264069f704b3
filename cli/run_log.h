#pragma once
// The console program's log: every line operation with its time, and a line per frame. Written
// where each frame ends, so the line operations cost no write of their own; every write, the
// last flush and the close are checked, so a log is whole or the run says it is not.
//
//   openRunLog     check and open it before the port is opened: a regular file (new or
//                  existing) or "-" for the standard output; never a device, a folder, a FIFO
//                  (so never the port) nor the frame list being read or another of the run's
//                  files (`others`). An existing file keeps
//                  its content until startRunLog.
//   startRunLog    the port is ours: an existing file is emptied, the log begins
//   dropRunLog     the run never connected: the file is left as it was found (a new one removed)
//   runLogFile     the open file, for the other outputs' identity checks (none for "-")
//   logLine        "TIME WHAT DETAIL", TIME in microseconds since the program started (runClock)
//   flushRunLog    write what the frame logged; false once a write has failed
//   closeRunLog    the last flush and the close; false if either failed
//   runLogFailure  the sentence for a failed log: which log, the system's reason
//
// Program-wide, like the link: there is one log a run. Written through out_file, as the
// waveform and the run's record are.

#include "cli/out_file.h"
#include "platform/console/console.h"

#include <string>
#include <string_view>

bool openRunLog(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal);
bool runLogWanted();
console::FileId runLogFile();
bool startRunLog();
void dropRunLog();
void logLine(std::string_view what, std::string_view detail);
bool flushRunLog();
bool closeRunLog();
std::string runLogFailure();
