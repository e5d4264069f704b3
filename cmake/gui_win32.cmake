# Win32 backend of platform/gui.h, and the executable's resources (icon 1, version, manifest).
add_library(klemmbit_gui STATIC platform/gui_win32.cpp platform/text_cp1252.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags user32 gdi32 comctl32 ole32 uuid)

enable_language(RC)
include(${PROJECT_SOURCE_DIR}/resources/icons.cmake)
find_program(KLEMMBIT_ICOTOOL icotool)
if(NOT KLEMMBIT_ICOTOOL)
    message(FATAL_ERROR "icotool not found: the Windows icon is packed with icoutils "
                        "(bash scripts/deps.sh test installs it).")
endif()

# The .ico: the hand-set 16 x 16 in 16 colours first, since the window's small icon is that image
# (the Linux program embeds the same XPM), then the drawing at 32, 48 and 256 px, stored as PNG
# as Windows Vista and later read them (a third of the size of the uncompressed bitmaps).
set(KLEMMBIT_ICON ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.ico)
klemmbit_icon_png(16 klemmbit_icon_16)
klemmbit_icon_png(32 klemmbit_icon_32)
klemmbit_icon_png(48 klemmbit_icon_48)
klemmbit_icon_png(256 klemmbit_icon_256)
add_custom_command(
    OUTPUT ${KLEMMBIT_ICON}
    COMMAND ${KLEMMBIT_ICOTOOL} --create --output=${KLEMMBIT_ICON}
            ${klemmbit_icon_16} --raw=${klemmbit_icon_32} --raw=${klemmbit_icon_48} --raw=${klemmbit_icon_256}
    DEPENDS ${klemmbit_icon_16} ${klemmbit_icon_32} ${klemmbit_icon_48} ${klemmbit_icon_256}
    COMMENT "Generating klemmbit.ico"
    VERBATIM)

# The version resource and the manifest carry the project's version.
configure_file(${PROJECT_SOURCE_DIR}/resources/klemmbit.manifest.in ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.manifest @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/klemmbit_version.h.in ${CMAKE_CURRENT_BINARY_DIR}/klemmbit_version.h @ONLY)

# The compiled resources as an object library, so the Windows tests can carry the same icon and
# manifest as the program. windres looks for the files the .rc names in its include directories,
# all generated into the build tree.
add_library(klemmbit_resources OBJECT resources/klemmbit.rc ${KLEMMBIT_ICON})
target_include_directories(klemmbit_resources PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
set_source_files_properties(resources/klemmbit.rc PROPERTIES
    OBJECT_DEPENDS "${KLEMMBIT_ICON};${CMAKE_CURRENT_BINARY_DIR}/klemmbit.manifest;${CMAKE_CURRENT_BINARY_DIR}/klemmbit_version.h")

set(KLEMMBIT_APP_RESOURCES $<TARGET_OBJECTS:klemmbit_resources>)
