# GTK 3 backend of platform/gui.h, and what a Linux desktop needs to find the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

add_library(klemmbit_gui STATIC platform/gui_gtk.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags PkgConfig::GTK3)
set(KLEMMBIT_APP_RESOURCES "")
