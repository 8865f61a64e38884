# The Windows form of the program's executable. Everything here does nothing elsewhere.
#
# ringside_windows_executable(<target>)
#   A GUI (WIN32) executable whose embedded manifest requests administrator rights, so that
#   Windows asks for elevation before the program starts.
#
# ringside_windows_resources(<target> DESCRIPTION <text>)
#   The program's icon (RINGSIDE_WINDOWS_ICON, made by tools/images from the drawn icon) and
#   the version information Explorer shows: product name, version and copyright as the Debian
#   package states them (cmake/Metadata.cmake), and the executable's own description.
#
# ringside_windows_app(<target> [IMAGES_DIR <dir>] [IMAGES_TARGET <target>])
#   The program itself: the above, entered through Qt's WinMain adapter (qtmain), with the
#   pictures of IMAGES_DIR copied into "images" beside the executable, where the working
#   directory of a double-click finds them. `cmake --install` lays out the same folder and
#   lets windeployqt add the Qt libraries.

if(WIN32 AND NOT MSVC)
    enable_language(RC)
endif()

set(RINGSIDE_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/ringside.manifest)

function(ringside_windows_executable target)
    if(NOT WIN32)
        return()
    endif()
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    if(MSVC)
        # The linker merges a listed manifest into the one it embeds; its own execution level
        # (asInvoker) is left out, since two levels do not merge.
        target_sources(${target} PRIVATE ${RINGSIDE_WINDOWS_MANIFEST})
        target_link_options(${target} PRIVATE /MANIFESTUAC:NO)
    else()
        # Resource 1 of type 24 (RT_MANIFEST) is the manifest Windows reads at process start.
        set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-manifest.rc)
        file(WRITE ${rc} "1 24 \"${RINGSIDE_WINDOWS_MANIFEST}\"\n")
        target_sources(${target} PRIVATE ${rc})
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${RINGSIDE_WINDOWS_MANIFEST})
    endif()
endfunction()

# Made from the drawn icon by tools/images in the build for Windows (target ringside_icon_ico)
# with icotool (Debian's icoutils).
set(RINGSIDE_WINDOWS_ICON ${CMAKE_BINARY_DIR}/icons/ringside.ico)
set(RINGSIDE_WINDOWS_RC ${CMAKE_CURRENT_LIST_DIR}/windows/ringside.rc.in)
if(WIN32)
    find_program(RINGSIDE_ICOTOOL icotool)
endif()

function(ringside_windows_resources target)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(A "" "DESCRIPTION" "" ${ARGN})
    if(NOT RINGSIDE_ICOTOOL)
        message(STATUS "${target}: no icon or version information (icotool from icoutils is missing)")
        return()
    endif()
    set(icon ${RINGSIDE_WINDOWS_ICON})
    set(description ${A_DESCRIPTION})
    set(version ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
                ${PROJECT_VERSION_TWEAK})
    list(TRANSFORM version REPLACE "^$" "0")
    list(LENGTH version parts)
    while(parts LESS 4)
        list(APPEND version 0)
        list(LENGTH version parts)
    endwhile()
    string(REPLACE ";" "," version_commas "${version}")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc)
    configure_file(${RINGSIDE_WINDOWS_RC} ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${icon})
    add_dependencies(${target} ringside_icon_ico)
endfunction()

function(ringside_windows_app target)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(A "" "IMAGES_DIR;IMAGES_TARGET" "" ${ARGN})
    ringside_windows_executable(${target})
    # Qt's adapter turns the wide command line into main's arguments (CMake links it to every
    # WIN32 executable that uses Qt; named here so that nothing depends on that policy).
    if(TARGET Qt5::WinMain)
        target_link_libraries(${target} PRIVATE Qt5::WinMain)
    endif()

    if(A_IMAGES_DIR)
        add_custom_target(${target}_pictures ALL
            COMMAND ${CMAKE_COMMAND} -E copy_directory ${A_IMAGES_DIR}
                    $<TARGET_FILE_DIR:${target}>/images
            COMMENT "Copying the pictures beside ${target}"
            VERBATIM)
        add_dependencies(${target}_pictures ${target})
        if(A_IMAGES_TARGET)
            add_dependencies(${target}_pictures ${A_IMAGES_TARGET})
        endif()
    endif()

    install(TARGETS ${target} RUNTIME DESTINATION .)
    if(A_IMAGES_DIR)
        install(DIRECTORY ${A_IMAGES_DIR}/ DESTINATION images PATTERN ".drawn" EXCLUDE)
    endif()
    if(TARGET Qt5::qmake)
        get_target_property(qmake Qt5::qmake IMPORTED_LOCATION)
        get_filename_component(qt_bin ${qmake} DIRECTORY)
        find_program(RINGSIDE_WINDEPLOYQT windeployqt HINTS ${qt_bin} NO_DEFAULT_PATH)
    endif()
    if(RINGSIDE_WINDEPLOYQT)
        install(CODE "execute_process(COMMAND \"${RINGSIDE_WINDEPLOYQT}\" --no-translations
                      \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\")")
    endif()
endfunction()
