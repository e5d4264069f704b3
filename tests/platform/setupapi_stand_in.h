#pragma once
// A stand-in for the device manager, put in at link time as the KERNEL32 stand-in is: the test
// program defines the import pointers of the SetupAPI functions the serial backend reads the
// Ports-class devices with (and of RegQueryValueExW and RegCloseKey, for the device keys it
// opens), so the backend finds the devices the test lists, and the test sees what it asked.
//
// Registry keys that are not the stand-in's go on to the real ADVAPI32; SetupAPI itself is
// never reached.
//
//   listPortDevices  the devices the next enumerations find, in this order; clears the record

#include <windows.h>

#include <setupapi.h>

#include <string>
#include <vector>

struct PortDevice {
    std::wstring portName;  // PortName in the device key; empty: the key has no such value
    std::wstring service;   // SPDRP_SERVICE; empty: the device has none
};

struct SetupApiStandIn {
    std::vector<PortDevice> devices;
    // What the enumerations asked for.
    std::vector<GUID> classes;
    std::vector<DWORD> flags;
    std::vector<DWORD> properties;
    // Device lists and device keys handed out and not yet given back.
    int listsOpen = 0;
    int keysOpen = 0;
};

extern SetupApiStandIn deviceManager;

void listPortDevices(std::vector<PortDevice> devices);
