#include "PlatformProcessAccess.h"

#if defined(_WIN32)
#include "WindowsProcessAccess.h"
using PlatformAccess = WindowsProcessAccess;
#else
#include "LinuxProcessAccess.h"
using PlatformAccess = LinuxProcessAccess;
#endif

std::unique_ptr<ProcessAccess> createPlatformProcessAccess()
{
    return std::make_unique<PlatformAccess>();
}
