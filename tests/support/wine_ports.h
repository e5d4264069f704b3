#pragma once
// Giving a Windows program under Wine a COM port that is really a Linux device (a pty).
//
//   mapWineComPort          set HKLM\Software\Wine\Ports\<port> = device and restart the
//                           wineserver, whose mount manager reads that key only when it starts;
//                           the prefix's link for the port is set to device too, so no program
//                           opens the last session's device; the whole output of a failing step
//                           goes to `failure`
//   enterWinePortDevice     a Plug and Play device of the Ports class for `port`, run by the
//                           driver `service` ("usbser": Windows' CDC driver), entered where
//                           SetupAPI reads devices, under
//                           HKLM\System\CurrentControlSet\Enum\<enumerator>\<device>\<instance>:
//                           the class's ClassGUID and the Service there, PortName under "Device
//                           Parameters". Wine's SetupAPI counts every such device as present
//                           (DIGCF_PRESENT leaves none out). Replaces the devices entered before;
//                           they stay in the prefix until removed
//   removeWinePortDevices   take out every device enterWinePortDevice entered

#include <string>

bool mapWineComPort(const std::string& wineRun, const std::string& port, const std::string& device,
                    std::string& failure);

bool enterWinePortDevice(const std::string& wineRun, const std::string& port, const std::string& service,
                         std::string& failure);
void removeWinePortDevices(const std::string& wineRun);
