# What users install: on Linux a Debian package made by CPack from the release build
# (cpack -G DEB), on Windows a zip with the program, the licence and a short read-me
# (target windows_zip). Both land in dist/ of the build folder. The released Windows files (the
# zip, the installer and the winget manifests, signed or not) are made by scripts/release.sh.
if(NOT TARGET klemmbit)
    return()  # a build without the program has nothing to ship
endif()
include(${PROJECT_SOURCE_DIR}/resources/release.cmake)
set(KLEMMBIT_DIST_DIR ${CMAKE_BINARY_DIR}/dist)

if(WIN32)
    # The texts with Windows line ends, and the program the Windows tests ran, byte for byte.
    set(stage ${CMAKE_BINARY_DIR}/windows-zip)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/resources/LIESMICH.txt.in ${stage}/LIESMICH.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/resources/README.txt.in ${stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
    set(KLEMMBIT_WINDOWS_ZIP ${KLEMMBIT_DIST_DIR}/klemmbit-${PROJECT_VERSION}-windows-x64.zip)
    add_custom_command(
        OUTPUT ${KLEMMBIT_WINDOWS_ZIP}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:klemmbit> ${stage}/klemmbit.exe
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:klemmbit-cli> ${stage}/klemmbit-cli.exe
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KLEMMBIT_DIST_DIR}
        COMMAND ${CMAKE_COMMAND} -E rm -f ${KLEMMBIT_WINDOWS_ZIP}
        COMMAND ${CMAKE_COMMAND} -E tar cf ${KLEMMBIT_WINDOWS_ZIP} --format=zip --mtime=${KLEMMBIT_RELEASE_DATE}
                klemmbit.exe klemmbit-cli.exe LICENSE.txt LIESMICH.txt README.txt
        WORKING_DIRECTORY ${stage}
        DEPENDS klemmbit klemmbit-cli ${stage}/LICENSE.txt ${stage}/LIESMICH.txt ${stage}/README.txt
        COMMENT "Packing klemmbit-${PROJECT_VERSION}-windows-x64.zip"
        VERBATIM)
    add_custom_target(windows_zip DEPENDS ${KLEMMBIT_WINDOWS_ZIP})
    # What scripts/windows-release.sh needs to know of this build to make the released zip, the
    # installer (MSI) and the winget manifests, signed when a certificate is handed in.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-release.txt CONTENT
"version=${PROJECT_VERSION}
release_date=${KLEMMBIT_RELEASE_DATE}
homepage=${KLEMMBIT_HOMEPAGE}
texts=${stage}
icon=${KLEMMBIT_ICON}
")
    return()
endif()

# The licence in the machine-readable form Debian reads: the text of LICENSE, each line indented
# by one space and blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^MIT License\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " KLEMMBIT_LICENSE_PARAGRAPH " ${licence}")
include(GNUInstallDirs)
configure_file(${PROJECT_SOURCE_DIR}/resources/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A package whose version has no Debian revision is a native one and carries changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/resources/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n --force --keep ${CMAKE_BINARY_DIR}/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(klemmbit_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klemmbit)
set(CPACK_PACKAGE_VENDOR "the Klemmbit authors")
set(CPACK_PACKAGE_CONTACT "${KLEMMBIT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test an eight-output shift-register board on a serial port")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Klemmbit switches the eight outputs of a shift-register board wired to a PC\n"
    "serial port. It sends no data bytes: DTR carries the data, RTS the shift clock\n"
    "and a break on the transmit line latches the outputs. One small window: type\n"
    "the port name, connect, tick Bit1 to Bit8 and apply, or switch all outputs\n"
    "on or off at once. klemmbit-cli does the same from a script on a test\n"
    "station: set patterns, walk or play a list of them, log every line change,\n"
    "and report the outcome by its exit status. Where the board's last register\n"
    "is wired back to a status input, klemmbit-cli check counts the registers in\n"
    "the chain or names the fault (no answer, a stuck stage, a faulty clock), and\n"
    "--verify reads every frame back from the board. Each run can leave a\n"
    "waveform (VCD), a JSON record and a JUnit report for CI dashboards.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${KLEMMBIT_DIST_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KLEMMBIT_HOMEPAGE})
# Depends from dpkg-shlibdeps: the libraries the program links against, with their versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
