/* map_time: starts a program and measures how long it takes until its top-level window is
 * mapped on the X display, then its peak resident memory once it is up.
 *   map_time [--title TEXT] [--hold MS] [--timeout MS] [--smaps FILE] -- PROGRAM [ARG...]
 * Watches the root window for MapNotify (SubstructureNotifyMask). A reparenting window manager
 * maps its frame there, with the program's window inside it, so the mapped window and its
 * descendants are searched for the program's window: _NET_WM_PID equal to the started process or
 * one of its descendants (so a wrapper like pty_run may come first), or, with --title, a
 * WM_NAME/_NET_WM_NAME containing TEXT (for programs that start through a loader, like Wine).
 * After the map it waits MS (default 500), reads VmHWM of the window's process (the started one
 * when the window names none) from /proc, and ends both (SIGTERM, SIGKILL after 2 s). The started
 * process leads a process group of its own; when no window came, the whole group is killed.
 * With --smaps, the resident kB per mapping (from /proc/PID/smaps) go to FILE as "KB NAME" lines,
 * anonymous memory under the name "[anon]", to tell where the memory went.
 * Prints: map_ms MILLISECONDS vmhwm_kb KILOBYTES title "TITLE OF THE WINDOW FOUND"
 *     (or "map_ms timeout" / "map_ms exited") */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static Display* display;
static Atom netWmPid, netWmName, utf8String;
static pid_t child;
static const char* title;
static Window found;       /* the program's own window inside what was mapped */
static pid_t windowOwner;  /* the process that window names, if any */

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec * 1e-6;
}

/* Windows vanish while we look at them; an X error then is no reason to stop. */
static int ignoreErrors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0;
}

static long windowPid(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    long pid = -1;
    if (XGetWindowProperty(display, w, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
            Success &&
        data && type == XA_CARDINAL && format == 32 && items == 1)
        pid = (long)*(unsigned long*)data;
    if (data) XFree(data);
    return pid;
}

static int nameMatches(Window w) {
    if (!title) return 0;
    int found = 0;
    char* name = NULL;
    if (XFetchName(display, w, &name) && name) found = strstr(name, title) != NULL;
    if (name) XFree(name);
    if (found) return 1;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, w, netWmName, 0, 256, False, utf8String, &type, &format, &items, &after, &data) ==
            Success &&
        data && format == 8)
        found = strstr((const char*)data, title) != NULL;
    if (data) XFree(data);
    return found;
}

/* Whether PID is the started process or one of its descendants. */
static int startedByUs(long pid) {
    for (int level = 0; pid > 1 && level < 16; ++level) {
        if (pid == (long)child) return 1;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE* stat = fopen(path, "r");
        if (!stat) return 0;
        long parent = -1;
        /* pid (comm) state ppid: comm may hold spaces, so read from its closing bracket on. */
        char line[512];
        if (fgets(line, sizeof line, stat)) {
            const char* close = strrchr(line, ')');
            if (close) sscanf(close + 1, " %*c %ld", &parent);
        }
        fclose(stat);
        pid = parent;
    }
    return 0;
}

static int isTheProgramsWindow(Window w, int depth) {
    if (title ? nameMatches(w) : startedByUs(windowPid(w))) {
        found = w;
        const long owner = windowPid(w);
        windowOwner = owner > 0 ? (pid_t)owner : 0;
        return 1;
    }
    if (depth == 0) return 0;
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i) found = isTheProgramsWindow(children[i], depth - 1);
    if (children) XFree(children);
    return found;
}

/* The found window's title, for the report: which window was taken as the program's. */
static void windowTitle(char* text, size_t size) {
    snprintf(text, size, "?");
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, found, netWmName, 0, 256, False, utf8String, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8)
        snprintf(text, size, "%s", (const char*)data);
    else {
        char* name = NULL;
        if (XFetchName(display, found, &name) && name) snprintf(text, size, "%s", name);
        if (name) XFree(name);
    }
    if (data) XFree(data);
    for (char* c = text; *c; ++c)
        if (*c == '"' || *c == '\n') *c = '\'';
}

static long peakResidentKb(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* status = fopen(path, "r");
    if (!status) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    fclose(status);
    return kb;
}

