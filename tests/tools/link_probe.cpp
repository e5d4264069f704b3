// Drives the register link from the command line, for tests that watch a real port from outside
// (another process, strace, Wine):
//   link_probe PORT COMMAND...
//     connect | disconnect | frame 10000001 | frames COUNT 10000001 | wait (until stdin ends)
//     | ready (until a line comes on stdin: several probes start their next step at one moment)
//     | note (how the last port opened stands with the lock files)
// Each command prints one line; the exit status is 3 when a connect failed, 2 on bad usage.
// A failed connect and a frame that found the port gone name the failure's kind and system error,
// and who holds the port where that is known:
//   connect failed: NotFound 2 /dev/ttyUSB9
//   connect failed: InUse 16 /dev/pts/3 held by ModemManager 812
//   connect failed: InUse 16 /dev/pts/3 held by user root
//   frame sent, port lost: Gone 5 /dev/pts/3
// and the lines the adapter refused, in the link's terms:
//   connect failed: Unsupported 50 \\.\COM7 refused Latch
//   frame sent, port lost: Unsupported 25 /dev/pts/3 refused Data Clock
// A lock note says why the lock was left out, with the account or group it names:
//   lock note: none
//   lock note: StaleNotOurs 1 /run/lock/LCK..pts_3 owner root
//   lock note: FolderNotWritable 13 /run/lock/LCK..pts_3 group uucp
#include "link/frame_shifter.h"
#include "link/register_link.h"
#include "platform/serial/serial.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool parseFrame(const std::string& text, BitFrame& frame) {
    if (text.size() != 8 || text.find_first_not_of("01") != std::string::npos) return false;
    for (int bit = 1; bit <= 8; ++bit) frame[bit] = text[static_cast<std::size_t>(bit - 1)] == '1' ? 1 : 0;
    return true;
}

const char* kindName(serial::FailureKind kind) {
    switch (kind) {
    case serial::FailureKind::None: return "None";
    case serial::FailureKind::NotFound: return "NotFound";
    case serial::FailureKind::NoPermission: return "NoPermission";
    case serial::FailureKind::InUse: return "InUse";
    case serial::FailureKind::NotSerial: return "NotSerial";
    case serial::FailureKind::Reserved: return "Reserved";
    case serial::FailureKind::SettingsRefused: return "SettingsRefused";
    case serial::FailureKind::Gone: return "Gone";
    case serial::FailureKind::Unsupported: return "Unsupported";
    case serial::FailureKind::Other: break;
    }
    return "Other";
}

const char* skipName(serial::LockSkip why) {
    switch (why) {
    case serial::LockSkip::None: return "None";
    case serial::LockSkip::NotALockFile: return "NotALockFile";
    case serial::LockSkip::StaleNotOurs: return "StaleNotOurs";
    case serial::LockSkip::FolderNotWritable: return "FolderNotWritable";
    case serial::LockSkip::Other: break;
    }
    return "Other";
}

std::string noteLine() {
    const serial::LockNote note = serial::lockNote();
    if (!note.skipped) return "lock note: none";
    std::string text = std::string("lock note: ") + skipName(note.why) + " " + std::to_string(note.systemError) + " " +
                       note.path;
    if (!note.ownerUser.empty()) text += " owner " + note.ownerUser;
    if (!note.writerGroup.empty()) text += " group " + note.writerGroup;
    return text;
}

std::string withFailure(const std::string& line) {
    const LinkFailure& failure = linkFailure();
    std::string text = line + ": " + kindName(failure.cause.kind) + " " + std::to_string(failure.cause.systemError) +
                       " " + failure.device;
    if (failure.cause.holderPid > 0)
        text += " held by " + failure.cause.holderName + " " + std::to_string(failure.cause.holderPid);
    else if (!failure.cause.holderUser.empty())
        text += " held by user " + failure.cause.holderUser;
    if (failure.refusedLines != 0) text += " refused";
    if (failure.refusedLines & lineBit(ControlLine::Data)) text += " Data";
    if (failure.refusedLines & lineBit(ControlLine::Clock)) text += " Clock";
    if (failure.refusedLines & lineBit(ControlLine::Latch)) text += " Latch";
    return text;
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);  // one write per line: a marker between operations in a syscall trace
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: link_probe PORT connect|disconnect|frame BITS|frames N BITS|ready|wait...\n");
        return 2;
    }
    const std::string port = argv[1];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string command = argv[i];
        BitFrame frame;
        if (command == "connect") {
            const bool ok = connect(port);
            say(ok ? "connect ok" : withFailure("connect failed").c_str());
            if (!ok) status = 3;
        } else if (command == "disconnect") {
            disconnect();
            say("disconnected");
        } else if (command == "frame" && i + 1 < argc && parseFrame(argv[i + 1], frame)) {
            shiftOutFrame(frame);
            ++i;
            say(isLost() ? withFailure("frame sent, port lost").c_str() : "frame sent");
        } else if (command == "frames" && i + 2 < argc && parseFrame(argv[i + 2], frame)) {
            const long count = std::strtol(argv[i + 1], nullptr, 10);
            for (long n = 0; n < count; ++n) shiftOutFrame(frame);
            i += 2;
            say("frames sent");
        } else if (command == "ready") {
            say("ready");
            for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
            }
        } else if (command == "note") {
            say(noteLine().c_str());
        } else if (command == "wait") {
            say("waiting");
            while (std::getchar() != EOF) {
            }
        } else {
            std::fprintf(stderr, "link_probe: bad command '%s'\n", command.c_str());
            return 2;
        }
    }
    return status;
}
