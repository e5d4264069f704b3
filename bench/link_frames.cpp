// link_frames: the program's own link code shifting one frame out again and again.
//   link_frames PORT COUNT [BITS]     (BITS: eight of 0/1, Bit1 first; default all on)
// Connects as the program does, times only the loop of COUNT shiftOutFrame calls, disconnects.
// Prints: frames COUNT loop_s SECONDS us_per_frame MICROSECONDS
#include "link/frame_shifter.h"
#include "link/register_link.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: link_frames PORT COUNT [BITS]\n");
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::string bits = argc > 3 ? argv[3] : "11111111";
    BitFrame frame;
    for (int bit = 1; bit <= 8; ++bit) frame[bit] = bits.size() == 8 && bits[static_cast<std::size_t>(bit - 1)] == '1';

    if (!connect(argv[1])) {
        std::fprintf(stderr, "link_frames: cannot connect to %s\n", argv[1]);
        return 3;
    }
    const double start = now();
    for (long n = 0; n < count; ++n) shiftOutFrame(frame);
    const double seconds = now() - start;
    disconnect();

    std::printf("frames %ld loop_s %.6f us_per_frame %.3f\n", count, seconds,
                count > 0 ? seconds * 1e6 / static_cast<double>(count) : 0.0);
    return 0;
}
