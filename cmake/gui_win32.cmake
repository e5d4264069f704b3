# Win32 backend of platform/gui.h, and the executable's resources (icon 1, manifest).
add_library(klemmbit_gui STATIC platform/gui_win32.cpp platform/text_cp1252.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags user32 gdi32 comctl32)
set(KLEMMBIT_APP_RESOURCES "")
