#pragma once
// Where the end-to-end tests find the programs they drive (set by the build).

namespace e2e {

inline const char* const LinuxProgram = KLEMMBIT_LINUX_PROGRAM;
inline const char* const WindowsProgram = KLEMMBIT_WINDOWS_PROGRAM;
inline const char* const LinkProbe = KLEMMBIT_LINK_PROBE;
inline const char* const ModemLinesPreload = KLEMMBIT_MODEM_LINES_PRELOAD;
inline const char* const WineRun = KLEMMBIT_WINE_RUN;
inline const char* const ArtefactDir = KLEMMBIT_ARTEFACT_DIR;
#ifdef KLEMMBIT_WINDOWS_TOOLS
inline const char* const WindowsTools = KLEMMBIT_WINDOWS_TOOLS;
#endif
#ifdef KLEMMBIT_OBSERVE_GTK
inline const char* const ObserveGtk = KLEMMBIT_OBSERVE_GTK;
#endif

}  // namespace e2e