static void writeResidentByMapping(pid_t pid, const char* output) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE* smaps = fopen(path, "r");
    FILE* out = fopen(output, "w");
    if (!smaps || !out) {
        if (smaps) fclose(smaps);
        if (out) fclose(out);
        return;
    }
    enum { MaxNames = 512 };
    static char names[MaxNames][256];
    static long kb[MaxNames];
    int count = 0, current = -1;
    char line[1024];
    while (fgets(line, sizeof line, smaps)) {
        unsigned long from, to;
        char name[256] = "";
        long value;
        /* A mapping starts with "from-to perms offset device inode [name]"; its fields are "Key: value". */
        const size_t token = strcspn(line, " ");
        const int isMapping = memchr(line, '-', token) != NULL && token > 0 && line[token - 1] != ':';
        if (isMapping && sscanf(line, "%lx-%lx %*s %*s %*s %*s %255[^\n]", &from, &to, name) >= 2) {
            const char* shown = name[0] ? name : "[anon]";
            current = -1;
            for (int i = 0; i < count; ++i)
                if (strcmp(names[i], shown) == 0) current = i;
            if (current < 0 && count < MaxNames) {
                current = count++;
                snprintf(names[current], sizeof names[current], "%s", shown);
                kb[current] = 0;
            }
        } else if (current >= 0 && sscanf(line, "Rss: %ld kB", &value) == 1) {
            kb[current] += value;
        }
    }
    for (int i = 0; i < count; ++i) fprintf(out, "%ld %s\n", kb[i], names[i]);
    fclose(out);
    fclose(smaps);
}

static void endChild(int wholeGroup) {
    if (windowOwner > 0 && windowOwner != child) kill(windowOwner, SIGTERM);
    kill(wholeGroup ? -child : child, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, NULL, WNOHANG) == child) {
            if (wholeGroup) kill(-child, SIGKILL);
            return;
        }
        usleep(10000);
    }
    kill(wholeGroup ? -child : child, SIGKILL);
    if (windowOwner > 0 && windowOwner != child) kill(windowOwner, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char** argv) {
    long holdMs = 500, timeoutMs = 30000;
    const char* smapsOutput = NULL;
    int first = 1;
    for (; first < argc; ++first) {
        if (strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (first + 1 >= argc) break;
        if (strcmp(argv[first], "--title") == 0) title = argv[++first];
        else if (strcmp(argv[first], "--hold") == 0) holdMs = atol(argv[++first]);
        else if (strcmp(argv[first], "--timeout") == 0) timeoutMs = atol(argv[++first]);
        else if (strcmp(argv[first], "--smaps") == 0) smapsOutput = argv[++first];
        else break;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: map_time [--title TEXT] [--hold MS] [--timeout MS] [--smaps FILE] -- PROGRAM [ARG...]\n");
        return 2;
    }

    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_time: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    utf8String = XInternAtom(display, "UTF8_STRING", False);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double start = nowMs();
    child = fork();
    if (child < 0) {
        perror("map_time: fork");
        return 1;
    }
    if (child == 0) {
        setpgid(0, 0);
        close(ConnectionNumber(display));
        execvp(argv[first], argv + first);
        fprintf(stderr, "map_time: cannot run %s\n", argv[first]);
        _exit(127);
    }
    setpgid(child, child); /* as the child does: whichever runs first */

    double mappedAt = -1;
    const int fd = ConnectionNumber(display);
    while (mappedAt < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root && isTheProgramsWindow(event.xmap.window, 3)) {
                mappedAt = nowMs();
                break;
            }
        }
        if (mappedAt >= 0) break;
        if (waitpid(child, NULL, WNOHANG) == child) {
            kill(-child, SIGKILL); /* whatever it left behind */
            printf("map_ms exited\n");
            return 1;
        }
        if (nowMs() - start > (double)timeoutMs) {
            printf("map_ms timeout\n");
            endChild(1);
            return 1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval tick = {0, 20000};
        select(fd + 1, &readable, NULL, NULL, &tick);
    }

    struct timespec hold = {holdMs / 1000, (holdMs % 1000) * 1000000L};
    while (nanosleep(&hold, &hold) != 0 && errno == EINTR) {
    }
    char shown[256];
    windowTitle(shown, sizeof shown);
    const pid_t measured = windowOwner > 0 && startedByUs(windowOwner) ? windowOwner : child;
    const long kb = peakResidentKb(measured);
    if (smapsOutput) writeResidentByMapping(measured, smapsOutput);
    endChild(0);
    XCloseDisplay(display);
    printf("map_ms %.1f vmhwm_kb %ld title \"%s\"\n", mappedAt - start, kb, shown);
    return 0;
}
