# klemmbit-cli: the console front end for test stations. The same link, serial and port code as
# the window; no toolkit. A console-subsystem program on Windows, beside klemmbit.exe.
include(GNUInstallDirs)

if(WIN32)
    add_library(klemmbit_console STATIC platform/console/console_win32.cpp)
else()
    add_library(klemmbit_console STATIC platform/console/console_posix.cpp)
endif()
target_link_libraries(klemmbit_console PUBLIC klemmbit_flags)

# Reading the command line and the frame list, and writing the log: portable, unit-tested on
# their own.
add_library(klemmbit_cli_plan STATIC cli/plan.cpp cli/frame_input.cpp cli/out_file.cpp cli/run_log.cpp
                                     cli/wave_dump.cpp cli/json_text.cpp cli/run_record.cpp cli/junit_report.cpp
                                     cli/answer_run.cpp)
target_link_libraries(klemmbit_cli_plan PUBLIC klemmbit_wording klemmbit_adapters klemmbit_link klemmbit_console)

set(cli_resources "")
if(WIN32)
    # Its version and manifest.
    enable_language(RC)
    include(${PROJECT_SOURCE_DIR}/cmake/resources_win32.cmake)
    klemmbit_resource_objects(klemmbit-cli)
    set(cli_resources $<TARGET_OBJECTS:klemmbit_cli_resources>)
endif()

add_executable(klemmbit-cli cli/main.cpp ${KLEMMBIT_PROGRAM_SOURCES} ${cli_resources})
target_compile_definitions(klemmbit-cli PRIVATE KLEMMBIT_VERSION="${PROJECT_VERSION}")
# Static libraries in dependency order: the portable code first, the platform after it.
target_link_libraries(klemmbit-cli PRIVATE klemmbit_cli_plan klemmbit_wording klemmbit_adapters klemmbit_link klemmbit_console
                                           klemmbit_serial klemmbit_ports)
if(WIN32)
    # wmain: the command line in UTF-16.
    target_link_options(klemmbit-cli PRIVATE -municode)
    # mingw-w64's GCC 12 stops with an internal error in its modref pass when the program's
    # link-time code is split into partitions; as one it links, and is no larger.
    target_link_options(klemmbit-cli PRIVATE $<$<CONFIG:Release,MinSizeRel>:-flto-partition=one>)
endif()
install(TARGETS klemmbit-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(NOT WIN32)
    # Its manual page, compressed as Debian installs them (-n: no name or time stamp in the file).
    configure_file(${PROJECT_SOURCE_DIR}/resources/klemmbit-cli.1.in ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1 @ONLY)
    add_custom_command(
        OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1.gz
        COMMAND gzip -9n --force --keep ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1
        VERBATIM)
    add_custom_target(klemmbit_cli_manual ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1.gz)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/klemmbit-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
