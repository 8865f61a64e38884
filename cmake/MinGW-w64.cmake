# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
# The posix thread variant is the one with std::thread and std::mutex; everything is linked
# statically, so the executables need no MinGW DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RINGSIDE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RINGSIDE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RINGSIDE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RINGSIDE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RINGSIDE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
