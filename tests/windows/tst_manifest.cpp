/*
 * Checks what the build put into the executables beside this test, by reading their files and
 * never starting them. Manifest and icons come from a module loaded as data, version details from
 * the version API, and the subsystem from the raw file headers. Without RINGSIDE_WINDOWS_PROGRAM
 * only the probe is examined, and the icon and version tests are not built. Each test loops over
 * its executables with a Row naming the current one; the first failed check ends that test, so the
 * executables after it go unchecked.
 */
#include "tests/windows/WinTest.h"

#include <set>
#include <string>
#include <vector>
#include <windows.h>

// Every executable built with ringside_windows_executable: a probe built the same way, and,
// in the build with Qt for Windows, the program itself.

// The executables lie beside this test.
static std::wstring besideThisTest(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    // The call fills path and returns its length; the string is built only after both arguments
    // are evaluated, so it sees the filled buffer.
    std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return exe.substr(0, exe.find_last_of(L"\\/") + 1) + name;
}

static std::vector<std::wstring> executables()
{
    std::vector<std::wstring> names{besideThisTest(L"windows_manifest_probe.exe")};
#ifdef RINGSIDE_WINDOWS_PROGRAM
    names.push_back(besideThisTest(L"ringside.exe"));
#endif
    return names;
}

static std::string narrow(const std::wstring& text)
{
    // Cuts each wide character to one char, which keeps ASCII only; the result just labels rows.
    return std::string(text.begin(), text.end());
}

