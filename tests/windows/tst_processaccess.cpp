// The Win32 process layer against real processes: a stand-in emulator (Dolphin.exe) for what
// concerns another process, and this test's own memory where a read needs a known layout.
#include "emulator/WindowsProcessAccess.h"
#include "tests/emulator/StandInProcess.h"
#include "tests/windows/WinTest.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace {

constexpr std::uint64_t RamSize = 0x2000000;

// A stand-in emulator of revision 1 and the address of its RAM.
struct Emulator
{
    StandInProcess process;
    std::uint64_t ram = 0;

    bool start()
    {
        std::string error;
        if (!process.start({"--version", "1"}, error))
            return false;
        const std::string answer = process.command("ram");
        if (answer.compare(0, 5, "ok 0x") == 0)
            ram = std::strtoull(answer.c_str() + 5, nullptr, 16);
        return ram != 0;
    }
};

// Closes a handle of the layer at the end of a test, whatever the test's outcome.
struct Opened
{
    WindowsProcessAccess& access;
    ProcessAccess::Handle handle;
    ~Opened()
    {
        if (handle)
            access.close(handle);
    }
};

} // namespace

WT_TEST(elevatedUnderWine)
{
    // Wine always reports an elevated token, so only the elevated path can be seen here; the
    // tests of the agent against the scripted process access cover the refusal to run
    // without elevation.
    WindowsProcessAccess access;
    WT_VERIFY(access.isElevated());
}

WT_TEST(snapshotListsProcessesByFileName)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    int self = 0;
    int found = 0;
    for (const auto& entry : access.processes()) {
        if (entry.id == GetCurrentProcessId()) {
            WT_COMPARE(entry.executableName, std::string("test_windows_process_access.exe"));
            ++self;
        }
        if (entry.id == emulator.process.id()) {
            WT_COMPARE(entry.executableName, std::string("Dolphin.exe"));
            ++found;
        }
    }
    WT_COMPARE(self, 1);
    WT_COMPARE(found, 1);
}

WT_TEST(openGivesAHandleOnlyForAProcess)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    Opened opened{access, access.open(emulator.process.id())};
    WT_VERIFY(opened.handle != 0);
    DWORD flags = 0;
    WT_VERIFY(GetHandleInformation(reinterpret_cast<HANDLE>(opened.handle), &flags));
    WT_COMPARE(flags & HANDLE_FLAG_INHERIT, DWORD(0));

    WT_COMPARE(access.open(0xFFFFFFF0u), ProcessAccess::Handle(0));
}

WT_TEST(regionsOfAnotherProcess)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    Opened opened{access, access.open(emulator.process.id())};
    WT_VERIFY(opened.handle != 0);

    ProcessAccess::Region region;
    WT_VERIFY(access.regionAt(opened.handle, emulator.ram, region));
    WT_COMPARE(region.base, emulator.ram);
    WT_COMPARE(region.size, RamSize);
    WT_VERIFY(region.type == ProcessAccess::RegionType::Mapped);

    // Walking from 0 region by region passes the decoys and the executable, and ends at the
    // top of the address space.
    std::uint64_t address = 0;
    int steps = 0;
    int privateDecoys = 0;
    int images = 0;
    bool ram = false;
    while (access.regionAt(opened.handle, address, region)) {
        WT_VERIFY(region.size > 0);
        WT_VERIFY(region.base == address);
        WT_VERIFY(++steps < 1000000);
        privateDecoys +=
            region.size == RamSize && region.type == ProcessAccess::RegionType::Private;
        images += region.type == ProcessAccess::RegionType::Image;
        ram = ram || (region.base == emulator.ram && region.size == RamSize &&
                      region.type == ProcessAccess::RegionType::Mapped);
        address = region.base + region.size;
    }
    WT_VERIFY(ram);
    WT_VERIFY(privateDecoys >= 1);
    WT_VERIFY(images >= 1);
    WT_VERIFY(address > emulator.ram);
}

WT_TEST(readsAnotherProcess)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    Opened opened{access, access.open(emulator.process.id())};
    WT_VERIFY(opened.handle != 0);

    unsigned char header[8] = {};
    WT_VERIFY(access.read(opened.handle, emulator.ram, header, sizeof header));
    WT_COMPARE(std::string(reinterpret_cast<char*>(header), 4), std::string("GALE"));
    WT_COMPARE(int(header[7]), 1); // the revision byte
    WT_VERIFY(!access.read(opened.handle, 0, header, 4));
}

WT_TEST(readsOnlyWhenEveryByteArrives)
{
    // A committed region followed by free address space, in this process. It lies high up,
    // because Wine keeps the free space of the low addresses reserved, and reads there give
    // zeros where Windows refuses them.
    const SIZE_T size = 0x100000;
    void* room = VirtualAlloc(reinterpret_cast<void*>(0x300000000000ull), 2 * size, MEM_RESERVE,
                              PAGE_NOACCESS);
    WT_VERIFY(room != nullptr);
    VirtualFree(room, 0, MEM_RELEASE);
    auto* bytes =
        static_cast<char*>(VirtualAlloc(room, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    WT_VERIFY(bytes != nullptr);
    std::memcpy(bytes + size - 4, "LAST", 4);
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);

    WindowsProcessAccess access;
    Opened opened{access, access.open(GetCurrentProcessId())};
    WT_VERIFY(opened.handle != 0);
    char read[8] = {};
    const bool whole = access.read(opened.handle, address + size - 4, read, 4);
    const bool partial = access.read(opened.handle, address + size - 4, read, 8);
    const bool beyond = access.read(opened.handle, 0xFFFFFFFFFFFF0000ull, read, 4);
    VirtualFree(bytes, 0, MEM_RELEASE);
    WT_VERIFY(whole);
    WT_COMPARE(std::string(read, 4), std::string("LAST"));
    WT_VERIFY(!partial);
    WT_VERIFY(!beyond);
}

WT_TEST(runningUntilTheProcessEnds)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    Opened opened{access, access.open(emulator.process.id())};
    WT_VERIFY(opened.handle != 0);
    WT_VERIFY(access.isRunning(opened.handle));

    WT_COMPARE(emulator.process.command("exit 7"), std::string("ok"));
    WT_COMPARE(emulator.process.wait(), 7);
    // The handle still refers to the ended process, which no longer runs.
    WT_VERIFY(!access.isRunning(opened.handle));
    char byte = 0;
    WT_VERIFY(!access.read(opened.handle, emulator.ram, &byte, 1));
}

WT_TEST(closeReleasesTheHandle)
{
    Emulator emulator;
    WT_VERIFY(emulator.start());
    WindowsProcessAccess access;
    const auto handle = access.open(emulator.process.id());
    WT_VERIFY(handle != 0);
    access.close(handle);
    DWORD flags = 0;
    WT_VERIFY(!GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags));
    access.close(0); // closing nothing is harmless
}
