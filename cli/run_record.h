#pragma once
// The run's record: one JSON object on one line (JSON Lines), appended to its file, so a test
// station keeps one line per board in one file. Written once, when the run has ended, whatever
// it ended with; the file is checked before the port is opened as the log is, and never
// emptied. The field names are stable (see the manual page).
//
//   openRunRecord     check and open it: a regular file (new or existing) or "-"; an existing
//                     file's last line must be a JSON object (else refused, the line named)
//   dropRunRecord     the record file left as it was found (a new one removed)
//   runRecordWanted   whether --result was given
//   runRecordFile     the open file, for the other outputs' identity checks (none for "-")
//   recordLine        the record as the line written: the JSON object and '\n'
//   writeRunRecord    that line after the file's end, and the close; false if either failed
//   runRecordFailure  the sentence for a record that could not be written

#include "cli/out_file.h"
#include "platform/ports/ports.h"

#include <string>
#include <string_view>
#include <vector>

struct RunRecord {
    std::string_view version;
    std::string port;    // as typed
    std::string device;  // as opened (or tried); empty: the port was never tried
    bool adapterLookedUp = false;  // false: the run ended before the adapter was looked up
    ports::UsbIdentity usb;
    std::string driver;  // the port's driver as the system names it (ftdi_sio, FTDIBUS); empty: null
    // The first latch's cost where the driver only simulates the break; 0: null (a break held,
    // or no latch sent).
    unsigned long long simulatedBreakUs = 0;
    std::string verb;
    const std::vector<std::string>* arguments = nullptr;  // the whole command line after the program's name
    unsigned long long framesSent = 0;
    int registers = 0;  // what the board's answer showed: the registers the check found; 0: null
    // How the check read the answer; answerRead false: it did not run (the record says null).
    bool answerRead = false;
    std::string answerInput;  // CTS, DSR, DCD, RI
    bool answerInverted = false;
    unsigned settleUs = 0;    // waited before each read
    unsigned lagUs = 0;       // the longest the answer was seen to take after a clock
    int passes = 0;
    unsigned long long startedMs = 0;
    unsigned long long endedMs = 0;
    std::string_view outcome;  // done, bad-argument, bad-input, connect-failed, port-lost, line-refused,
                               // log-failed, vcd-failed, interrupted, and the answer's: no-answer,
                               // answer-stuck, not-whole-registers, answer-matches-nothing, echo-wrong,
                               // stage-stuck, other-chain, too-many-registers, clock-lost,
                               // answer-too-late, answer-later
    int exitCode = 0;
    std::string message;  // what stderr said of the failure, without the program's name; empty: null
    bool dutGiven = false;
    std::string dut;
    bool stationGiven = false;
    std::string station;
};

bool openRunRecord(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal);
bool runRecordWanted();
console::FileId runRecordFile();
void dropRunRecord();
std::string recordLine(const RunRecord& record);
bool writeRunRecord(const RunRecord& record);
std::string runRecordFailure();
