// The RAM as the emulator makes it on Windows: a view of an anonymous 32 MiB file mapping
// (a section backed by the paging file). Below it, where the address space allows, lie a
// 32 MiB private region and a 16 MiB view of a second section, so that a reader has to pick
// the region by both its size and its mapped type. Zero-filled 32 MiB views of sections of
// their own may lie below all of them and above the RAM (setZeroViews): mapped regions of the
// RAM's size that hold no game.
//
// The regions go high up when there is room: Wine keeps the free space of the low addresses
// reserved, so that memory unmapped there still reads as zeros, where Windows refuses the
// read. Up there Wine lets go of it, and a stopped game reads as on Windows.
#include "tools/emulator/EmulatedRam.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace {

constexpr std::size_t DecoyViewSize = 0x1000000;
constexpr std::uintptr_t PreferredAddress = 0x300000000000;

std::string lastError(const char* what)
{
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

} // namespace

struct EmulatedRam::Platform
{
    HANDLE section = nullptr;
    HANDLE decoySection = nullptr;
    void* ram = nullptr;
    void* decoyView = nullptr;
    void* decoyPrivate = nullptr;
    std::vector<HANDLE> zeroSections;
    std::vector<void*> zeroViews; // lowest first
    std::vector<char*> holes;     // page starts
};

EmulatedRam::EmulatedRam() : platform(std::make_unique<Platform>()) {}

EmulatedRam::~EmulatedRam()
{
    unmap();
}

bool EmulatedRam::map(std::string& error)
{
    unmap();
    Platform& p = *platform;
    p.section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(Size), nullptr);
    p.decoySection = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        DWORD(DecoyViewSize), nullptr);
    bool zeroSections = true;
    for (int k = 0; k < zeroBelow + zeroAbove; ++k) {
        p.zeroSections.push_back(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                                    0, DWORD(Size), nullptr));
        zeroSections = zeroSections && p.zeroSections.back();
    }
    if (!p.section || !p.decoySection || !zeroSections) {
        error = lastError("CreateFileMapping");
        unmap();
        return false;
    }

    // Find room for them all, then place them in it from the bottom up. Views cannot go into
    // a reservation, so the room is released first; should anything take it meanwhile, the
    // regions go wherever the system puts them.
    const std::size_t zeroViews = std::size_t(zeroBelow + zeroAbove);
    const std::size_t total = zeroViews * Size + Size + DecoyViewSize + Size;
    auto* room = static_cast<char*>(
        VirtualAlloc(reinterpret_cast<void*>(PreferredAddress), total, MEM_RESERVE, PAGE_NOACCESS));
    if (!room)
        room = static_cast<char*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    if (room)
        VirtualFree(room, 0, MEM_RELEASE);
    auto mapZeroView = [&](int k, char* at) {
        void* view =
            MapViewOfFileEx(p.zeroSections[std::size_t(k)], FILE_MAP_ALL_ACCESS, 0, 0, Size, at);
        if (!view)
            view = MapViewOfFile(p.zeroSections[std::size_t(k)], FILE_MAP_ALL_ACCESS, 0, 0, Size);
        p.zeroViews.push_back(view);
        return view != nullptr;
    };
    bool zeroMapped = true;
    for (int k = 0; k < zeroBelow; ++k)
        zeroMapped = mapZeroView(k, room ? room + std::size_t(k) * Size : nullptr) && zeroMapped;
    if (room)
        room += std::size_t(zeroBelow) * Size;
    char* wanted = room;
    p.decoyPrivate = VirtualAlloc(wanted, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p.decoyPrivate)
        p.decoyPrivate = VirtualAlloc(nullptr, Size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    wanted = room ? room + Size : nullptr;
    p.decoyView = MapViewOfFileEx(p.decoySection, FILE_MAP_ALL_ACCESS, 0, 0, DecoyViewSize, wanted);
    if (!p.decoyView)
        p.decoyView = MapViewOfFile(p.decoySection, FILE_MAP_ALL_ACCESS, 0, 0, DecoyViewSize);
    wanted = room ? room + Size + DecoyViewSize : nullptr;
    p.ram = MapViewOfFileEx(p.section, FILE_MAP_ALL_ACCESS, 0, 0, Size, wanted);
    if (!p.ram)
        p.ram = MapViewOfFile(p.section, FILE_MAP_ALL_ACCESS, 0, 0, Size);
    for (int k = 0; k < zeroAbove; ++k)
        zeroMapped = mapZeroView(zeroBelow + k,
                                 room ? room + Size + DecoyViewSize + Size + std::size_t(k) * Size
                                      : nullptr) &&
                     zeroMapped;

    if (!p.decoyPrivate || !p.decoyView || !p.ram || !zeroMapped) {
        error = lastError("mapping the RAM");
        unmap();
        return false;
    }
    return true;
}

void EmulatedRam::unmap()
{
    Platform& p = *platform;
    if (p.ram)
        UnmapViewOfFile(p.ram);
    if (p.decoyView)
        UnmapViewOfFile(p.decoyView);
    if (p.decoyPrivate)
        VirtualFree(p.decoyPrivate, 0, MEM_RELEASE);
    for (void* view : p.zeroViews) {
        if (view)
            UnmapViewOfFile(view);
    }
    for (HANDLE section : p.zeroSections) {
        if (section)
            CloseHandle(section);
    }
    if (p.section)
        CloseHandle(p.section);
    if (p.decoySection)
        CloseHandle(p.decoySection);
    p = Platform{};
}

bool EmulatedRam::addHole(std::uint32_t offset)
{
    if (!platform->ram || offset >= Size)
        return false;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    char* start =
        static_cast<char*>(platform->ram) + offset / system.dwPageSize * system.dwPageSize;
    DWORD before = 0;
    if (!VirtualProtect(start, system.dwPageSize, PAGE_NOACCESS, &before))
        return false;
    platform->holes.push_back(start);
    return true;
}

void EmulatedRam::openHoles(bool open)
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    DWORD before = 0;
    for (char* start : platform->holes)
        VirtualProtect(start, system.dwPageSize, open ? PAGE_READWRITE : PAGE_NOACCESS, &before);
}

std::vector<std::uint64_t> EmulatedRam::zeroViewAddresses() const
{
    std::vector<std::uint64_t> addresses;
    for (void* view : platform->zeroViews)
        addresses.push_back(reinterpret_cast<std::uintptr_t>(view));
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

std::uint8_t* EmulatedRam::data() const
{
    return static_cast<std::uint8_t*>(platform->ram);
}

std::uint64_t EmulatedRam::address() const
{
    return reinterpret_cast<std::uintptr_t>(platform->ram);
}
