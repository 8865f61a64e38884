// The RAM as the emulator makes it on Linux: a shared-memory file /dev/shm/dolphin-emu.PID,
// unlinked right after it is opened (so maps shows it "(deleted)"), the RAM a shared view of
// its first 32 MiB. Below the RAM lie a 32 MiB view of a later part of the same file (zeros,
// as the emulator's fake virtual memory) and 32 MiB of private anonymous memory; above it a
// guard page that cannot be read. Zero-filled 32 MiB views of memory files of their own may
// lie below all of them and above the guard page (setZeroViews): shared mappings at offset 0,
// as the RAM is, that hold no game.
#include "tools/emulator/EmulatedRam.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

struct EmulatedRam::Platform
{
    std::uint8_t* reservation = nullptr;
    std::size_t reservationSize = 0;
    std::uint8_t* ram = nullptr;
    std::vector<std::uint8_t*> zeroViews; // lowest first
    std::vector<std::uint8_t*> holes;     // page starts
};

EmulatedRam::EmulatedRam() : platform(std::make_unique<Platform>()) {}

EmulatedRam::~EmulatedRam()
{
    unmap();
}

bool EmulatedRam::map(std::string& error)
{
    unmap();
    const std::string name = "/dolphin-emu." + std::to_string(getpid());
    auto fail = [&](const char* what) {
        error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };

    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        shm_unlink(name.c_str()); // left behind by an earlier process with our id
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0)
        return fail("shm_open");
    shm_unlink(name.c_str());
    if (ftruncate(fd, 2 * Size) != 0) {
        ::close(fd);
        return fail("ftruncate");
    }

    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t below = static_cast<std::size_t>(zeroBelow) * Size;
    const std::size_t total = below + 3 * Size + page + static_cast<std::size_t>(zeroAbove) * Size;
    void* reserved =
        mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        ::close(fd);
        return fail("mmap");
    }
    auto* lowest = static_cast<std::uint8_t*>(reserved);
    auto* base = lowest + below;
    const int rw = PROT_READ | PROT_WRITE;
    const bool mapped =
        mmap(base, Size, rw, MAP_SHARED | MAP_FIXED, fd, Size) != MAP_FAILED &&
        mmap(base + Size, Size, rw, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
             0) != MAP_FAILED &&
        mmap(base + 2 * Size, Size, rw, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
    int mapErrno = errno;
    ::close(fd); // the views keep the file alive
    bool zeroMapped = true;
    auto mapZeroView = [&](std::uint8_t* at) {
        const int zeroFd = memfd_create("dolphin-emu-zero", MFD_CLOEXEC);
        const bool viewMapped = zeroFd >= 0 && ftruncate(zeroFd, Size) == 0 &&
                                mmap(at, Size, rw, MAP_SHARED | MAP_FIXED, zeroFd, 0) != MAP_FAILED;
        if (!viewMapped)
            mapErrno = errno;
        if (zeroFd >= 0)
            ::close(zeroFd);
        platform->zeroViews.push_back(at);
        zeroMapped = zeroMapped && viewMapped;
    };
    for (int k = 0; k < zeroBelow && mapped; ++k)
        mapZeroView(lowest + static_cast<std::size_t>(k) * Size);
    for (int k = 0; k < zeroAbove && mapped; ++k)
        mapZeroView(base + 3 * Size + page + static_cast<std::size_t>(k) * Size);
    if (!mapped || !zeroMapped) {
        munmap(lowest, total);
        platform->zeroViews.clear();
        errno = mapErrno;
        return fail("mmap");
    }
    platform->reservation = lowest;
    platform->reservationSize = total;
    platform->ram = base + 2 * Size;
    return true;
}

void EmulatedRam::unmap()
{
    if (platform->reservation)
        munmap(platform->reservation, platform->reservationSize);
    platform->reservation = nullptr;
    platform->ram = nullptr;
    platform->zeroViews.clear();
    platform->holes.clear();
}

bool EmulatedRam::addHole(std::uint32_t offset)
{
    if (!platform->ram || offset >= Size)
        return false;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::uint8_t* start = platform->ram + offset / page * page;
    if (mprotect(start, page, PROT_NONE) != 0)
        return false;
    platform->holes.push_back(start);
    return true;
}

void EmulatedRam::openHoles(bool open)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::uint8_t* start : platform->holes)
        mprotect(start, page, open ? PROT_READ | PROT_WRITE : PROT_NONE);
}

std::vector<std::uint64_t> EmulatedRam::zeroViewAddresses() const
{
    std::vector<std::uint64_t> addresses;
    for (std::uint8_t* view : platform->zeroViews)
        addresses.push_back(reinterpret_cast<std::uintptr_t>(view));
    return addresses;
}

std::uint8_t* EmulatedRam::data() const
{
    return platform->ram;
}

std::uint64_t EmulatedRam::address() const
{
    return reinterpret_cast<std::uintptr_t>(platform->ram);
}
