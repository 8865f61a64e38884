# The Windows build inside a Linux build: with RINGSIDE_WINDOWS on, the project is
# cross-compiled with MinGW-w64 into <build>/windows (an external project that runs its own
# make on every build), and tests/windows runs its tests under Wine. With the static Qt for
# Windows (WindowsQt.cmake) and zstd for Windows (WindowsZstd.cmake) the sub-build makes the
# whole program; without them the Qt-free libraries, the stand-in emulator and their tests.
#
# Sets for the folders below the root:
#   RINGSIDE_WINDOWS_BUILD        the sub-build's folder, or "" when there is no sub-build
#   RINGSIDE_WINDOWS_PROGRAM      ON when the sub-build makes the whole program
#   RINGSIDE_WINE_ENVIRONMENT     the environment of every test run under Wine

option(RINGSIDE_WINDOWS
       "Also cross-compile for Windows (the whole program with the static Qt for Windows) and run the tests under Wine"
       ON)

set(RINGSIDE_WINDOWS_BUILD "")
set(RINGSIDE_WINDOWS_PROGRAM OFF)
set(RINGSIDE_WINE_ENVIRONMENT "")

function(ringside_windows_sub_build)
    if(WIN32 OR NOT RINGSIDE_WINDOWS OR RINGSIDE_TSAN OR RINGSIDE_ASAN OR RINGSIDE_FUZZ)
        return()
    endif()
    find_program(RINGSIDE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
    find_program(RINGSIDE_WINE wine)
    if(NOT RINGSIDE_MINGW_CXX OR NOT RINGSIDE_WINE)
        message(STATUS "Windows build skipped: MinGW-w64 (posix) or Wine is missing")
        return()
    endif()

    # With the static Qt for Windows the sub-build makes the whole program; its pictures are
    # the ones this build draws, since a Windows program cannot draw them here. Its recording
    # needs zstd, built for Windows beside the Qt.
    ringside_windows_qt(windows_qt)
    set(windows_zstd "")
    if(windows_qt AND NOT RINGSIDE_CORE_ONLY)
        ringside_windows_zstd(windows_zstd)
    endif()
    set(program OFF)
    if(windows_qt AND windows_zstd AND NOT RINGSIDE_CORE_ONLY)
        message(STATUS "Windows program: built with the static Qt in ${windows_qt} "
                       "and zstd in ${windows_zstd}")
        set(windows_args -DRINGSIDE_CORE_ONLY=OFF -DRINGSIDE_WINDOWS_QT=${windows_qt}
                         -DRINGSIDE_WINDOWS_ZSTD=${windows_zstd}
                         -DRINGSIDE_HOST_IMAGES=${CMAKE_BINARY_DIR}/images)
        set(windows_depends ringside_images)
        set(program ON)
    else()
        if(windows_qt AND NOT RINGSIDE_CORE_ONLY)
            message(STATUS "Windows program skipped: no zstd for Windows (see the warning)")
        else()
            message(STATUS "Windows program skipped: no static Qt for Windows "
                           "(scripts/build-windows --help tells how to get one)")
        endif()
        set(windows_args -DRINGSIDE_CORE_ONLY=ON)
        set(windows_depends)
    endif()

    include(ExternalProject)
    set(windows_build ${CMAKE_BINARY_DIR}/windows)
    # The sub-build always runs its own make, which rebuilds what changed and nothing else.
    ExternalProject_Add(ringside_windows
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${windows_build}
        CMAKE_ARGS
            -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/MinGW-w64.cmake
            -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
            -DBUILD_TESTING=${BUILD_TESTING}
            -DRINGSIDE_BENCHMARKS=OFF
            ${windows_args}
        DEPENDS ${windows_depends}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)

    # One prefix per build folder, made fresh by the first test of each run and removed by
    # the last; WINEDLLOVERRIDES spares the prefix the .NET and HTML engines it never needs.
    string(MD5 build_hash ${CMAKE_BINARY_DIR})
    string(SUBSTRING ${build_hash} 0 12 build_hash)
    set(RINGSIDE_WINDOWS_BUILD ${windows_build} PARENT_SCOPE)
    set(RINGSIDE_WINDOWS_PROGRAM ${program} PARENT_SCOPE)
    set(RINGSIDE_WINE_ENVIRONMENT
        WINEPREFIX=/tmp/ringside-wine-${build_hash}
        WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe="
        PARENT_SCOPE)
endfunction()

ringside_windows_sub_build()
