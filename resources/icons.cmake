# Makes the icon images from their two sources with Debian's converters, at build time:
#   klemmbit.svg        the drawing, rendered by rsvg-convert (librsvg2-bin) at 24 px and up;
#   klemmbit-icon.xpm   the same drawing set by hand in 16 colours, converted by ImageMagick for
#                       16 px, where a rendered drawing would blur its one-pixel edges.
include_guard(GLOBAL)
find_program(KLEMMBIT_RSVG_CONVERT rsvg-convert)
find_program(KLEMMBIT_CONVERT NAMES convert magick)
foreach(tool KLEMMBIT_RSVG_CONVERT KLEMMBIT_CONVERT)
    if(NOT ${tool})
        message(FATAL_ERROR "${tool} not found: the icons are made with librsvg2-bin and imagemagick "
                            "(bash scripts/deps.sh run installs them).")
    endif()
endforeach()

set(KLEMMBIT_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/klemmbit.svg)
set(KLEMMBIT_ICON_XPM ${PROJECT_SOURCE_DIR}/resources/klemmbit-icon.xpm)

# klemmbit_icon_png(SIZE VAR): a rule for the SIZE x SIZE PNG, its path in VAR.
function(klemmbit_icon_png size var)
    set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/klemmbit-${size}.png)
    if(size EQUAL 16)
        # No time stamps in the file, so the same source makes the same bytes.
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
            COMMAND ${KLEMMBIT_CONVERT} ${KLEMMBIT_ICON_XPM} -define png:exclude-chunks=date,time
                    +set comment PNG8:${png}
            DEPENDS ${KLEMMBIT_ICON_XPM}
            COMMENT "Converting klemmbit-icon.xpm to a 16 px PNG"
            VERBATIM)
    else()
        add_custom_command(
            OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons
            COMMAND ${KLEMMBIT_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${KLEMMBIT_ICON_SVG}
            DEPENDS ${KLEMMBIT_ICON_SVG}
            COMMENT "Rendering klemmbit.svg at ${size} px"
            VERBATIM)
    endif()
    set(${var} ${png} PARENT_SCOPE)
endfunction()
