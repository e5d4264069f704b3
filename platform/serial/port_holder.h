#pragma once
// Who holds a port that Klemmbit found taken, so that the operator's message can name it
// ("… wird schon von ModemManager (Prozess 812) benutzt."), and the account or group a lock
// left out is about. Linux only; asked only after a connect failed or a lock was left out, never
// on the way to a port that got its lock.
//
//   processName        a process's command name (/proc/PID/comm), printable; empty if unknown
//   processWithDevice  a process other than this one that has the character device open, found
//                      through /proc/*/fd by device number, and for a pseudo-terminal in the same
//                      devpts instance (`instance`, its file system; 0: any); 0 when none can be seen
//   userName           an account's name, or its number when it has none
//   groupName          a group's name, or its number when it has none
//
// `proc` is the proc file system's root ("/proc" in the program).

#include <string>
#include <sys/types.h>

namespace portholder {

std::string processName(const char* proc, long pid);
long processWithDevice(const char* proc, dev_t device, dev_t instance = 0);
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

}  // namespace portholder
