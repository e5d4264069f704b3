// Finding the program that holds a port, from what /proc shows this account.
#include "platform/serial/port_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace portholder {

namespace {

// The length of the UTF-8 character at the start of `text`, 0 when it is not a whole, valid one.
std::size_t utf8Length(const unsigned char* text, std::size_t available) {
    std::size_t length = 0;
    if (text[0] >= 0xC2 && text[0] <= 0xDF) length = 2;
    else if (text[0] >= 0xE0 && text[0] <= 0xEF) length = 3;
    else if (text[0] >= 0xF0 && text[0] <= 0xF4) length = 4;
    if (length == 0 || length > available) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return length;
}

bool parsePid(const char* name, long& pid) {
    pid = 0;
    if (*name == '\0') return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || pid > 100000000) return false;
        pid = pid * 10 + (*c - '0');
    }
    return pid > 0;
}

}  // namespace

std::string processName(const char* proc, long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%s/%ld/comm", proc, pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    unsigned char text[64];
    const ssize_t read = ::read(fd, text, sizeof text);
    ::close(fd);
    if (read <= 0) return {};
    auto length = static_cast<std::size_t>(read);
    if (text[length - 1] == '\n') --length;
    // Any program may call itself anything: control characters, or a multi-byte character that
    // the kernel cut at 15 bytes, must not reach a message box.
    std::string name;
    for (std::size_t i = 0; i < length;) {
        if (text[i] >= 0x20 && text[i] < 0x7F) {
            name += static_cast<char>(text[i++]);
        } else if (const std::size_t multi = utf8Length(text + i, length - i); multi != 0) {
            name.append(reinterpret_cast<const char*>(text + i), multi);
            i += multi;
        } else {
            name += '?';
            ++i;
        }
    }
    return name;
}

// Only descriptors whose path lies under /dev are looked at more closely: a stat through any
// other could wait on a network or FUSE file system that hangs, and a device is what we want.
// Processes of other accounts are skipped unless we may look (root may); their fd folders say
// "permission denied" at once.
long processWithDevice(const char* proc, dev_t device, dev_t instance) {
    DIR* processes = ::opendir(proc);
    if (!processes) return 0;
    const long self = ::getpid();
    long found = 0;
    char target[64];
    std::vector<std::string> others;  // paths whose files are not the device, in this process
    while (found == 0) {
        const dirent* entry = ::readdir(processes);
        if (!entry) break;
        long pid = 0;
        if (!parsePid(entry->d_name, pid) || pid == self) continue;
        char path[64];
        std::snprintf(path, sizeof path, "%ld/fd", pid);
        const int fdFolder = ::openat(::dirfd(processes), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdFolder < 0) continue;
        DIR* descriptors = ::fdopendir(fdFolder);
        if (!descriptors) {
            ::close(fdFolder);
            continue;
        }
        // A path names another file in another mount namespace (a container's /dev/pts/3): what
        // one process's path led to says nothing of another's.
        others.clear();
        while (const dirent* fd = ::readdir(descriptors)) {
            if (fd->d_name[0] == '.') continue;
            const ssize_t length = ::readlinkat(fdFolder, fd->d_name, target, sizeof target);
            if (length < 5 || std::memcmp(target, "/dev/", 5) != 0) continue;
            const std::string_view opened(target, static_cast<std::size_t>(length));
            // Most descriptors under /dev are the same few (null, the processes' terminals):
            // each is looked at once.
            if (std::find(others.begin(), others.end(), opened) != others.end()) continue;
            struct stat status {};
            // Through the descriptor's own link: the open file itself, whatever its path is now.
            if (::fstatat(fdFolder, fd->d_name, &status, 0) == 0 && S_ISCHR(status.st_mode) &&
                status.st_rdev == device && (instance == 0 || status.st_dev == instance)) {
                found = pid;
                break;
            }
            others.emplace_back(opened);
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return found;
}

std::string userName(uid_t uid) {
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(4096);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name)
        return result->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    group entry{};
    group* result = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->gr_name)
        return result->gr_name;
    return std::to_string(gid);
}

}  // namespace portholder
