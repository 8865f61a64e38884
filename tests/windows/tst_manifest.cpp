#include "tests/windows/WinTest.h"

#include <string>
#include <vector>
#include <windows.h>

// Every executable built with ringside_windows_executable: a probe built the same way, and,
// in the build with Qt for Windows, the program itself.

// The executables lie beside this test.
static std::wstring besideThisTest(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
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
    return std::string(text.begin(), text.end());
}

WT_TEST(manifestRequestsAdministratorRights)
{
    for (const std::wstring& probe : executables()) {
        const wintest::Row row(narrow(probe));
        HMODULE module = LoadLibraryExW(probe.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        WT_VERIFY(module != nullptr);
        // Resource 1 of type RT_MANIFEST is the one Windows reads when it creates the process.
        HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        WT_VERIFY(resource != nullptr);
        HGLOBAL loaded = LoadResource(module, resource);
        const char* bytes = static_cast<const char*>(LockResource(loaded));
        const std::string manifest(bytes, SizeofResource(module, resource));
        FreeLibrary(module);
        WT_VERIFY(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\"") !=
                  std::string::npos);
    }
}

WT_TEST(executableUsesTheGuiSubsystem)
{
    for (const std::wstring& probe : executables()) {
        const wintest::Row row(narrow(probe));
        std::vector<char> image(64 * 1024);
        HANDLE file = CreateFileW(probe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        WT_VERIFY(file != INVALID_HANDLE_VALUE);
        DWORD got = 0;
        const BOOL read = ReadFile(file, image.data(), DWORD(image.size()), &got, nullptr);
        CloseHandle(file);
        WT_VERIFY(read);
        image.resize(got);
        WT_VERIFY(image.size() > sizeof(IMAGE_DOS_HEADER));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
        WT_COMPARE(dos->e_magic, WORD(IMAGE_DOS_SIGNATURE));
        WT_VERIFY(dos->e_lfanew > 0 &&
                  std::size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) <= image.size());
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
        WT_COMPARE(nt->Signature, DWORD(IMAGE_NT_SIGNATURE));
        WT_COMPARE(nt->OptionalHeader.Subsystem, WORD(IMAGE_SUBSYSTEM_WINDOWS_GUI));
    }
}
