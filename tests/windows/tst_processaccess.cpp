#include "ChildProcess.h"
#include "WinTest.h"
#include "WindowsProcessAccess.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

// The Win32 process layer against real processes: this test and a child that holds a mapped
// and a private 32 MiB region at addresses it reports.

namespace {

constexpr std::uint64_t RamSize = 0x2000000;

struct Child
{
    ChildProcess process;
    std::uint64_t mapped = 0;
    std::uint64_t privateRegion = 0;
    std::uint64_t image = 0;

    bool start()
    {
        if (!process.start(executableFolder() + L"\\windows_memory_child.exe", L""))
            return false;
        std::string line;
        if (!process.readLine(line))
            return false;
        std::istringstream in(line);
        in >> std::hex >> mapped >> privateRegion >> image;
        return mapped && privateRegion && image;
    }
};

// Closes a handle of the layer at the end of a test, whatever the test's outcome.
struct OpenedProcess
{
    WindowsProcessAccess& access;
    ProcessAccess::Handle handle;
    ~OpenedProcess()
    {
        if (handle)
            access.close(handle);
    }
};

} // namespace

WT_TEST(elevatedUnderWine)
{
    // Wine always reports an elevated token, so only the elevated path can be seen here; the
    // scripted process access covers the refusal to run without elevation.
    WindowsProcessAccess access;
    WT_VERIFY(access.isElevated());
}

WT_TEST(snapshotListsProcessesByFileName)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    const auto entries = access.processes();
    bool self = false;
    bool found = false;
    for (const auto& entry : entries) {
        if (entry.id == GetCurrentProcessId()) {
            WT_COMPARE(entry.executableName, std::string("test_windows_process_access.exe"));
            self = true;
        }
        if (entry.id == child.process.id()) {
            WT_COMPARE(entry.executableName, std::string("windows_memory_child.exe"));
            found = true;
        }
    }
    WT_VERIFY(self);
    WT_VERIFY(found);
}

WT_TEST(openGivesAHandleOnlyForAProcess)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    OpenedProcess opened{access, access.open(child.process.id())};
    WT_VERIFY(opened.handle != 0);
    DWORD flags = 0;
    WT_VERIFY(GetHandleInformation(reinterpret_cast<HANDLE>(opened.handle), &flags));
    WT_COMPARE(flags & HANDLE_FLAG_INHERIT, DWORD(0));

    WT_COMPARE(access.open(0xFFFFFFF0u), ProcessAccess::Handle(0));
}

WT_TEST(regionsOfAnotherProcess)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    OpenedProcess opened{access, access.open(child.process.id())};
    WT_VERIFY(opened.handle != 0);

    ProcessAccess::Region region;
    WT_VERIFY(access.regionAt(opened.handle, child.mapped, region));
    WT_COMPARE(region.base, child.mapped);
    WT_COMPARE(region.size, RamSize);
    WT_VERIFY(region.type == ProcessAccess::RegionType::Mapped);

    WT_VERIFY(access.regionAt(opened.handle, child.privateRegion, region));
    WT_COMPARE(region.base, child.privateRegion);
    WT_COMPARE(region.size, RamSize);
    WT_VERIFY(region.type == ProcessAccess::RegionType::Private);

    WT_VERIFY(access.regionAt(opened.handle, child.image, region));
    WT_VERIFY(region.type == ProcessAccess::RegionType::Image);

    // Walking from 0 by region sizes passes both regions and ends at the top of the
    // address space.
    std::uint64_t address = 0;
    int steps = 0;
    bool sawMapped = false;
    bool sawPrivate = false;
    while (access.regionAt(opened.handle, address, region)) {
        WT_VERIFY(region.size > 0);
        WT_VERIFY(++steps < 1000000);
        sawMapped = sawMapped || (region.base == child.mapped && region.size == RamSize &&
                                  region.type == ProcessAccess::RegionType::Mapped);
        sawPrivate = sawPrivate || (region.base == child.privateRegion &&
                                    region.type == ProcessAccess::RegionType::Private);
        address = region.base + region.size;
    }
    WT_VERIFY(sawMapped);
    WT_VERIFY(sawPrivate);
    WT_VERIFY(address > child.mapped);
}

WT_TEST(readsOnlyWhenEveryByteArrives)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    OpenedProcess opened{access, access.open(child.process.id())};
    WT_VERIFY(opened.handle != 0);

    char bytes[8] = {};
    WT_VERIFY(access.read(opened.handle, child.mapped, bytes, 4));
    WT_COMPARE(std::string(bytes, 4), std::string("MAPD"));
    WT_VERIFY(access.read(opened.handle, child.mapped + RamSize - 4, bytes, 4));
    WT_COMPARE(std::string(bytes, 4), std::string("LAST"));
    WT_VERIFY(access.read(opened.handle, child.privateRegion, bytes, 4));
    WT_COMPARE(std::string(bytes, 4), std::string("PRIV"));

    // Half of this lies in free address space.
    WT_VERIFY(!access.read(opened.handle, child.privateRegion + RamSize - 4, bytes, 8));
    WT_VERIFY(!access.read(opened.handle, 0, bytes, 4));
    WT_VERIFY(!access.read(opened.handle, 0xFFFFFFFFFFFF0000ull, bytes, 4));
}

WT_TEST(runningUntilTheProcessEnds)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    OpenedProcess opened{access, access.open(child.process.id())};
    WT_VERIFY(opened.handle != 0);
    WT_VERIFY(access.isRunning(opened.handle));

    WT_VERIFY(child.process.writeLine("exit 7"));
    WT_VERIFY(child.process.waitForExit());
    WT_COMPARE(child.process.exitCode(), DWORD(7));
    // Our handle still refers to the ended process, which no longer runs.
    WT_VERIFY(!access.isRunning(opened.handle));
    char byte = 0;
    WT_VERIFY(!access.read(opened.handle, child.mapped, &byte, 1));
}

WT_TEST(closeReleasesTheHandle)
{
    Child child;
    WT_VERIFY(child.start());
    WindowsProcessAccess access;
    const auto handle = access.open(child.process.id());
    WT_VERIFY(handle != 0);
    access.close(handle);
    DWORD flags = 0;
    WT_VERIFY(!GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags));
    access.close(0); // closing nothing is harmless
}
