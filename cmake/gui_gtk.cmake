# GTK 3 backend of platform/gui/gui.h, and what a Linux desktop needs to find and describe the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# Xlib, to ask the window manager for its frame size before the window is shown.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_library(klemmbit_gui STATIC platform/gui/gui_gtk.cpp platform/gui/gui_gtk_input.cpp platform/gui/gui_gtk_offer.cpp
                                   platform/gui/gui_gtk_place.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags PkgConfig::GTK3 PkgConfig::X11)
set(KLEMMBIT_APP_RESOURCES "")

include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/resources/icons.cmake)
# KLEMMBIT_APP_ID names the desktop file, the metainfo and the theme icon alike, so software
# centres tie them together.
include(${PROJECT_SOURCE_DIR}/resources/release.cmake)

# The theme icons: every size desktops ask for, and the drawing itself for any other.
set(klemmbit_desktop_files "")
foreach(size 16 24 32 48 64 128 256)
    klemmbit_icon_png(${size} png)
    list(APPEND klemmbit_desktop_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${KLEMMBIT_APP_ID}.png)
endforeach()
install(FILES ${KLEMMBIT_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KLEMMBIT_APP_ID}.svg)

install(FILES ${PROJECT_SOURCE_DIR}/resources/${KLEMMBIT_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/resources/${KLEMMBIT_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${KLEMMBIT_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${KLEMMBIT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page, compressed as Debian installs them (-n: no name or time stamp in the file).
configure_file(${PROJECT_SOURCE_DIR}/resources/klemmbit.1.in ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1 @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1.gz
    COMMAND gzip -9n --force --keep ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1
    VERBATIM)
list(APPEND klemmbit_desktop_files ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

add_custom_target(klemmbit_desktop_files ALL DEPENDS ${klemmbit_desktop_files})
