#pragma once
// The lock files that the serial tools on Linux leave for each other: LCK..<device name> in the
// lock directory, holding the owner's process number as ten characters, right-aligned, and a
// newline. They are honoured by programs that take no flock, and Klemmbit writes one too.
//
//   directory  the system's lock directory (/run/lock, else /var/lock)
//   nameFor    the lock file's name for a device path ("LCK..ttyUSB0", "LCK..pts_3")
//   take       take the lock in `directory`: Taken, Busy (a live process holds it) or Skipped
//   release    remove a lock that take took, if it is still ours
//
// They run at every connect and use no heap for paths: a lock name is short enough to be kept in
// a std::string without one.

#include <string>

namespace lockfile {

enum class Outcome { Taken, Busy, Skipped };

struct Result {
    Outcome outcome = Outcome::Skipped;
    int error = 0;  // EBUSY when Busy, what the system said when Skipped
};

std::string directory();
std::string nameFor(const std::string& devicePath);
Result take(const std::string& directory, const std::string& lockName);
void release(const std::string& directory, const std::string& lockName);

}  // namespace lockfile
