/*
 * Maps each call straight onto stdio and fsync: "wbx" makes creation fail on an existing file, and
 * errno stays as the failing call set it.
 */
#include "recording/RecordFile.h"

#include <unistd.h>

std::FILE* RecordFile::create(const std::string& path)
{
    return std::fopen(path.c_str(), "wbx");
}

std::FILE* RecordFile::open(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

bool RecordFile::rename(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RecordFile::sync(std::FILE* file)
{
    return std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}
