# The static zstd for 64-bit Windows that the recording in the Windows program links against.
#
# ringside_windows_zstd(<var>)
#   Sets <var> to the zstd prefix (the folder holding include/zstd.h and lib/libzstd.a), or
#   to "" when there is none. In this order: the RINGSIDE_WINDOWS_ZSTD cache variable or
#   environment variable; the library built earlier into the user's cache folder, beside the
#   static Qt; else scripts/build-zstd-windows builds it there now from Debian's source
#   (about half a minute), and says why when it cannot.
#
# ringside_zstd_target(<var>)
#   Sets <var> to the target to link for zstd: in a Windows build with RINGSIDE_WINDOWS_ZSTD
#   given, that static library; elsewhere the system's libzstd through pkg-config.

set(RINGSIDE_WINDOWS_ZSTD_VERSION 1.5.4)

function(ringside_windows_zstd_check prefix)
    if(NOT EXISTS "${prefix}/include/zstd.h" OR NOT EXISTS "${prefix}/lib/libzstd.a")
        message(FATAL_ERROR "RINGSIDE_WINDOWS_ZSTD is ${prefix}, which holds no zstd "
                            "(include/zstd.h or lib/libzstd.a is missing)")
    endif()
endfunction()

function(ringside_windows_zstd out)
    set(given "${RINGSIDE_WINDOWS_ZSTD}")
    if(NOT given)
        set(given "$ENV{RINGSIDE_WINDOWS_ZSTD}")
    endif()
    if(given)
        ringside_windows_zstd_check("${given}")
        set(${out} "${given}" PARENT_SCOPE)
        return()
    endif()

    if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(cache "$ENV{XDG_CACHE_HOME}/ringside")
    else()
        set(cache "$ENV{HOME}/.cache/ringside")
    endif()
    set(prefix "${cache}/zstd-${RINGSIDE_WINDOWS_ZSTD_VERSION}-mingw64")
    if(NOT EXISTS "${prefix}/.built")
        message(STATUS "Building zstd ${RINGSIDE_WINDOWS_ZSTD_VERSION} for Windows into ${prefix}")
        execute_process(
            COMMAND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/build-zstd-windows"
                    "${prefix}" ${RINGSIDE_WINDOWS_ZSTD_VERSION}
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE error)
        if(NOT result EQUAL 0 OR NOT EXISTS "${prefix}/.built")
            string(STRIP "${error}" error)
            message(WARNING "No zstd for Windows: ${error}\nGive a prefix holding "
                            "include/zstd.h and lib/libzstd.a built with MinGW-w64 as "
                            "RINGSIDE_WINDOWS_ZSTD (scripts/build-zstd-windows --help).")
            set(${out} "" PARENT_SCOPE)
            return()
        endif()
    endif()
    ringside_windows_zstd_check("${prefix}")
    set(${out} "${prefix}" PARENT_SCOPE)
endfunction()

function(ringside_zstd_target out)
    if(WIN32 AND RINGSIDE_WINDOWS_ZSTD)
        ringside_windows_zstd_check("${RINGSIDE_WINDOWS_ZSTD}")
        if(NOT TARGET ringside_zstd)
            add_library(ringside_zstd STATIC IMPORTED GLOBAL)
            set_target_properties(ringside_zstd PROPERTIES
                IMPORTED_LOCATION "${RINGSIDE_WINDOWS_ZSTD}/lib/libzstd.a"
                INTERFACE_INCLUDE_DIRECTORIES "${RINGSIDE_WINDOWS_ZSTD}/include")
        endif()
        set(${out} ringside_zstd PARENT_SCOPE)
    else()
        find_package(PkgConfig REQUIRED)
        pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
        set(${out} PkgConfig::ZSTD PARENT_SCOPE)
    endif()
endfunction()

# A Windows build configured on its own (the windows preset) finds or builds zstd as the Linux
# build's sub-build does.
if(CMAKE_CROSSCOMPILING AND WIN32 AND NOT RINGSIDE_CORE_ONLY AND NOT RINGSIDE_WINDOWS_ZSTD)
    ringside_windows_zstd(found)
    if(found)
        set(RINGSIDE_WINDOWS_ZSTD "${found}" CACHE PATH "zstd for Windows" FORCE)
    endif()
endif()
