# What both Windows programs carry in their resources: the version (from project()), and an
# application manifest for the architecture being built.
include_guard(GLOBAL)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KLEMMBIT_MANIFEST_ARCH x86)
else()
    set(KLEMMBIT_MANIFEST_ARCH amd64)
endif()
configure_file(${PROJECT_SOURCE_DIR}/resources/klemmbit_version.h.in ${CMAKE_BINARY_DIR}/klemmbit_version.h @ONLY)

# resources/NAME.manifest.in configured into the build tree as NAME.manifest, without its comments
# and indentation, which only the source's readers need.
function(klemmbit_manifest name)
    set(source ${PROJECT_SOURCE_DIR}/resources/${name}.manifest.in)
    configure_file(${source} ${CMAKE_BINARY_DIR}/${name}.manifest.full @ONLY)
    file(READ ${CMAKE_BINARY_DIR}/${name}.manifest.full manifest)
    string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" manifest "${manifest}")
    string(REGEX REPLACE "\n[ \n]*" "\n" manifest "${manifest}")
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.manifest CONTENT "${manifest}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# An object library NAME_resources from resources/NAME.rc, which finds the generated files (the
# manifest, klemmbit_version.h, and what else DEPENDS lists) in the build tree.
function(klemmbit_resource_objects name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
    klemmbit_manifest(${name})
    string(REPLACE "-" "_" target ${name}_resources)
    add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/resources/${name}.rc ${arg_DEPENDS})
    target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/resources)
    set_source_files_properties(${PROJECT_SOURCE_DIR}/resources/${name}.rc PROPERTIES OBJECT_DEPENDS
        "${arg_DEPENDS};${CMAKE_BINARY_DIR}/${name}.manifest;${CMAKE_BINARY_DIR}/klemmbit_version.h;${PROJECT_SOURCE_DIR}/resources/version_info.rc")
endfunction()
