// Linked into the test programs that start other programs on pseudo-terminals: everything they
// start runs on the test board (the preloaded modem-line library), so a pty has the modem lines
// a serial port has. A program under test that finds a line refused fails its connect, as it
// must on a real adapter; a test that wants such an adapter names it with KLEMMBIT_BOARD.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Whether every user can load the file: read it, and search each folder above it.
bool everyoneReaches(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
    for (std::string::size_type slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        if (::stat(path.substr(0, slash).c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

std::string copyDirectory;
std::string copyFile;
pid_t copyMaker = 0;

void removeCopy() {
    if (::getpid() != copyMaker) return;  // a forked child's exit leaves the test's copy alone
    if (!copyFile.empty()) ::unlink(copyFile.c_str());
    if (!copyDirectory.empty()) ::rmdir(copyDirectory.c_str());
}

// The tests also start programs as another user (nobody). A build in a folder only its owner can
// enter (a clone made in `mktemp -d`, say) would leave them without the board: the loader can't
// open the library and says so, and the pty refuses the modem lines. They get a copy that
// everyone can read, removed again when the test ends.
std::string boardEveryoneReaches(const std::string& board) {
    if (everyoneReaches(board)) return board;
    char folder[] = "/tmp/klemmbit-board-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) return board;
    copyDirectory = folder;
    copyMaker = ::getpid();
    copyFile = copyDirectory + "/" + board.substr(board.rfind('/') + 1);
    {
        std::ifstream in(board, std::ios::binary);
        std::ofstream out(copyFile, std::ios::binary);
        out << in.rdbuf();
        if (!in || !out) {
            removeCopy();
            return board;
        }
    }
    if (::chmod(copyFile.c_str(), 0755) != 0) {
        removeCopy();
        return board;
    }
    std::atexit(removeCopy);
    return copyFile;
}

const bool everyChildOnTheBoard = [] {
    // Added to what is preloaded already (valgrind preloads its own, and takes it off again for
    // the programs started under it).
    const std::string board = boardEveryoneReaches(KLEMMBIT_MODEM_LINES_PRELOAD);
    const char* preloaded = std::getenv("LD_PRELOAD");
    std::string all = preloaded ? preloaded : "";
    if (all.find(board) == std::string::npos) all += (all.empty() ? "" : ":") + board;
    ::setenv("LD_PRELOAD", all.c_str(), 1);
    return true;
}();

}  // namespace
