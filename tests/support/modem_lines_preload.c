/* Preloaded into a program under test (LD_PRELOAD) to give a pseudo-terminal the modem lines it
 * lacks. A pty refuses TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC with ENOTTY; here every such request
 * still goes to the kernel once (so a syscall count stays honest, and an unplugged pty still
 * reports EIO), and only that refusal is turned into success on a per-process DTR/RTS state.
 * Break requests pass through unchanged (a pty accepts them silently) and are watched.
 *
 * With KLEMMBIT_LINE_LOG set, every watched request and every level change is appended there:
 *   ioctl TIOCMBIS DTR        the request as the program issued it
 *   line DTR 1                a level change it caused
 * tcsendbreak shows up as "ioctl TCSBRK", so a test can tell it was used.
 *
 * Every tcsetattr is logged with the settings the program asked for, because a pty keeps only part
 * of them (the kernel forces CS8 and drops PARENB on a pty, so parity can't be read back there):
 *   termios IFLAG OFLAG CFLAG LFLAG OSPEED   the four flag words in hex, the output speed code
 *
 * The board can behave like the adapters people own: KLEMMBIT_BOARD names its personalities,
 * separated by commas, and KLEMMBIT_BOARD_FILE, when set, names a file whose first line is read
 * before every watched request instead, so a test can change them mid-session (no file: none).
 *   break-refused   TIOCSBRK/TIOCCBRK fail with ENOTTY (a driver without break control)
 *   break-unsupported  the same with EOPNOTSUPP (Linux's cdc_acm on a device that declares no break)
 *   break-stalled   the same with EPIPE (a PL2303 clone that stalls the break request)
 *   break-simulated TIOCCBRK returns only 240 ms after the TIOCSBRK before it, as Linux's ch341
 *                   on a CH340 without break, which sends a NUL byte at its lowest baud rate instead
 *   cts-always-on   CTS reads on whatever drives it (Linux's cdc_acm: USB CDC carries no CTS)
 *   no-modem-lines  TIOCMGET/TIOCMSET/TIOCMBIS/TIOCMBIC fail with ENOTTY (a bare pty, some virtual ports)
 *   cdc             the driver sends the line state only when DTR is written: an RTS change reaches
 *                   the board with the next DTR request (Windows' usbser.sys)
 * A refused request is still logged as issued and changes no level. Every request still goes to
 * the kernel first, so an unplugged pty fails with EIO whatever the personality.
 *
 * The board answers: its register chain (tests/support/board_chain.h) shifts on each rising RTS
 * with DTR's level and latches on each break, and the last stage (QH' of the last register)
 * drives a status input that TIOCMGET reports; the other inputs read on (DSR, DCD, CTS) and RI
 * off, as before. The chain comes up full of ones (a register powers up with any content), so a
 * check sees the old content come out first. Personalities for it:
 *   chain=N         N registers in the chain (1 to 32; 1 without it)
 *   answer=LINE     the input QH' is wired to: cts (without it), dsr, dcd or ri
 *   inverted        the answer comes back inverted, as a board's level adaptation may do
 *   no-answer       the answer input is not driven (no board, no power, wrong line): reads off
 *   stuck-answer    the answer input is held on
 *   stuck-stage=K   stage K of the chain (from 1 at the data input) holds 0
 *   flip-bit=K      the K-th bit the chain takes in after its first latch is taken in inverted:
 *                   one corrupted frame (the second frame's bit K, for frames of one register)
 *   lost-clock=K    every K-th rising clock never reaches the registers: a clock line that fails
 *   lag-us=N        TIOCMGET reports the answer as it was N microseconds ago, as adapters that
 *                   report the inputs from a cache refreshed by interrupt or with the bulk data
 *   refresh-ms=N    TIOCMGET reports the answer as it was at the last refresh, one every N ms (on
 *                   top of lag-us): a driver that polls the chip's status on a timer
 *   request-us=N    every modem and break request takes N microseconds more, as on a USB adapter
 *   status-refused  TIOCMGET fails with EINVAL: an adapter that switches the lines but can't
 *                   read the inputs (natively only: Wine's line operations read before they write) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/board_chain.h"

typedef int (*IoctlFunction)(int, unsigned long, ...);

/* A test program that links the board in may watch every request it passes on; weak, so where
 * nobody defines it (every preloaded use) it is null. */
void klemmbit_board_request(int fd, unsigned long request, const void* argument) __attribute__((weak));
typedef int (*TcsetattrFunction)(int, int, const struct termios*);

