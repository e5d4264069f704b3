/* The floor of one check pass: the pass's requests on a real port and nothing else. Per clock of
 * the check's bit stream: DTR up for a 1, one status read (TIOCMGET), RTS on, RTS off, DTR down;
 * no wait and no second pass. The port is first set as klemmbit-cli sets it (raw, 300 Bd 8N1, no
 * flow control), outside the time. Run by tests/rig/bench.py in the rig's guest on the
 * same chip as klemmbit-cli's check.
 *
 *     check_floor TTY CLOCKS    prints "WALL_S CPU_S" of the loop alone
 *
 * Each ioctl returns when the driver's request has completed, so the wall time is the requests'
 * and the CPU time beside it is the loop's own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void lines(int fd, unsigned long request, int which) {
    if (ioctl(fd, request, &which) != 0) {
        perror("check_floor: modem lines");
        exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: check_floor TTY CLOCKS\n");
        return 2;
    }
    const int clocks = atoi(argv[2]);
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        perror("check_floor: settings");
        return 1;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B300);
    cfsetospeed(&settings, B300);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        perror("check_floor: settings");
        return 1;
    }
    unsigned state = 0xFFF; /* the check's stream: taps 12, 6, 4 and 1 of x^12 + x^6 + x^4 + x + 1 */
    const double wall0 = seconds(CLOCK_MONOTONIC);
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int k = 0; k < clocks; ++k) {
        const unsigned bit = state & 1u;
        const unsigned feedback = (state ^ (state >> 6) ^ (state >> 8) ^ (state >> 11)) & 1u;
        state = (state >> 1) | (feedback << 11);
        if (bit) lines(fd, TIOCMBIS, TIOCM_DTR);
        int status = 0;
        if (ioctl(fd, TIOCMGET, &status) != 0) {
            perror("check_floor: status");
            return 1;
        }
        lines(fd, TIOCMBIS, TIOCM_RTS);
        lines(fd, TIOCMBIC, TIOCM_RTS);
        lines(fd, TIOCMBIC, TIOCM_DTR);
    }
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    close(fd);
    printf("%.6f %.6f\n", wall, cpu);
    return 0;
}
