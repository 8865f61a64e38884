#include "emulator/LinuxProcessAccess.h"

#include "emulator/PidfdStatus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

// A handle carries the process id (for /proc and process_vm_readv) in its upper half and the
// pidfd (which pins the identity of the process) in its lower half.
static_assert(sizeof(ProcessAccess::Handle) >= 8, "a handle holds a pid and a pidfd");

namespace {

pid_t pidOf(ProcessAccess::Handle handle)
{
    return static_cast<pid_t>(handle >> 32);
}

int pidfdOf(ProcessAccess::Handle handle)
{
    return static_cast<int>(handle & 0xFFFFFFFF);
}

// The helpers below take a process's folder as `at` (an open /proc, or AT_FDCWD) and `pid`
// (its number, or the proc folder and its number), so that a scan resolves no "/proc" per
// process.

enum class Exe
{
    Named,      // the link was read
    Missing,    // there is no executable: a kernel thread, or a process that has ended
    Unreadable, // not ours to read (another user's process without the capability)
};

// The file name of PID/exe; a replaced executable keeps its name.
Exe exeName(int at, const char* pid, std::string& name)
{
    char path[256];
    std::snprintf(path, sizeof path, "%s/exe", pid);
    char target[4096];
    const ssize_t length = readlinkat(at, path, target, sizeof target);
    if (length < 0 && errno == ENOENT)
        return Exe::Missing;
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target))
        return Exe::Unreadable;
    std::string_view full(target, static_cast<std::size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (full.size() > deleted.size() && full.substr(full.size() - deleted.size()) == deleted)
        full.remove_suffix(deleted.size());
    const auto slash = full.rfind('/');
    name.assign(slash == std::string_view::npos ? full : full.substr(slash + 1));
    return name.empty() ? Exe::Unreadable : Exe::Named;
}

