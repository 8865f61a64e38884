# What the packages and the Windows executables say of the program, from one place: the
# version is the project's (project() in CMakeLists.txt), the copyright that of the Debian
# package's copyright file, the summary the Debian package's one-line description.
#   RINGSIDE_COPYRIGHT   "2026 The Ringside developers"
#   RINGSIDE_AUTHORS     "The Ringside developers"
#   RINGSIDE_SUMMARY     the one-line description

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/linux/copyright copyright_line REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" RINGSIDE_COPYRIGHT "${copyright_line}")
string(REGEX REPLACE "^[0-9, -]+ *" "" RINGSIDE_AUTHORS "${RINGSIDE_COPYRIGHT}")
set(RINGSIDE_SUMMARY "live statistics of four-player matches played in an emulator")
