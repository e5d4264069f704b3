#pragma once
// Giving a Windows program under Wine a COM port that is really a Linux device (a pty).
//
//   mapWineComPort  set HKLM\Software\Wine\Ports\<port> = device and restart the wineserver,
//                   whose mount manager reads that key only when it starts; the whole output
//                   of a failing step goes to `failure`

#include <string>

bool mapWineComPort(const std::string& wineRun, const std::string& port, const std::string& device,
                    std::string& failure);
