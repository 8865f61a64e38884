#pragma once

#include <cstdio>
#include <string>

// The recording's files by their UTF-8 paths, one implementation per platform: Windows' C
// library reads a narrow path in the ANSI code page and ignores fopen's "x", so there the
// paths go through the wide calls and the exclusive creation through _O_EXCL; its disk sync
// is FlushFileBuffers where POSIX has fsync.
class RecordFile
{
public:
    // Creates the file for writing in binary, never over one that is there already; nullptr
    // with errno set when it cannot.
    static std::FILE* create(const std::string& path);
    // Opens a file that is there: mode "rb" or "ab".
    static std::FILE* open(const std::string& path, const char* mode);
    // Gives a file another name; false with errno set when it could not.
    static bool rename(const std::string& from, const std::string& to);
    // Hands what the C library holds to the system and waits until the system has written
    // the file to the disk, so that a power loss keeps it; false with errno set when not.
    static bool sync(std::FILE* file);
};
