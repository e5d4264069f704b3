/* map_time: starts a program, times it to its mapped top-level window, then reads its memory.
 *   map_time [--hold MS] [--smaps FILE] -- PROGRAM [ARG...]
 * Watches the root window for MapNotify; a reparenting window manager maps its frame there with
 * the program's window inside, so the frame and its descendants are searched for a window whose
 * _NET_WM_PID is the started process or a descendant of it (a wrapper such as pty_run, or Wine's
 * loader, may come first). At the map it reads the CPU time that process has used so far (the
 * sum over its threads of /proc/PID/task/TID/schedstat, in ns). Then it reads that every 5 ms
 * until it stays the same for 50 ms: the CPU time to idle, the first paint and whatever else
 * the start left to do included, and the moment it last grew. MS after the map (default 500)
 * it reads the peak resident memory (VmHWM), with --smaps a copy of /proc/PID/smaps to FILE;
 * then it ends the program (SIGTERM, SIGKILL after 2 s, the whole process group it leads).
 * Before the start the pointer is put in the screen's top left corner, away from the centred
 * window: a pointer resting on a control keeps Wine polling it for the hover (tens of X requests
 * a second, as long as it rests there), which is no work of the program's own.
 * Prints: map_ms MS cpu_ms MS idle_ms MS idle_cpu_ms MS vmhwm_kb KILOBYTES   or   map_ms failed
 * (idle_ms and idle_cpu_ms are -1 when the program did not go idle within the MS). */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static Display* display;
static Atom netWmPid;
static pid_t child, owner; /* the started process; the process that owns the window */

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

static int ignoreErrors(Display* d, XErrorEvent* e) { /* windows vanish while we look at them */
    (void)d;
    (void)e;
    return 0;
}

static long parentOf(long pid) { /* from /proc/PID/stat: "pid (comm) state ppid", comm may hold spaces */
    char path[64], line[512];
    long parent = -1;
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* stat = fopen(path, "r");
    if (stat && fgets(line, sizeof line, stat) && strrchr(line, ')')) sscanf(strrchr(line, ')') + 1, " %*c %ld", &parent);
    if (stat) fclose(stat);
    return parent;
}

static int startedByUs(long pid) {
    for (int level = 0; pid > 1 && level < 16; ++level, pid = parentOf(pid))
        if (pid == (long)child) return 1;
    return 0;
}

static int findTheProgramsWindow(Window w, int depth) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(display, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success && data && items == 1)
        pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    if (startedByUs(pid)) {
        owner = (pid_t)pid;
        return 1;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    if (depth > 0 && XQueryTree(display, w, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i) found = findTheProgramsWindow(children[i], depth - 1);
    if (children) XFree(children);
    return found;
}

static double cpuMs(pid_t pid) {
    char path[300];
    double ns = 0;
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    for (struct dirent* task; tasks && (task = readdir(tasks));) {
        unsigned long long run = 0;
        snprintf(path, sizeof path, "/proc/%d/task/%s/schedstat", (int)pid, task->d_name);
        FILE* stat = task->d_name[0] != '.' ? fopen(path, "r") : NULL;
        if (stat && fscanf(stat, "%llu", &run) == 1) ns += (double)run;
        if (stat) fclose(stat);
    }
    if (tasks) closedir(tasks);
    return ns * 1e-6;
}

static long peakResidentKb(pid_t pid) {
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    while (status && fgets(line, sizeof line, status) && sscanf(line, "VmHWM: %ld kB", &kb) != 1) {
    }
    if (status) fclose(status);
    return kb;
}

static void copyFile(const char* from, const char* to) {
    FILE* in = fopen(from, "r");
    FILE* out = in ? fopen(to, "w") : NULL;
    char buffer[65536];
    for (size_t n; out && (n = fread(buffer, 1, sizeof buffer, in)) > 0;) fwrite(buffer, 1, n, out);
    if (out) fclose(out);
    if (in) fclose(in);
}

static void endProgram(void) {
    if (owner > 0 && owner != child) kill(owner, SIGTERM);
    kill(-child, SIGTERM);
    for (int i = 0; i < 200 && waitpid(child, NULL, WNOHANG) != child; ++i) usleep(10000);
    kill(-child, SIGKILL);
    if (owner > 0 && owner != child) kill(owner, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char** argv) {
    long holdMs = 500;
    const char* smaps = NULL;
    int first = 1;
    for (; first + 1 < argc && strcmp(argv[first], "--") != 0; first += 2) {
        if (strcmp(argv[first], "--hold") == 0) holdMs = atol(argv[first + 1]);
        else if (strcmp(argv[first], "--smaps") == 0) smaps = argv[first + 1];
    }
    if (++first >= argc || !(display = XOpenDisplay(NULL))) {
        fprintf(stderr, "usage: map_time [--hold MS] [--smaps FILE] -- PROGRAM [ARG...]  (needs DISPLAY)\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XWarpPointer(display, None, root, 0, 0, 0, 0, 0, 0);
    XSync(display, False);

    const double start = nowMs();
    child = fork();
    if (child == 0) {
        setpgid(0, 0);
        close(ConnectionNumber(display));
        execvp(argv[first], argv + first);
        _exit(127);
    }
    setpgid(child, child); /* as the child does: whichever runs first */

    double mappedAt = -1, cpu = -1;
    while (mappedAt < 0 && nowMs() - start < 60000 && waitpid(child, NULL, WNOHANG) == 0) {
        while (mappedAt < 0 && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && findTheProgramsWindow(event.xmap.window, 3)) {
                mappedAt = nowMs();
                cpu = cpuMs(owner);
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        struct timeval tick = {0, 20000};
        if (mappedAt < 0) select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &tick);
    }
    if (mappedAt < 0) {
        printf("map_ms failed\n");
        endProgram();
        return 1;
    }
    /* Idle: no CPU time used for 50 ms, read every 5 ms. */
    double idleAt = -1, idleCpu = -1, lastCpu = cpu, grewAt = mappedAt;
    while (idleAt < 0 && nowMs() - mappedAt < (double)holdMs) {
        usleep(5000);
        const double now = nowMs(), spent = cpuMs(owner);
        if (spent != lastCpu) {
            lastCpu = spent;
            grewAt = now;
        } else if (now - grewAt >= 50) {
            idleAt = grewAt;
            idleCpu = spent;
        }
    }
    const double held = nowMs() - mappedAt;
    if (held < (double)holdMs) usleep((useconds_t)(((double)holdMs - held) * 1000));
    const long kb = peakResidentKb(owner);
    if (smaps) {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/smaps", (int)owner);
        copyFile(path, smaps);
    }
    endProgram();
    printf("map_ms %.1f cpu_ms %.1f idle_ms %.1f idle_cpu_ms %.1f vmhwm_kb %ld\n", mappedAt - start, cpu,
           idleAt < 0 ? -1 : idleAt - start, idleCpu, kb);
    return 0;
}
