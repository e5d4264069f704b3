# Win32 backend of platform/gui/gui.h, and the executable's resources (icon 1, version, manifest).
add_library(klemmbit_gui STATIC platform/gui/gui_win32.cpp platform/gui/gui_win32_input.cpp platform/gui/gui_win32_offer.cpp
                                   platform/gui/gui_win32_scale.cpp platform/text/text_cp1252.cpp)
target_link_libraries(klemmbit_gui PUBLIC klemmbit_flags user32 gdi32 comctl32 ole32 uuid)

enable_language(RC)
include(${PROJECT_SOURCE_DIR}/resources/icons.cmake)
find_program(KLEMMBIT_ICOTOOL icotool)
find_program(KLEMMBIT_PNGQUANT pngquant)
find_program(KLEMMBIT_ZOPFLIPNG zopflipng)
foreach(tool KLEMMBIT_ICOTOOL KLEMMBIT_PNGQUANT KLEMMBIT_ZOPFLIPNG)
    if(NOT ${tool})
        message(FATAL_ERROR "${tool} not found: the Windows icon is packed with icoutils, pngquant and zopfli "
                            "(bash scripts/deps.sh test installs them).")
    endif()
endforeach()

# The .ico: the hand-set 16 x 16 in 16 colours first, since the window's small icon is that image
# (the Linux program embeds the same XPM), then the drawing at 32, 48 and 256 px, stored as PNG
# as Windows Vista and later read them (a third of the size of the uncompressed bitmaps).
set(KLEMMBIT_ICON ${CMAKE_CURRENT_BINARY_DIR}/klemmbit.ico)
klemmbit_icon_png(16 klemmbit_icon_16)
# The drawn sizes are most of the program's resources: each reduced to a palette where that
# changes nothing the eye can see (pngquant gives up below quality 90, and then the rendering is
# kept whole), then deflated as tightly as zopfli can, they take half the bytes.
foreach(size 32 48 256)
    klemmbit_icon_png(${size} rendered)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/icons/klemmbit-${size}-packed.png)
    add_custom_command(
        OUTPUT ${packed}
        COMMAND ${CMAKE_COMMAND} -E copy ${rendered} ${packed}
        COMMAND ${KLEMMBIT_PNGQUANT} --quality=90-100 --speed=1 --strip --force --skip-if-larger
                --output=${packed} -- ${rendered} || ${CMAKE_COMMAND} -E true
        COMMAND ${KLEMMBIT_ZOPFLIPNG} -y -m ${packed} ${packed}
        DEPENDS ${rendered}
        COMMENT "Packing the ${size} px icon"
        VERBATIM)
    set(klemmbit_icon_${size} ${packed})
endforeach()
add_custom_command(
    OUTPUT ${KLEMMBIT_ICON}
    COMMAND ${KLEMMBIT_ICOTOOL} --create --output=${KLEMMBIT_ICON}
            ${klemmbit_icon_16} --raw=${klemmbit_icon_32} --raw=${klemmbit_icon_48} --raw=${klemmbit_icon_256}
    DEPENDS ${klemmbit_icon_16} ${klemmbit_icon_32} ${klemmbit_icon_48} ${klemmbit_icon_256}
    COMMENT "Generating klemmbit.ico"
    VERBATIM)

# The compiled resources (icon, version, manifest) as an object library, so the Windows tests can
# carry the same icon and manifest as the program.
include(${PROJECT_SOURCE_DIR}/cmake/resources_win32.cmake)
klemmbit_resource_objects(klemmbit DEPENDS ${KLEMMBIT_ICON})

set(KLEMMBIT_APP_RESOURCES $<TARGET_OBJECTS:klemmbit_resources>)
