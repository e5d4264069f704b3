// The link over long runs and under abuse, on real pseudo-terminals: nothing may leak, crash or
// hang, however often it connects and however the port goes away.
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "tests/support/pty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizer = true;  // its quarantine holds freed memory, so RSS says nothing here
#else
constexpr bool AddressSanitizer = false;
#endif

// Valgrind's memcheck keeps freed blocks out of use (its freelist, 20 MB) to catch late uses, so
// the resident size grows with every block a cycle allocates and frees: it says nothing there
// either. Its preloaded library is in the process's maps.
bool underMemcheck() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("vgpreload_memcheck") != std::string::npos) return true;
    return false;
}

// What the process may grow by over the soak: allocator slack, not a leak per cycle.
constexpr long ResidentMarginKiB = 512;

TEST(Soak, ThousandConnectCyclesAndTenThousandFramesLeaveNothingBehind) {
    PseudoTerminal pty = openPseudoTerminal();
    ASSERT_GE(pty.master, 0);
    // Warm up once so first-use allocations (locale, the settings table) are not counted.
    ASSERT_TRUE(connect(pty.slavePath));
    shiftOutFrame(uniformFrame(1));
    disconnect();

    const int descriptors = openDescriptors();
    const long resident = residentKiB();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(connect(pty.slavePath)) << "cycle " << cycle;
        disconnect();
    }
    ASSERT_TRUE(connect(pty.slavePath));
    BitFrame frame;
    for (int n = 0; n < 10000; ++n) {
        for (int bit = 1; bit <= 8; ++bit) frame[bit] = (n >> (bit - 1)) & 1;
        shiftOutFrame(frame);
    }
    disconnect();

    EXPECT_EQ(openDescriptors(), descriptors);
    if (!AddressSanitizer && !underMemcheck()) {
        EXPECT_LE(residentKiB() - resident, ResidentMarginKiB);
    }
    closeMaster(pty);
}

TEST(Unplug, PullingThePortFromAnotherProcessMidFrameIsHarmless) {
    // The other process owns the pty master, like the USB adapter owns the port; it drops it
    // when told to, while this process is busy shifting frames.
    int path[2];
    int go[2];
    ASSERT_EQ(pipe(path), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t adapter = fork();
    ASSERT_GE(adapter, 0);
    if (adapter == 0) {
        PseudoTerminal pty = openPseudoTerminal();
        const std::string name = pty.slavePath + "\n";
        if (write(path[1], name.data(), name.size()) < 0) _exit(1);
        char byte = 0;
        if (read(go[0], &byte, 1) < 0) _exit(1);
        closeMaster(pty);
        _exit(0);
    }
    close(path[1]);
    close(go[0]);
    char buffer[128] = {};
    ASSERT_GT(read(path[0], buffer, sizeof buffer - 1), 0);
    close(path[0]);
    const std::string slave(buffer, std::string(buffer).find('\n'));

    const int descriptors = openDescriptors();
    ASSERT_TRUE(connect(slave));
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < 4000; ++n) {
        if (n == 1000) {
            ASSERT_EQ(write(go[1], "x", 1), 1);
            int status = 0;
            ASSERT_EQ(waitpid(adapter, &status, 0), adapter);  // gone for sure before the next frame
        }
        shiftOutFrame(uniformFrame(n % 2));
    }
    EXPECT_TRUE(isConnected()) << "the link only learns of the loss when the operator disconnects";
    disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "hung on a dead port";
    close(go[1]);
    EXPECT_EQ(openDescriptors(), descriptors - 1) << "all but the closed pipe end";

    PseudoTerminal fresh = openPseudoTerminal();
    EXPECT_TRUE(connect(fresh.slavePath)) << "a new adapter connects as usual";
    shiftOutFrame(uniformFrame(1));
    disconnect();
    closeMaster(fresh);
}

}  // namespace
