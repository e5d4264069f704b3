#pragma once
// Where the integration tests find the programs they drive (set by the build).

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace paths {

inline const char* const LinkProbe = KLEMMBIT_LINK_PROBE;
inline const char* const ModemLinesPreload = KLEMMBIT_MODEM_LINES_PRELOAD;
inline const char* const WineRun = KLEMMBIT_WINE_RUN;
inline const char* const WindowsLinkProbe = KLEMMBIT_WINDOWS_LINK_PROBE;

inline bool haveWindowsProbe() { return ::access(WindowsLinkProbe, R_OK) == 0; }
inline bool haveStrace() { return std::system("command -v strace >/dev/null 2>&1") == 0; }

}  // namespace paths
