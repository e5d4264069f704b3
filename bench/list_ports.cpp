// list_ports: times listing the serial ports through platform/ports/ports.h.
//   list_ports COUNT
// Built only when platform/ports/ports.h exists (see CMakeLists.txt beside this file).
// Prints: lists COUNT ports FOUND us_per_list MICROSECONDS cpu_us_per_list MICROSECONDS
#include "platform/ports/ports.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// One listing, as the port entry and the failure message make it; how many ports it found.
std::size_t listOnce() { return ports::listPorts().size(); }

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
    std::size_t found = 0;
    const double wall = seconds(CLOCK_MONOTONIC);
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (long n = 0; n < count; ++n) found = listOnce();
    const double perList = count > 0 ? 1e6 / static_cast<double>(count) : 0.0;
    std::printf("lists %ld ports %zu us_per_list %.3f cpu_us_per_list %.3f\n", count, found,
                (seconds(CLOCK_MONOTONIC) - wall) * perList, (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * perList);
    return 0;
}
