#pragma once
// The lock files that the serial tools on Linux leave for each other: LCK..<device name> in the
// lock directory, holding the owner's process number as ten characters, right-aligned, and a
// newline (some older tools write it as 4 binary bytes, which is read too). They are honoured by
// programs that take no flock, and Klemmbit writes one too.
//
//   directory  the system's lock directory (/run/lock, else /var/lock)
//   nameFor    the lock file's name for a device path ("LCK..ttyUSB0", "LCK..pts_3")
//   take       take the lock in `directory`: Taken, Busy (a live process holds it, or it can't
//              be read) or Skipped (locking is not possible here; the port is still usable)
//   release    remove a lock that take took, if it is still ours
//
// The lock directory is writable by every user, so nothing in it is trusted: no open there can
// block (a FIFO under a lock's name), only a regular file counts as a lock, and our draft is a
// new file under a name nobody can guess.

#include <string>
#include <sys/types.h>

namespace lockfile {

inline constexpr uid_t NoAccount = static_cast<uid_t>(-1);

enum class Outcome { Taken, Busy, Skipped };

struct Result {
    Outcome outcome = Outcome::Skipped;
    int error = 0;      // EBUSY when Busy, what the system said when Skipped
    long owner = 0;     // Busy: the process the lock names; 0 when the lock can't be read
    uid_t ownerUid = NoAccount;  // Busy: the account that owns the lock file, when there is one
};

std::string directory();
std::string nameFor(const std::string& devicePath);
Result take(const std::string& directory, const std::string& lockName);
void release(const std::string& directory, const std::string& lockName);

}  // namespace lockfile
