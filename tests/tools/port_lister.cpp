// Prints the ports the discovery finds, one a line: name, description and device, separated by
// tabs. Lets a test look at the Windows discovery under Wine from outside.
#include "platform/ports/ports.h"

#include <cstdio>

int main() {
    for (const ports::Port& port : ports::listPorts())
        std::printf("%s\t%s\t%s\n", port.name.c_str(), port.description.c_str(), port.device.c_str());
    return 0;
}