// Resource 1 of type RT_MANIFEST, the one Windows reads when it creates the process.
static std::string manifestOf(const std::wstring& executable)
{
    // Loaded as data, so none of the executable's code runs and its imports are not resolved.
    HMODULE module = LoadLibraryExW(executable.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return std::string();
    std::string manifest;
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL loaded = LoadResource(module, resource);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        // The bytes belong to the module and have no terminating null, so they are copied by size
        // before FreeLibrary. Without a manifest the string stays empty and the callers' checks
        // fail.
        manifest.assign(bytes, SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return manifest;
}

WT_TEST(manifestRequestsAdministratorRights)
{
    for (const std::wstring& probe : executables()) {
        const wintest::Row row(narrow(probe));
        const std::string manifest = manifestOf(probe);
        WT_VERIFY(!manifest.empty());
        WT_VERIFY(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\"") !=
                  std::string::npos);
    }
}

// The window scales itself per screen: Windows must not stretch it. Per-monitor v2 where
// Windows has it, per-monitor (true/pm) where it has only the older setting; and Windows 10
// and 11 (one id) are the systems the program was made for.
WT_TEST(manifestDeclaresScalingAndWindowsVersions)
{
    for (const std::wstring& probe : executables()) {
        const wintest::Row row(narrow(probe));
        const std::string manifest = manifestOf(probe);
        // Matched as exact text, so a change of spacing or attribute order in the manifest fails
        // here too.
        for (const char* wanted :
             {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
              "PerMonitorV2, PerMonitor</dpiAwareness>",
              "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">"
              "true/pm</dpiAware>",
              "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">",
              "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
            // Replaces the executable's name in failure messages with the wanted text until the
            // end of this pass.
            const wintest::Row part(wanted);
            WT_VERIFY(manifest.find(wanted) != std::string::npos);
        }
    }
}

#ifdef RINGSIDE_WINDOWS_PROGRAM
// The query and replay programs are held to the icon and version checks only; executables() leaves
// them out.
static std::vector<std::wstring> programs()
{
    return {besideThisTest(L"ringside.exe"), besideThisTest(L"ringside-query.exe"),
            besideThisTest(L"ringside-replay.exe")};
}

#pragma pack(push, 2)
// One entry of an icon group as stored in the resource. Packing to 2 keeps it at 14 bytes; natural
// alignment would pad it to 16, and every entry after the first would be read from the wrong
// place.
struct IconDirectoryEntry
{
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// The group's header, 6 bytes long, with the entries directly behind it; unpacked they would be
// expected at offset 8. The array's length of 1 is nominal, as count tells how many entries
// follow.
struct IconDirectory
{
    WORD reserved, type, count;
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Explorer, the taskbar and the Start menu show the executable's first icon group; Qt's windows
// take the one named IDI_ICON1. Every size Windows asks for is drawn into it.
WT_TEST(programsCarryTheIcon)
{
    for (const std::wstring& program : programs()) {
        const wintest::Row row(narrow(program));
        HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        WT_VERIFY(module != nullptr);
        HRSRC group = FindResourceW(module, L"IDI_ICON1", MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
        WT_VERIFY(group != nullptr);
        const auto* directory =
            static_cast<const IconDirectory*>(LockResource(LoadResource(module, group)));
        std::set<int> sizes;
        // Gathered here and checked after FreeLibrary, since a failed WT_VERIFY returns at once
        // and would leave the module loaded.
        bool allThere = true;
        for (int i = 0; i < directory->count; ++i) {
            const IconDirectoryEntry& entry = directory->entries[i];
            // The width is a single byte, so 256 does not fit and is stored as 0.
            sizes.insert(entry.width == 0 ? 256 : entry.width);
            // Each size's picture is in the file, as big as the group says.
            HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));
            allThere = allThere && image && SizeofResource(module, image) == entry.bytes;
        }
        FreeLibrary(module);
        WT_VERIFY(allThere);
        // Set equality also fails on a size that is not listed, while the same size at several
        // colour depths counts once. The extra parentheses keep the macro from splitting its
        // argument at the commas.
        WT_VERIFY((sizes == std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    }
}

static std::wstring versionString(const std::vector<char>& info, const wchar_t* name)
{
    wchar_t* value = nullptr;
    UINT length = 0;
    // Looks only in the string table for US English (0409) in Unicode (04b0); a missing table or
    // name gives an empty string, which fails the comparison.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return std::wstring();
    // The reported length can include the terminating null, which would make the comparison fail,
    // so the text is cut at the first null.
    return std::wstring(value, wcsnlen(value, length));
}

static std::wstring wide(const char* text)
{
    // Widens char by char without decoding, so it suits ASCII text only.
    return std::wstring(text, text + strlen(text));
}

// A file's properties in Explorer: the product, its version, what the file is and whose.
WT_TEST(programsCarryVersionInformation)
{
    for (const std::wstring& program : programs()) {
        const wintest::Row row(narrow(program));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
        WT_VERIFY(size > 0);
        std::vector<char> info(size);
        WT_VERIFY(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
        WT_VERIFY(versionString(info, L"ProductName") == L"Ringside");
        WT_VERIFY(versionString(info, L"ProductVersion") == wide(RINGSIDE_VERSION));
        WT_VERIFY(versionString(info, L"FileVersion") == wide(RINGSIDE_VERSION));
        WT_VERIFY(versionString(info, L"LegalCopyright") ==
                  L"Copyright " + wide(RINGSIDE_COPYRIGHT));
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        WT_VERIFY(versionString(info, L"FileDescription").rfind(L"Ringside", 0) == 0);
        const std::wstring file = program.substr(program.find_last_of(L"\\/") + 1);
        WT_VERIFY(versionString(info, L"OriginalFilename") == file);

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root block holds the fixed, language-independent part; the pointer leads into info,
        // which must outlive it.
        WT_VERIFY(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        WT_COMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
        // Major and minor version in the high and low word: 1.2 would be 0x00010002.
        WT_COMPARE(fixed->dwProductVersionMS, DWORD(RINGSIDE_VERSION_MS));
        WT_COMPARE(fixed->dwFileType, DWORD(VFT_APP));
    }
}
#endif

WT_TEST(executableUsesTheGuiSubsystem)
{
    for (const std::wstring& probe : executables()) {
        const wintest::Row row(narrow(probe));
        // The headers stand at the start of the file, so its first 64 KiB are enough.
        std::vector<char> image(64 * 1024);
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        WT_VERIFY(file != INVALID_HANDLE_VALUE);
        DWORD got = 0;
        const BOOL read = ReadFile(file, image.data(), DWORD(image.size()), &got, nullptr);
        // Closed before the result is checked, because a failed check returns.
        CloseHandle(file);
        WT_VERIFY(read);
        // Cut to what was really read, so the bounds checks below hold for a shorter file too.
        image.resize(got);
        WT_VERIFY(image.size() > sizeof(IMAGE_DOS_HEADER));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
        WT_COMPARE(dos->e_magic, WORD(IMAGE_DOS_SIGNATURE));
        // The offset comes from the file and is signed: it must be positive before the cast. With
        // a full 65536-byte buffer and 264 bytes of NT headers, 65272 is the highest offset
        // accepted.
        WT_VERIFY(dos->e_lfanew > 0 &&
                  std::size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= image.size());
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
        WT_COMPARE(nt->Signature, DWORD(IMAGE_NT_SIGNATURE));
        // With this subsystem Windows opens no console window for the program.
        WT_COMPARE(nt->OptionalHeader.Subsystem, WORD(IMAGE_SUBSYSTEM_WINDOWS_GUI));
    }
}
