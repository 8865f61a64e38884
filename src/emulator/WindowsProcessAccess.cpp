#include "emulator/WindowsProcessAccess.h"

#include <cstdint>
#include <cwchar>

// windows.h first: the tool help declarations rely on its types.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

namespace {

HANDLE toHandle(ProcessAccess::Handle process)
{
    return reinterpret_cast<HANDLE>(process);
}

// Executable names are wide on Windows; the interface speaks UTF-8. The conversion is exact
// for every valid name, so comparing the result byte for byte is comparing the wide name.
std::string toUtf8(const wchar_t* wide)
{
    const int length = static_cast<int>(std::wcslen(wide));
    if (length == 0)
        return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

// An address of the other process that this build's pointers cannot hold is never read.
bool fitsPointer(ProcessAccess::Address address)
{
    return address <= UINTPTR_MAX;
}

} // namespace

bool WindowsProcessAccess::isElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL ok =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned);
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

std::vector<ProcessAccess::ProcessEntry> WindowsProcessAccess::processes()
{
    std::vector<ProcessEntry> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        entries.push_back({toUtf8(entry.szExeFile), entry.th32ProcessID});
    CloseHandle(snapshot);
    return entries;
}

ProcessAccess::Handle WindowsProcessAccess::open(ProcessId id)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    return reinterpret_cast<Handle>(process);
}

bool WindowsProcessAccess::regionAt(Handle process, Address address, Region& region)
{
    if (!fitsPointer(address))
        return false;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQueryEx(toHandle(process),
                       reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), &info,
                       sizeof(info)) == 0)
        return false;
    region.base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    region.size = info.RegionSize;
    // The type of free address space is undefined.
    if (info.State == MEM_FREE)
        region.type = RegionType::Other;
    else if (info.Type & MEM_MAPPED)
        region.type = RegionType::Mapped;
    else if (info.Type & MEM_PRIVATE)
        region.type = RegionType::Private;
    else if (info.Type & MEM_IMAGE)
        region.type = RegionType::Image;
    else
        region.type = RegionType::Other;
    return true;
}

bool WindowsProcessAccess::read(Handle process, Address address, void* destination,
                                std::size_t size)
{
    if (!fitsPointer(address))
        return false;
    // ReadProcessMemory fails on a partial copy, so success means every byte arrived.
    return ReadProcessMemory(toHandle(process),
                             reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)),
                             destination, size, nullptr) != 0;
}

bool WindowsProcessAccess::isRunning(Handle process)
{
    DWORD code = 0;
    return GetExitCodeProcess(toHandle(process), &code) && code == STILL_ACTIVE;
}

void WindowsProcessAccess::close(Handle process)
{
    if (process)
        CloseHandle(toHandle(process));
}
