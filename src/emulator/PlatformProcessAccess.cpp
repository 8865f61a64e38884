/*
 * Picks the process access at compile time: WindowsProcessAccess when `_WIN32` is defined,
 * LinuxProcessAccess otherwise. The caller owns it.
 */
#include "emulator/PlatformProcessAccess.h"

#if defined(_WIN32)
#include "emulator/WindowsProcessAccess.h"
using PlatformAccess = WindowsProcessAccess;
#else
#include "emulator/LinuxProcessAccess.h"
using PlatformAccess = LinuxProcessAccess;
#endif

std::unique_ptr<ProcessAccess> createPlatformProcessAccess()
{
    return std::make_unique<PlatformAccess>();
}
