# The part of the Windows cross builds that is the same for 32 and 64 bits; the including file
# sets CMAKE_SYSTEM_PROCESSOR and KLEMMBIT_MINGW_PREFIX (the compilers' target triplet).
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${KLEMMBIT_MINGW_PREFIX}-gcc-posix ${KLEMMBIT_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KLEMMBIT_MINGW_PREFIX}-g++-posix ${KLEMMBIT_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KLEMMBIT_MINGW_PREFIX}-windres REQUIRED)
# Archives of link-time-optimised objects need the compiler's own archiver, which indexes them.
find_program(CMAKE_AR NAMES ${KLEMMBIT_MINGW_PREFIX}-gcc-ar-posix ${KLEMMBIT_MINGW_PREFIX}-gcc-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${KLEMMBIT_MINGW_PREFIX}-gcc-ranlib-posix ${KLEMMBIT_MINGW_PREFIX}-gcc-ranlib REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KLEMMBIT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in a prefix that belongs to this build tree: a 32-bit program in
# a 32-bit prefix of its own (wine-run.sh picks it from the program's header).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
