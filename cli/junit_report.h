#pragma once
// The run as a JUnit XML report, the format CI dashboards read (Jenkins, GitLab's
// artifacts:reports:junit, Azure DevOps): one file a run, one test suite with one test case, the
// board. A station keeps junit/BOARD.xml per board and the dashboard reads the folder.
//
// The file is written whole or not at all: into a new file beside it, which then takes its place
// in one step, so a dashboard never reads half a report, and a run that ends before (or a crash)
// leaves an existing report as it was.
//
//   openJunitReport     check the name before the port is opened, as every output is checked
//                       (a regular file, new or existing; never a device, a folder, the port,
//                       the play file or another output), and hold it open so the outputs
//                       checked after it can be told apart from it (never "-": the command
//                       line's reading refuses it)
//   junitReportWanted   whether --junit was given
//   junitReportFile     the open file, for the other outputs' checks
//   setJunitReportAside the checks are done: the file is let go (a new one removed again)
//   junitText           the report of a run: the test case named by the board (`--dut`, else
//                       the port and the start time), its class the station and the verb,
//                       `failure` for a fault of the board (exit codes 6 to 12), `error` for any
//                       other end but 0, each with the outcome as its type and the message; the
//                       port, device, adapter, registers and frames as properties, the waveform
//                       (`waveform`: its path, empty for none) as an attachment in system-out
//   writeJunitReport    that text into its file; false if it could not be
//   junitReportFailure  the sentence for a report that could not be written

#include "cli/out_file.h"
#include "cli/run_record.h"

#include <string>
#include <string_view>

bool openJunitReport(const std::string& path, std::initializer_list<TakenFile> others, std::string& refusal);
bool junitReportWanted();
console::FileId junitReportFile();
void setJunitReportAside();
std::string junitText(const RunRecord& record, std::string_view waveform);
bool writeJunitReport(const RunRecord& record, std::string_view waveform);
std::string junitReportFailure();
