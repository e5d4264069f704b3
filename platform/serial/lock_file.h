#pragma once
// The lock files that the serial tools on Linux leave for each other: LCK..<device name> in the
// lock directory, holding the owner's process number as ten characters, right-aligned, and a
// newline (some older tools write it as 4 binary bytes, which is read too). They are honoured by
// programs that take no flock, and Klemmbit writes one too.
//
//   directory  the system's lock directory (/run/lock, else /var/lock)
//   nameFor    the lock file's name for a device path ("LCK..ttyUSB0", "LCK..pts_3")
//   take       take the lock in `directory`: Taken, Busy (a live process holds it, or it can't
//              be read) or Skipped (locking is not possible here, for the reason `skip` says;
//              the port is still usable). Called from one thread at a time.
//   release    remove a lock that take took, if it is still ours
//
// The lock directory is writable by every user, so nothing in it is trusted: no open there can
// block (a FIFO under a lock's name), only a regular file counts as a lock, and our draft is a
// new file under a name nobody can guess, <lock>.klemmbit.<process>.XXXXXX. The process number
// in it lets a later take remove the draft of a program killed before it had finished.

#include "platform/serial/serial.h"

#include <string>
#include <sys/types.h>

namespace lockfile {

inline constexpr uid_t NoAccount = static_cast<uid_t>(-1);
inline constexpr gid_t NoGroup = static_cast<gid_t>(-1);

enum class Outcome { Taken, Busy, Skipped };

struct Result {
    Outcome outcome = Outcome::Skipped;
    int error = 0;      // EBUSY when Busy, what the system said when Skipped
    long owner = 0;     // Busy: the process the lock names; 0 when the lock can't be read
    uid_t ownerUid = NoAccount;  // Busy, and Skipped as StaleNotOurs: the account that owns the lock file
    serial::LockSkip skip = serial::LockSkip::None;  // Skipped: why
    gid_t writerGroup = NoGroup;  // Skipped as FolderNotWritable: a group other than root's that may write there
};

std::string directory();
std::string nameFor(const std::string& devicePath);
Result take(const std::string& directory, const std::string& lockName);
void release(const std::string& directory, const std::string& lockName);

}  // namespace lockfile
