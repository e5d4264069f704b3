// Times one listing of the serial ports that exist, as the port entry's list and the failure
// message read it: the median of a few hundred calls, printed as one line.
#include "platform/ports.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
    if (calls <= 0) return 2;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(calls));
    std::size_t found = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        found = ports::listPorts().size();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("port_list: median %.1f us, max %.1f us over %d calls, %zu ports\n",
                micros[micros.size() / 2], micros.back(), calls, found);
    return 0;
}
