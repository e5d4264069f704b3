/* limit_frames: the least a program can do for the frame: one ioctl per line operation, in the
 * link's order (per bit: data up for a 1, clock up, clock down, data down; then latch up, down).
 *   limit_frames PORT COUNT
 * Times only the loop and prints: frames COUNT loop_s SECONDS us_per_frame MICROSECONDS */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: limit_frames PORT COUNT\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("limit_frames: open");
        return 3;
    }
    const int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    const double start = now();
    for (long n = 0; n < count; ++n) {
        for (int bit = 0; bit < 8; ++bit) {
            ioctl(fd, TIOCMBIS, &dtr);
            ioctl(fd, TIOCMBIS, &rts);
            ioctl(fd, TIOCMBIC, &rts);
            ioctl(fd, TIOCMBIC, &dtr);
        }
        ioctl(fd, TIOCSBRK);
        ioctl(fd, TIOCCBRK);
    }
    const double seconds = now() - start;
    close(fd);
    printf("frames %ld loop_s %.6f us_per_frame %.3f\n", count, seconds, count ? seconds * 1e6 / (double)count : 0.0);
    return 0;
}
