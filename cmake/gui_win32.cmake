# Win32 backend of platform/gui.h, and the executable's resources (icon 1, manifest).
add_library(klemmbit_gui STATIC platform/gui_win32.cpp platform/text_cp1252.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags user32 gdi32 comctl32 ole32 uuid)

enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# One icon source for both platforms: the .ico is made from the XPM the Linux program embeds.
set(KLEMMBIT_ICON ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.ico)
add_custom_command(
    OUTPUT ${KLEMMBIT_ICON}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/resources/xpm_to_ico.py
            ${PROJECT_SOURCE_DIR}/resources/klemmbit-icon.xpm ${KLEMMBIT_ICON}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/xpm_to_ico.py ${PROJECT_SOURCE_DIR}/resources/klemmbit-icon.xpm
    COMMENT "Generating klemmbit.ico from klemmbit-icon.xpm"
    VERBATIM)

# The compiled resources as an object library, so the Windows tests can carry the same icon and
# manifest as the program. windres looks for the files the .rc names in its include directories:
# the generated icon in the build tree, the manifest beside the .rc.
add_library(klemmbit_resources OBJECT resources/klemmbit.rc ${KLEMMBIT_ICON})
target_include_directories(klemmbit_resources PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/resources)
set_source_files_properties(resources/klemmbit.rc PROPERTIES
    OBJECT_DEPENDS "${KLEMMBIT_ICON};${PROJECT_SOURCE_DIR}/resources/klemmbit.manifest")

set(KLEMMBIT_APP_RESOURCES $<TARGET_OBJECTS:klemmbit_resources>)
