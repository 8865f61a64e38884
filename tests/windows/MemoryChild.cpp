// A child process for the process-access tests: it holds a 32 MiB view of an anonymous file
// mapping and a 32 MiB private region followed by free address space, tells their
// addresses, and exits with the code it is sent.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

int main()
{
    const SIZE_T size = 0x2000000;
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), nullptr);
    auto* mapped = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size));
    // The private region is followed by free address space: a read running past its end
    // must fail. It lies high up, because Wine keeps the free space of the low addresses
    // reserved, and reads there give zeros where Windows refuses them.
    void* probe = VirtualAlloc(reinterpret_cast<void*>(0x300000000000ull), size + 0x100000,
                               MEM_RESERVE, PAGE_NOACCESS);
    VirtualFree(probe, 0, MEM_RELEASE);
    auto* committed =
        static_cast<char*>(VirtualAlloc(probe, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!mapped || !committed)
        return 2;
    std::memcpy(mapped, "MAPD", 4);
    std::memcpy(mapped + size - 4, "LAST", 4);
    std::memcpy(committed, "PRIV", 4);

    std::printf("%llx %llx %llx\n", (unsigned long long)(uintptr_t)mapped,
                (unsigned long long)(uintptr_t)committed,
                (unsigned long long)(uintptr_t)GetModuleHandleW(nullptr));
    std::fflush(stdout);

    char line[64];
    while (std::fgets(line, sizeof(line), stdin))
        if (std::strncmp(line, "exit ", 5) == 0)
            return std::atoi(line + 5);
    return 0;
}