static int modemBits; /* the levels the program asked for, as TIOCMGET reports them */
static int wireBits;  /* the levels the board sees */
static int breakOn;

enum {
    BreakRefused = 1,
    NoModemLines = 2,
    CdcDriver = 4,
    Inverted = 8,
    NoAnswer = 16,
    StuckAnswer = 32,
    BreakUnsupported = 64,
    BreakStalled = 128,
    BreakSimulated = 256,
    CtsAlwaysOn = 512
};

/* The board's answer as the personalities set it. */
struct Answering {
    int registers;
    int line; /* TIOCM_CTS, TIOCM_DSR, TIOCM_CAR or TIOCM_RNG */
    int stuckStage;
    long flipBit;
    int lostClock;
    long lagUs;
    long refreshUs;
    long requestUs;
    int statusRefused;
};
static struct Answering answering;

static long valueOf(const char* word, const char* name) {
    const size_t length = strlen(name);
    return strncmp(word, name, length) == 0 ? strtol(word + length, NULL, 10) : 0;
}

static int personalitiesIn(const char* text) {
    int found = 0;
    char word[32];
    size_t length = 0;
    struct Answering seen = {1, TIOCM_CTS, 0, 0, 0, 0, 0, 0, 0};
    for (const char* c = text;; ++c) {
        if (*c && *c != ',' && *c != ' ' && *c != '\n') {
            if (length + 1 < sizeof word) word[length++] = *c;
            continue;
        }
        word[length] = 0;
        if (strcmp(word, "break-refused") == 0) found |= BreakRefused;
        if (strcmp(word, "break-unsupported") == 0) found |= BreakUnsupported;
        if (strcmp(word, "break-stalled") == 0) found |= BreakStalled;
        if (strcmp(word, "break-simulated") == 0) found |= BreakSimulated;
        if (strcmp(word, "cts-always-on") == 0) found |= CtsAlwaysOn;
        if (strcmp(word, "no-modem-lines") == 0) found |= NoModemLines;
        if (strcmp(word, "cdc") == 0) found |= CdcDriver;
        if (strcmp(word, "inverted") == 0) found |= Inverted;
        if (strcmp(word, "no-answer") == 0) found |= NoAnswer;
        if (strcmp(word, "stuck-answer") == 0) found |= StuckAnswer;
        if (strncmp(word, "chain=", 6) == 0) seen.registers = (int)valueOf(word, "chain=");
        if (strcmp(word, "answer=dsr") == 0) seen.line = TIOCM_DSR;
        if (strcmp(word, "answer=dcd") == 0) seen.line = TIOCM_CAR;
        if (strcmp(word, "answer=ri") == 0) seen.line = TIOCM_RNG;
        if (strncmp(word, "stuck-stage=", 12) == 0) seen.stuckStage = (int)valueOf(word, "stuck-stage=");
        if (strncmp(word, "flip-bit=", 9) == 0) seen.flipBit = valueOf(word, "flip-bit=");
        if (strncmp(word, "lost-clock=", 11) == 0) seen.lostClock = (int)valueOf(word, "lost-clock=");
        if (strncmp(word, "lag-us=", 7) == 0) seen.lagUs = valueOf(word, "lag-us=");
        if (strncmp(word, "refresh-ms=", 11) == 0) seen.refreshUs = 1000 * valueOf(word, "refresh-ms=");
        if (strncmp(word, "request-us=", 11) == 0) seen.requestUs = valueOf(word, "request-us=");
        if (strcmp(word, "status-refused") == 0) seen.statusRefused = 1;
        length = 0;
        if (!*c) {
            answering = seen;
            return found;
        }
    }
}

/* The chain, made on first use with the length the personalities give. */
static struct BoardChain chain;
static int chainMade;
static int latchedOnce;

/* The answer's level changes with their times, so a lagging read can report an older one. */
enum { AnswerHistory = 8192 };
static struct {
    long long at;
    int level;
} answerChanges[AnswerHistory];
static long answerCount;

static long long nowUs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

static void chainFollows(int personality) {
    if (!chainMade || chain.registers != (answering.registers < 1 ? 1 : answering.registers)) {
        boardChainReset(&chain, answering.registers, 1);
        chainMade = 1;
    }
    chain.inverted = (personality & Inverted) != 0;
    chain.noAnswer = (personality & NoAnswer) != 0;
    chain.stuckAnswer = (personality & StuckAnswer) != 0;
    chain.stuckStage = answering.stuckStage;
    chain.lostClock = answering.lostClock;
}

