# GTK 3 backend of platform/gui.h, and what a Linux desktop needs to find the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
# Xlib, to ask the window manager for its frame size before the window is shown.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_library(klemmbit_gui STATIC platform/gui_gtk.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags PkgConfig::GTK3 PkgConfig::X11)
set(KLEMMBIT_APP_RESOURCES "")

# The menu entry, and the window icon's one source file as the icon it names: a desktop looks up
# "klemmbit" in the hicolor theme (XPM is one of the theme formats) and falls back to pixmaps.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/resources/klemmbit.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/klemmbit-icon.xpm
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/16x16/apps RENAME klemmbit.xpm)
install(FILES ${PROJECT_SOURCE_DIR}/resources/klemmbit-icon.xpm DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps
        RENAME klemmbit.xpm)
