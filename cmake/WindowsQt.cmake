# The static Qt for 64-bit Windows that the cross build of the whole program links against.
#
# ringside_windows_qt(<var>)
#   Sets <var> to the Qt prefix (the folder holding lib/cmake/Qt5), or to "" when there is
#   none. In this order: the RINGSIDE_WINDOWS_QT cache variable or environment variable; the
#   toolchain tarball unpacked earlier into the user's cache folder; the toolchain tarball
#   (RINGSIDE_WINDOWS_QT_TARBALL, by default ../shared/toolchains beside the source tree),
#   unpacked now into that cache folder. A stamp written after the unpack tells a complete
#   unpack from an interrupted one; two builds unpacking at once each use their own folder
#   and the last rename wins.
#
# In the cross build itself (RINGSIDE_WINDOWS_QT given), this file also points CMake's
# package search at that prefix: the MinGW toolchain file looks for packages only under its
# find roots.

set(RINGSIDE_WINDOWS_QT_NAME qt5.15.8-mingw64-static)

function(ringside_windows_qt out)
    set(given "${RINGSIDE_WINDOWS_QT}")
    if(NOT given)
        set(given "$ENV{RINGSIDE_WINDOWS_QT}")
    endif()
    if(given)
        if(NOT EXISTS "${given}/lib/cmake/Qt5/Qt5Config.cmake")
            message(FATAL_ERROR "RINGSIDE_WINDOWS_QT is ${given}, which holds no Qt "
                                "(lib/cmake/Qt5/Qt5Config.cmake is missing)")
        endif()
        set(${out} "${given}" PARENT_SCOPE)
        return()
    endif()

    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(cache "$ENV{XDG_CACHE_HOME}/ringside")
    else()
        set(cache "$ENV{HOME}/.cache/ringside")
    endif()
    set(folder "${cache}/${RINGSIDE_WINDOWS_QT_NAME}")
    set(stamp "${folder}/.unpacked")
    set(prefix "${folder}/qt5-mingw")
    if(EXISTS "${stamp}" AND EXISTS "${prefix}/lib/cmake/Qt5/Qt5Config.cmake")
        set(${out} "${prefix}" PARENT_SCOPE)
        return()
    endif()

    set(tarball "${RINGSIDE_WINDOWS_QT_TARBALL}")
    if(NOT tarball)
        get_filename_component(tarball
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../shared/toolchains/${RINGSIDE_WINDOWS_QT_NAME}.tar.xz"
            ABSOLUTE)
    endif()
    if(NOT EXISTS "${tarball}")
        set(${out} "" PARENT_SCOPE)
        return()
    endif()

    message(STATUS "Unpacking the static Qt for Windows into ${folder}")
    string(RANDOM LENGTH 8 suffix)
    set(partial "${folder}.partial-${suffix}")
    file(REMOVE_RECURSE "${partial}")
    file(MAKE_DIRECTORY "${partial}")
    file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${partial}")
    if(NOT EXISTS "${partial}/qt5-mingw/lib/cmake/Qt5/Qt5Config.cmake")
        file(REMOVE_RECURSE "${partial}")
        message(FATAL_ERROR "${tarball} holds no qt5-mingw/ prefix")
    endif()
    file(TOUCH "${partial}/.unpacked")
    file(REMOVE_RECURSE "${folder}")
    file(RENAME "${partial}" "${folder}")
    set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

# A Windows build configured on its own (the windows preset) finds the Qt as the Linux
# build's sub-build does.
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT RINGSIDE_CORE_ONLY AND NOT RINGSIDE_WINDOWS_QT)
    ringside_windows_qt(found)
    if(found)
        set(RINGSIDE_WINDOWS_QT "${found}" CACHE PATH "The static Qt for Windows" FORCE)
    endif()
endif()

if(CMAKE_CROSSCOMPILING AND WIN32 AND RINGSIDE_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH "${RINGSIDE_WINDOWS_QT}")
    list(APPEND CMAKE_PREFIX_PATH /)
endif()
