/*
 * Converts UTF-8 paths to UTF-16 before each wide C library call, so names do not depend on the
 * ANSI code page. An empty result from the conversion stops a call before it touches the disk.
 * Syncing goes below the C library to the system handle, whose errors are translated back into
 * errno.
 */
#include "recording/RecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace {

// UTF-16 for the wide calls; empty (and errno EINVAL) when the path is no UTF-8.
std::wstring wide(const std::string& text)
{
    if (text.empty())
        return {};
    // This first call only measures. The length is passed explicitly, so no terminator is counted:
    // the six UTF-8 bytes of "é.rec" give a size of 5.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         int(text.size()), nullptr, 0);
    if (size <= 0) {
        errno = EINVAL;
        return {};
    }
    std::wstring result(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(),
                        size);
    return result;
}

} // namespace

std::FILE* RecordFile::create(const std::string& path)
{
    const std::wstring name = wide(path);
    if (name.empty())
        return nullptr;
    const int descriptor =
        _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    // From here the FILE owns the descriptor and fclose closes it; only when the wrapping fails
    // must it be closed by hand.
    std::FILE* file = _wfdopen(descriptor, L"wb");
    if (!file)
        _close(descriptor);
    return file;
}

std::FILE* RecordFile::open(const std::string& path, const char* mode)
{
    const std::wstring name = wide(path);
    const std::wstring wideMode = wide(mode);
    if (name.empty() || wideMode.empty())
        return nullptr;
    return _wfopen(name.c_str(), wideMode.c_str());
}

bool RecordFile::rename(const std::string& from, const std::string& to)
{
    const std::wstring source = wide(from);
    const std::wstring target = wide(to);
    return !source.empty() && !target.empty() && _wrename(source.c_str(), target.c_str()) == 0;
}

bool RecordFile::sync(std::FILE* file)
{
    if (std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
        // FlushFileBuffers reports through GetLastError and leaves errno alone, so one is set here
        // for callers that print strerror(errno).
        errno = EIO;
        return false;
    }
    return true;
}
