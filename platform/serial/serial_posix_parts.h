#pragma once
// What the POSIX serial backend's files share: the failure record of a driver step. The status
// reads live in a file of their own (status_posix.cpp), as on Windows.

namespace serial::posix {
bool lineFailed();  // records errno as a failed line step; false
}  // namespace serial::posix
