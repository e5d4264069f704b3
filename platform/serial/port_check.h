#pragma once
// What a typed port name may open on Linux, decided before anything is opened.
//
//   pathUnder            the device path for a (cut) port name, looked up below `root` ("/" in the program)
//   checkBeforeOpen      whether a path names a serial port that Klemmbit may take; never opens it
//   checkAfterOpen       whether an opened descriptor is still that device, and not our own terminal
//   controllingTerminal  the device number of this process's controlling terminal, 0 if it has none
//
// `root` ends with '/'; tests point it at a fake tree holding dev/ and sys/.

#include "platform/serial/serial.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace portcheck {

struct Verdict {
    serial::FailureKind refusal = serial::FailureKind::None;  // None: the port may be opened
    int error = 0;                                            // errno when the system refused, else 0
    dev_t device = 0;                                         // what was checked, to compare after the open
    dev_t instance = 0;  // a pseudo-terminal's devpts instance (its file system), 0 for any other device
};

std::string pathUnder(const std::string& root, std::string_view portName);
Verdict checkBeforeOpen(const std::string& root, const std::string& path, dev_t ownTerminal);
Verdict checkAfterOpen(int fd, dev_t checked);
dev_t controllingTerminal();

}  // namespace portcheck
