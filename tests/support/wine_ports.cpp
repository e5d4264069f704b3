#include "tests/support/wine_ports.h"

#include "tests/support/process.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>

namespace {

// The test's devices, under a vendor id for tests, one instance per port.
const std::string DevicesKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_1209&PID_4B4D";

// Wine's reg, started once more when Wine itself could not start it: once, in a fresh session
// on a loaded machine, Wine's launcher failed to create the process ("ShellExecuteEx failed:
// Internal error.") before reg ran at all. That says nothing of the programs under test, so the
// setting is made again in a new session, and the first answer is kept in the test's output.
ProcessResult runWineReg(const std::string& wineRun, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {wineRun, "reg"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result = runProcess(command);
    if (result.exitCode != 0 && result.output.find("ShellExecuteEx failed") != std::string::npos) {
        std::fprintf(stderr, "Wine could not start reg, once more in a new session: %s\n", result.output.c_str());
        runProcess({wineRun, "--wineserver", "-k"});
        runProcess({wineRun, "--wineserver", "-w"});
        result = runProcess(command);
    }
    return result;
}

}  // namespace

bool mapWineComPort(const std::string& wineRun, const std::string& port, const std::string& device,
                    std::string& failure) {
    const ProcessResult mapped =
        runWineReg(wineRun, {"add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d", device, "/f"});
    if (mapped.exitCode != 0) {
        failure = mapped.output;
        return false;
    }
    runProcess({wineRun, "--wineserver", "-k"});  // fails harmlessly when no server runs
    runProcess({wineRun, "--wineserver", "-w"});
    // The link the next session's mount manager writes, written now: that process starts beside
    // the program under test, which would otherwise race it to the link of the last session.
    std::string link = port;
    for (char& c : link) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const ProcessResult linked = runProcess({wineRun, "--dosdevice", link, device});
    if (linked.exitCode != 0) {
        failure = linked.output;
        return false;
    }
    return true;
}

bool enterWinePortDevice(const std::string& wineRun, const std::string& port, const std::string& service,
                         std::string& failure) {
    removeWinePortDevices(wineRun);
    // One import for all values: each start of Wine's reg costs most of a second.
    const std::string device = DevicesKey + "\\KLEMMBIT-" + port;
    const std::string file = "/tmp/klemmbit-port-device-" + std::to_string(::getpid()) + ".reg";
    std::ofstream(file) << "REGEDIT4\r\n\r\n"
                        << "[" << device << "]\r\n"
                        << "\"ClassGUID\"=\"{4D36E978-E325-11CE-BFC1-08002BE10318}\"\r\n"
                        << "\"Service\"=\"" << service << "\"\r\n\r\n"
                        << "[" << device << "\\Device Parameters]\r\n"
                        << "\"PortName\"=\"" << port << "\"\r\n";
    const ProcessResult imported = runWineReg(wineRun, {"import", "Z:" + file});
    std::remove(file.c_str());
    if (imported.exitCode != 0) {
        failure = imported.output;
        return false;
    }
    return true;
}

void removeWinePortDevices(const std::string& wineRun) {
    runProcess({wineRun, "reg", "delete", DevicesKey, "/f"});  // fails harmlessly when there is none
}
