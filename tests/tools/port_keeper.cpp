// Keeps a port the way other programs do, for tests of what Klemmbit says about a taken port:
//   port_keeper PATH open|flock|excl|nothing
// opens PATH (unless "nothing"), then takes an flock on it, or makes the terminal exclusive
// (TIOCEXCL), prints "keeping" and holds on until stdin ends, then lets go as it found the
// port. Exit status 1 if taking it failed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: port_keeper PATH open|flock|excl|nothing\n");
        return 2;
    }
    const char* how = argv[2];
    int fd = -1;
    if (std::strcmp(how, "nothing") != 0) {
        fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || (std::strcmp(how, "flock") == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) ||
            (std::strcmp(how, "excl") == 0 && ::ioctl(fd, TIOCEXCL) != 0)) {
            std::perror("port_keeper");
            return 1;
        }
    }
    std::printf("keeping\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    // The exclusive mode stays with the terminal, not the descriptor: left as found.
    if (std::strcmp(how, "excl") == 0) ::ioctl(fd, TIOCNXCL);
    return 0;
}