static void noteAnswer(void) {
    const int level = boardChainAnswer(&chain);
    if (answerCount > 0 && answerChanges[(answerCount - 1) % AnswerHistory].level == level) return;
    answerChanges[answerCount % AnswerHistory].at = nowUs();
    answerChanges[answerCount % AnswerHistory].level = level;
    ++answerCount;
}

/* The level a read reports: as it is, or as it was lagUs ago. */
static int answerAsRead(void) {
    noteAnswer();
    long long seen = nowUs() - answering.lagUs;
    if (answering.refreshUs > 0) seen -= seen % answering.refreshUs;
    long i = answerCount - 1;
    const long oldest = answerCount > AnswerHistory ? answerCount - AnswerHistory : 0;
    while (i > oldest && answerChanges[i % AnswerHistory].at > seen) --i;
    return answerChanges[i % AnswerHistory].level;
}

/* Read afresh for each request when a file decides; the file's own reads are not ioctls. */
static int personalities(void) {
    const char* path = getenv("KLEMMBIT_BOARD_FILE");
    if (path && *path) {
        char text[128] = "";
        const int savedErrno = errno;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t got = read(fd, text, sizeof text - 1);
            text[got > 0 ? got : 0] = 0;
            close(fd);
        }
        errno = savedErrno;
        return personalitiesIn(text);
    }
    const char* named = getenv("KLEMMBIT_BOARD");
    return personalitiesIn(named ? named : "");
}

