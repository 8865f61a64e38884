#include "recording/RecordReader.h"
#include "recording/RecordWriter.h"
#include "tests/windows/WinTest.h"

#include <string>
#include <vector>
#include <windows.h>

// The recording's files on Windows: paths are UTF-8 in the program, the C library's narrow
// calls would read them in the ANSI code page, and its fopen ignores "x".

namespace {

const std::vector<std::uint8_t> Payload{1, 2, 3, 250};
// A recording's name, then the one it gets once the series id is known: UTF-8, not ASCII.
const char* const FirstName = "2026-12-16T18-00-00Z-S\xc3\xa9rie.rsrec";
const char* const RenamedName = "2026-12-16T18-00-00Z-\xc3\xbc.rsrec";

std::string utf8(const std::wstring& text)
{
    char bytes[4 * MAX_PATH];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes,
                                         sizeof bytes, nullptr, nullptr);
    return std::string(bytes, std::size_t(size > 0 ? size : 0));
}

// A folder of its own under the user's temporary folder, whose name begins with `name`; its
// UTF-8 path, or "" when it could not be made.
std::string freshFolder(const std::wstring& name)
{
    static int made = 0;
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp, length) + name + L"-" +
                          std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
    if (!CreateDirectoryW(folder.c_str(), nullptr))
        return {};
    return utf8(folder);
}

// The names in a folder as Windows holds them, in UTF-8, joined by "|".
std::string namesIn(const std::string& folderUtf8)
{
    wchar_t folder[MAX_PATH];
    const int size = MultiByteToWideChar(CP_UTF8, 0, folderUtf8.c_str(), -1, folder, MAX_PATH);
    std::string names;
    if (size <= 0)
        return names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names += (names.empty() ? "" : "|") + utf8(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool readsBack(const std::string& path)
{
    RecordReader reader;
    return reader.open(path) && reader.next() == RecordReader::Status::Frame &&
           reader.kind() == RecordingFormat::Frame::Name && reader.payload() == Payload;
}

} // namespace

WT_TEST(nonAsciiFolderAndNamesKeepTheirNames)
{
    const std::string folder = freshFolder(L"ringside-\u00e9t\u00e9");
    WT_VERIFY(!folder.empty());
    const std::string first = folder + "\\" + FirstName;
    const std::string renamed = folder + "\\" + RenamedName;
    {
        RecordWriter writer;
        WT_VERIFY(writer.open(first, "test", 0));
        WT_COMPARE(namesIn(folder), std::string(FirstName));
        WT_VERIFY(writer.rename(renamed));
        writer.frame(RecordingFormat::Frame::Name, Payload);
        writer.flush();
    }
    WT_COMPARE(namesIn(folder), std::string(RenamedName));
    WT_VERIFY(readsBack(renamed));
}

WT_TEST(neverWritesOverAnExistingRecording)
{
    const std::string folder = freshFolder(L"ringside");
    WT_VERIFY(!folder.empty());
    const std::string path = folder + "\\taken.rsrec";
    {
        RecordWriter writer;
        WT_VERIFY(writer.open(path, "test", 0));
        writer.frame(RecordingFormat::Frame::Name, Payload);
        writer.flush();
    }
    RecordWriter second;
    WT_VERIFY(!second.open(path, "test", 0));
    WT_VERIFY(!second.error().empty());
    WT_VERIFY(readsBack(path));
}
