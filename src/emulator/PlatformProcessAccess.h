#pragma once

#include "emulator/ProcessAccess.h"

#include <memory>

// The process access of the platform the program was built for: LinuxProcessAccess or
// WindowsProcessAccess.
std::unique_ptr<ProcessAccess> createPlatformProcessAccess();
