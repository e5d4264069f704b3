# Cross build for 32-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KLEMMBIT_MINGW_PREFIX i686-w64-mingw32)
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

# Test programs run under Wine, in a prefix that belongs to this build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