static IoctlFunction realIoctl(void) {
    static IoctlFunction next;
    if (!next) next = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

/* The log's descriptor, -1 when logging is off: then nothing is formatted at all, so the library
 * adds no more than a test for it to each request. */
static int logFd(void) {
    static int fd = -2;
    if (fd == -2) {
        const char* path = getenv("KLEMMBIT_LINE_LOG");
        fd = path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

static void logText(const char* text) {
    if (logFd() < 0) return;
    ssize_t written = write(logFd(), text, strlen(text)); /* one write: lines from threads never interleave */
    (void)written;
}

static const char* bitNames(int bits, char* buffer, size_t size) {
    snprintf(buffer, size, "%s%s%s", (bits & TIOCM_DTR) ? "DTR" : "", (bits & TIOCM_DTR) && (bits & TIOCM_RTS) ? "|" : "",
             (bits & TIOCM_RTS) ? "RTS" : "");
    if (!(bits & (TIOCM_DTR | TIOCM_RTS))) snprintf(buffer, size, "-");
    return buffer;
}

static void logRequest(const char* request, int bits, int withBits) {
    char names[16];
    char line[64];
    if (logFd() < 0) return;
    if (withBits)
        snprintf(line, sizeof line, "ioctl %s %s\n", request, bitNames(bits, names, sizeof names));
    else
        snprintf(line, sizeof line, "ioctl %s\n", request);
    logText(line);
}

static void changeLevel(const char* name, int* state, int level) {
    char line[32];
    if (*state == level) return;
    *state = level;
    if (logFd() < 0) return;
    snprintf(line, sizeof line, "line %s %d\n", name, level);
    logText(line);
}

/* The program's new levels; they reach the board at once, or with a CDC driver only when the
 * request wrote DTR. */
static void setModemBits(int bits, int dtrWritten, int personality) {
    modemBits = bits & (TIOCM_DTR | TIOCM_RTS);
    if ((personality & CdcDriver) && !dtrWritten) return;
    int dtr = (wireBits & TIOCM_DTR) != 0;
    int rts = (wireBits & TIOCM_RTS) != 0;
    const int rising = !rts && (modemBits & TIOCM_RTS);
    changeLevel("DTR", &dtr, (modemBits & TIOCM_DTR) != 0);
    changeLevel("RTS", &rts, (modemBits & TIOCM_RTS) != 0);
    wireBits = modemBits;
    if (rising) {
        boardChainClock(&chain, (wireBits & TIOCM_DTR) != 0);
        noteAnswer();
    }
}

/* Whether a request writes DTR, as a driver sees it: TIOCMBIS/TIOCMBIC name it; TIOCMSET (what
 * Wine issues after TIOCMGET for each DTR or RTS operation, and twice in SetCommState) carries
 * every line, so it counts as a DTR write unless all it changes is RTS. A TIOCMSET that changes
 * nothing is DTR written at its level (the remedy for this driver) as far as the board can tell;
 * an RTS operation at RTS's own level looks the same, but has no pending change to send. */
static int writesDtr(unsigned long request, int bits) {
    if (request != TIOCMSET) return (bits & TIOCM_DTR) != 0;
    const int changed = (bits ^ modemBits) & (TIOCM_DTR | TIOCM_RTS);
    return changed != TIOCM_RTS;
}

static int refuseWith(int result, int error) {
    if (result == -1 && errno != ENOTTY && errno != EINVAL) return result; /* gone: EIO wins */
    errno = error;
    return -1;
}

static int refuse(int result) { return refuseWith(result, ENOTTY); }

/* When the last break was set, for a simulated one's end. */
static long long breakSetAt;

/* The kernel's answer to a modem request on a tty without modem lines. */
static int refusedForLackOfLines(int result) { return result == -1 && (errno == ENOTTY || errno == EINVAL); }

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);

    const int savedErrno = errno;
    int result = realIoctl()(fd, request, argument);
    int* bits = (int*)argument;
    int personality = 0;
    if (klemmbit_board_request) {
        const int answer = errno;
        klemmbit_board_request(fd, request, argument);
        errno = answer;
    }

    switch (request) {
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCSBRK:
    case TIOCCBRK:
        personality = personalities();
        chainFollows(personality);
        noteAnswer();
        if (answering.requestUs > 0) {
            struct timespec wait = {answering.requestUs / 1000000, (answering.requestUs % 1000000) * 1000};
            nanosleep(&wait, NULL);
        }
        break;
    case TCSBRK:
    case TCSBRKP:
        logRequest("TCSBRK", 0, 0);
        return result;
    default:
        return result;
    }

    switch (request) {
    case TIOCMGET:
        logRequest("TIOCMGET", 0, 0);
        if (personality & NoModemLines) return refuse(result);
        if (answering.statusRefused && refusedForLackOfLines(result)) {
            errno = EINVAL;
            return -1;
        }
        if (refusedForLackOfLines(result)) {
            *bits = (modemBits | TIOCM_CTS | TIOCM_DSR | TIOCM_CD) & ~answering.line;
            if (answerAsRead()) *bits |= answering.line;
            if (personality & CtsAlwaysOn) *bits |= TIOCM_CTS;
            errno = savedErrno;
            return 0;
        }
        return result;
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        logRequest(request == TIOCMSET ? "TIOCMSET" : request == TIOCMBIS ? "TIOCMBIS" : "TIOCMBIC", *bits, 1);
        if (personality & NoModemLines) return refuse(result);
        if (refusedForLackOfLines(result)) {
            setModemBits(request == TIOCMSET ? *bits : request == TIOCMBIS ? (modemBits | *bits) : (modemBits & ~*bits),
                         writesDtr(request, *bits), personality);
            errno = savedErrno;
            return 0;
        }
        return result;
    case TIOCSBRK:
    case TIOCCBRK:
        logRequest(request == TIOCSBRK ? "TIOCSBRK" : "TIOCCBRK", 0, 0);
        if (personality & BreakRefused) return refuse(result);
        if (personality & BreakUnsupported) return refuseWith(result, EOPNOTSUPP);
        if (personality & BreakStalled) return refuseWith(result, EPIPE);
        if (result == 0 && (personality & BreakSimulated)) {
            if (request == TIOCSBRK) breakSetAt = nowUs();
            const long long left = breakSetAt + 240000 - nowUs();
            if (request == TIOCCBRK && breakOn && left > 0) {
                const struct timespec pause = {(time_t)(left / 1000000), (long)(left % 1000000) * 1000};
                nanosleep(&pause, NULL);
            }
        }
        if (result == 0 && request == TIOCSBRK && !breakOn) {
            if (!latchedOnce && answering.flipBit > 0) chain.flipBit = chain.taken + answering.flipBit;
            latchedOnce = 1;
            boardChainLatch(&chain);
        }
        if (result == 0) changeLevel("BRK", &breakOn, request == TIOCSBRK);
        return result;
    default:
        return result;
    }
}

int tcsetattr(int fd, int actions, const struct termios* settings) {
    static TcsetattrFunction next;
    char line[96];
    if (!next) next = (TcsetattrFunction)dlsym(RTLD_NEXT, "tcsetattr");
    if (settings) {
        snprintf(line, sizeof line, "termios %lx %lx %lx %lx %lx\n", (unsigned long)settings->c_iflag,
                 (unsigned long)settings->c_oflag, (unsigned long)settings->c_cflag, (unsigned long)settings->c_lflag,
                 (unsigned long)cfgetospeed(settings));
        logText(line);
    }
    return next(fd, actions, settings);
}

#include "ioctl_time64.h"
