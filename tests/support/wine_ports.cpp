#include "tests/support/wine_ports.h"

#include "tests/support/process.h"

bool mapWineComPort(const std::string& wineRun, const std::string& port, const std::string& device,
                    std::string& failure) {
    const ProcessResult mapped =
        runProcess({wineRun, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d", device, "/f"});
    if (mapped.exitCode != 0) {
        failure = mapped.output;
        return false;
    }
    runProcess({wineRun, "--wineserver", "-k"});  // fails harmlessly when no server runs
    runProcess({wineRun, "--wineserver", "-w"});
    return true;
}