// Reads up to `size` bytes of a small /proc file; 0 when it cannot be read. The files read
// here are made whole at the first read, which one call takes.
std::size_t readSmallFile(int at, const char* path, char* text, std::size_t size)
{
    const int file = openat(at, path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    const ssize_t got = ::read(file, text, size);
    ::close(file);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool isZombie(int at, const char* pid)
{
    char path[256];
    std::snprintf(path, sizeof path, "%s/stat", pid);
    char text[1024]; // the state comes within the first 64 bytes past the command name
    const std::string_view stat(text, readSmallFile(at, path, text, sizeof text));
    // The state follows the command name, which is in parentheses and may hold anything.
    const auto close = stat.rfind(')');
    return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool commName(int at, const char* pid, std::string& name)
{
    char path[256];
    std::snprintf(path, sizeof path, "%s/comm", pid);
    char text[64]; // the kernel keeps 15 bytes and a line feed
    std::size_t length = readSmallFile(at, path, text, sizeof text);
    while (length > 0 && text[length - 1] == '\n')
        --length;
    name.assign(text, length);
    return !name.empty();
}

// Whether the name is looked for; every name is when there is no list.
bool wanted(const std::string& name, const std::vector<std::string>* names)
{
    return !name.empty() &&
           (!names || std::find(names->begin(), names->end(), name) != names->end());
}

// `comm` (cut at 15 characters) stands in for a name only when exe cannot be read, and never
// for a process that has ended (a zombie).
bool currentName(int at, const char* pid, std::string& name)
{
    switch (exeName(at, pid, name)) {
    case Exe::Named:
        return true;
    case Exe::Missing:
        return false;
    case Exe::Unreadable:
        break;
    }
    return commName(at, pid, name) && !isZombie(at, pid);
}

// The id the system gave last to a process or thread of the reader's namespace (the last
// field of loadavg); -1 when it cannot be read.
long newestId(int at)
{
    char text[256];
    const std::size_t length = readSmallFile(at, "loadavg", text, sizeof text - 1);
    if (length == 0)
        return -1;
    text[length] = '\0';
    const char* last = std::strrchr(text, ' ');
    if (!last)
        return -1;
    char* end = nullptr;
    const long id = std::strtol(last + 1, &end, 10);
    return end != last + 1 && (*end == '\n' || *end == '\0') && id >= 0 ? id : -1;
}

// Whether the folder lists the processes of this process's own namespace, whose newest id
// loadavg tells: its "self" names this process by the id it has here. A proc folder of an
// outer namespace lists processes made where that newest id does not count them.
bool showsOurNamespace(int at)
{
    char target[32];
    const ssize_t length = readlinkat(at, "self", target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return std::strtol(target, nullptr, 10) == static_cast<long>(getpid()) &&
           std::strspn(target, "0123456789") == static_cast<std::size_t>(length);
}

// Whether the pidfd's process is surely still there; false also when that cannot be told.
bool alive(int pidfd)
{
    return PidfdStatus::of(pidfd) == PidfdStatus::State::Running;
}

ProcessAccess::RegionType typeOf(const char* permissions, unsigned long long offset,
                                 unsigned long inode)
{
    const bool shared = permissions[3] == 's';
    if (inode == 0)
        return ProcessAccess::RegionType::Private;
    if (shared)
        return offset == 0 ? ProcessAccess::RegionType::Mapped : ProcessAccess::RegionType::Other;
    return ProcessAccess::RegionType::Image;
}

} // namespace

LinuxProcessAccess::LinuxProcessAccess(std::string procFolder) : procFolder(std::move(procFolder))
{}

LinuxProcessAccess::~LinuxProcessAccess()
{
    if (proc)
        closedir(proc);
}

bool LinuxProcessAccess::isElevated()
{
    if (geteuid() == 0)
        return true;
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective & CAP_TO_MASK(CAP_SYS_PTRACE)) != 0;
}

std::vector<ProcessAccess::ProcessEntry> LinuxProcessAccess::processes()
{
    return scan(nullptr);
}

std::vector<ProcessAccess::ProcessEntry>
LinuxProcessAccess::processesNamed(const std::vector<std::string>& names)
{
    return scan(&names);
}

std::vector<ProcessAccess::ProcessEntry>
LinuxProcessAccess::scan(const std::vector<std::string>* names)
{
    std::vector<ProcessEntry> result;
    if (!proc) {
        proc = opendir(procFolder.c_str());
        if (!proc)
            return result;
        countsOurProcesses = showsOurNamespace(dirfd(proc));
    }
    ++scans;
    const int at = dirfd(proc);
    // Listing the folder is the larger part of a scan. When no process has been made since
    // the last listing (the newest id is the same: every process or thread made takes a new
    // one), the processes of now are among those it found, and the list is walked instead.
    const long newest = countsOurProcesses ? newestId(at) : -1;
    const bool noneMade = names && newest >= 0 && newest == listedNewest;
    listed.clear();
    if (noneMade) {
        char pid[16];
        for (Known& process : known) {
            std::snprintf(pid, sizeof pid, "%u", process.id);
            listed.push_back(std::move(process));
            visit(at, pid, listed.back(), false, names, result);
        }
    } else {
        rewinddir(proc); // lists the processes of now
        while (const dirent* entry = readdir(proc)) {
            char* end = nullptr;
            const unsigned long number = std::strtoul(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || number == 0)
                continue;
            const auto id = static_cast<ProcessId>(number);
            Known* process = carryOver(id);
            const bool isNew = !process;
            if (isNew) {
                listed.push_back({id, Known::Kind::NoExecutable, scans, {}});
                process = &listed.back();
            }
            visit(at, entry->d_name, *process, isNew, names, result);
        }
        listedNewest = newest;
        const auto byId = [](const Known& a, const Known& b) { return a.id < b.id; };
        if (!std::is_sorted(listed.begin(), listed.end(), byId))
            std::sort(listed.begin(), listed.end(), byId);
    }
    known.swap(listed);
    snapshot = result;
    return result;
}

void LinuxProcessAccess::visit(int at, const char* pid, Known& process, bool isNew,
                               const std::vector<std::string>* names,
                               std::vector<ProcessEntry>& result)
{
    if (isNew) {
        readProcess(at, pid, process);
    } else if (process.kind == Known::Kind::NoExecutable) {
        return; // no executable can come to a process that has none
    } else if (wanted(process.name, names) || scans - process.firstScan < YoungScans ||
               (process.id + scans) % RereadCycle == 0) {
        // A wanted name is confirmed at every scan; the others are read while young, then
        // once a cycle, so that an exec into a wanted name is seen in time.
        readProcess(at, pid, process);
    }
    if (process.kind == Known::Kind::NoExecutable || !wanted(process.name, names))
        return;
    if (process.kind == Known::Kind::Comm && isZombie(at, pid)) {
        process.kind = Known::Kind::NoExecutable;
        return;
    }
    result.push_back({process.name, process.id});
}

void LinuxProcessAccess::readProcess(int at, const char* pid, Known& process)
{
    switch (exeName(at, pid, process.name)) {
    case Exe::Named:
        process.kind = Known::Kind::Executable;
        return;
    case Exe::Missing:
        process.kind = Known::Kind::NoExecutable;
        process.name.clear();
        return;
    case Exe::Unreadable:
        process.kind = Known::Kind::Comm;
        if (!commName(at, pid, process.name))
            process.name.clear(); // no name to match; read again on the cycle
        return;
    }
}

LinuxProcessAccess::Known* LinuxProcessAccess::carryOver(ProcessId id)
{
    const auto found =
        std::lower_bound(known.begin(), known.end(), id,
                         [](const Known& k, ProcessId wantedId) { return k.id < wantedId; });
    if (found == known.end() || found->id != id)
        return nullptr;
    listed.push_back(std::move(*found));
    return &listed.back();
}

ProcessAccess::Handle LinuxProcessAccess::open(ProcessId id)
{
    const long pidfd = syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0);
    if (pidfd < 0)
        return 0;
    const Handle handle = (static_cast<Handle>(id) << 32) | static_cast<std::uint32_t>(pidfd);

    // The id may have been handed to another program since the snapshot. The pidfd now pins
    // whichever process holds it: check that it is the program the snapshot named, and that
    // it has not ended (a process that has ended is not opened).
    bool same = true;
    for (const auto& entry : snapshot) {
        if (entry.id == id) {
            char pid[256];
            std::snprintf(pid, sizeof pid, "%s/%u", procFolder.c_str(), id);
            std::string name;
            same = currentName(AT_FDCWD, pid, name) && name == entry.executableName;
            break;
        }
    }
    if (!same || !alive(static_cast<int>(pidfd))) {
        close(handle);
        return 0;
    }
    return handle;
}

bool LinuxProcessAccess::regionAt(Handle process, Address address, Region& region)
{
    if (process == 0)
        return false;
    if (address == 0 || regionsOf != process) {
        regionsOf = 0;
        regions.clear();
        char path[256];
        std::snprintf(path, sizeof path, "%s/%d/maps", procFolder.c_str(), pidOf(process));
        FILE* maps = std::fopen(path, "re");
        if (!maps)
            return false;
        char* line = nullptr;
        std::size_t capacity = 0;
        while (getline(&line, &capacity, maps) > 0) {
            unsigned long long start, end, offset;
            unsigned long inode;
            char permissions[8];
            unsigned major, minor;
            if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %lu", &start, &end, permissions,
                            &offset, &major, &minor, &inode) != 7 ||
                std::strlen(permissions) < 4 || end <= start)
                continue;
            regions.push_back({start, end - start, typeOf(permissions, offset, inode)});
        }
        std::free(line);
        std::fclose(maps);
        // Read from the right process only if it has not ended since the pidfd was opened.
        if (!alive(pidfdOf(process))) {
            regions.clear();
            return false;
        }
        regionsOf = process;
    }
    for (const auto& candidate : regions) {
        if (candidate.base + candidate.size > address) {
            region = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// One process_vm_readv of exactly `size` bytes.
bool readWhole(pid_t pid, ProcessAccess::Address address, void* destination, std::size_t size)
{
    iovec local{destination, size};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

} // namespace

bool LinuxProcessAccess::read(Handle process, Address address, void* destination, std::size_t size)
{
    // The bytes came from the opened process only if it had not ended by the read.
    return process != 0 && readWhole(pidOf(process), address, destination, size) &&
           alive(pidfdOf(process));
}

std::size_t LinuxProcessAccess::readBatch(Handle process, Block* blocks, std::size_t count)
{
    return gather(process, blocks, count, true);
}

std::size_t LinuxProcessAccess::readBatchUnconfirmed(Handle process, Block* blocks,
                                                     std::size_t count)
{
    return gather(process, blocks, count, false);
}

bool LinuxProcessAccess::readsConfirmed(Handle process)
{
    return process != 0 && alive(pidfdOf(process));
}

std::size_t LinuxProcessAccess::gather(Handle process, Block* blocks, std::size_t count,
                                       bool confirmEach)
{
    // A tick's batches are a handful of blocks; longer ones go in slices of this many.
    constexpr std::size_t Slice = 16;
    for (std::size_t k = 0; k < count; ++k)
        blocks[k].read = false;
    if (process == 0)
        return 0;
    const pid_t pid = pidOf(process);
    std::size_t done = 0;
    for (std::size_t first = 0; first < count; first += Slice) {
        const std::size_t n = std::min(Slice, count - first);
        Block* slice = blocks + first;
        iovec local[Slice];
        iovec remote[Slice];
        for (std::size_t k = 0; k < n; ++k) {
            local[k] = {slice[k].destination, slice[k].size};
            remote[k] = {reinterpret_cast<void*>(static_cast<std::uintptr_t>(slice[k].address)),
                         slice[k].size};
        }
        const ssize_t got = process_vm_readv(pid, local, n, remote, n, 0);
        // The call stops at the first block it cannot read, possibly inside it. The blocks
        // before are whole; that one and the rest are read on their own, so that one bad
        // block costs the others nothing.
        std::size_t whole = 0;
        std::size_t end = 0;
        const std::size_t arrived = got > 0 ? static_cast<std::size_t>(got) : 0;
        while (whole < n && end + slice[whole].size <= arrived) {
            end += slice[whole].size;
            slice[whole++].read = true;
        }
        for (std::size_t k = whole; k < n; ++k)
            slice[k].read = readWhole(pid, slice[k].address, slice[k].destination, slice[k].size);
        // The slice's bytes came from the opened process only if it had not ended by its
        // reads; once it has, no block can be read.
        if (confirmEach && !alive(pidfdOf(process))) {
            for (std::size_t k = 0; k < n; ++k)
                slice[k].read = false;
            return done;
        }
        for (std::size_t k = 0; k < n; ++k)
            done += slice[k].read ? 1 : 0;
    }
    return done;
}

bool LinuxProcessAccess::isRunning(Handle process)
{
    // A check that fails is no news of the end; the reads still demand a process surely alive.
    return process != 0 && PidfdStatus::of(pidfdOf(process)) != PidfdStatus::State::Ended;
}

void LinuxProcessAccess::close(Handle process)
{
    if (process == 0)
        return;
    if (regionsOf == process) {
        regionsOf = 0;
        regions.clear();
    }
    ::close(pidfdOf(process));
}
