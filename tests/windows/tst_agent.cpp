// The agent and the Win32 process layer against stand-in emulators (Dolphin.exe) run as
// processes: the same checks as on Linux.
#include "StandInChecks.h"
#include "WinTest.h"

#include <windows.h>

#define WT_NO_FAULT(check)                                                                         \
    do {                                                                                           \
        const std::string fault = (check);                                                         \
        if (!fault.empty()) {                                                                      \
            ::wintest::fail(__FILE__, __LINE__, fault);                                            \
            return;                                                                                \
        }                                                                                          \
    } while (false)

WT_TEST(attachesPastDecoys)
{
    WT_NO_FAULT(StandInChecks::attachesPastDecoys());
}

WT_TEST(readsEveryBlock)
{
    const char* names[] = {"revision 0", "revision 1", "revision 2", "PAL"};
    for (int version = 0; version < 4; ++version) {
        wintest::Row row(names[version]);
        WT_NO_FAULT(StandInChecks::readsEveryBlock(version));
    }
}

WT_TEST(versionChangeDetachesSilently)
{
    WT_NO_FAULT(StandInChecks::versionChangeDetachesSilently());
}

WT_TEST(stoppedGameIsFoundAgain)
{
    WT_NO_FAULT(StandInChecks::stoppedGameIsFoundAgain());
}

WT_TEST(endedEmulatorShowsOneMessage)
{
    WT_NO_FAULT(StandInChecks::endedEmulatorShowsOneMessage());
}

WT_TEST(demoSeriesPlays)
{
    // The sub-build puts the scenario beside its bin folder, as the Linux build does.
    wchar_t path[MAX_PATH];
    std::wstring exe(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    char narrow[MAX_PATH * 3];
    const int n = WideCharToMultiByte(CP_UTF8, 0, folder.c_str(), -1, narrow, sizeof narrow,
                                      nullptr, nullptr);
    WT_VERIFY(n > 0);
    WT_NO_FAULT(
        StandInChecks::demoSeriesPlays(std::string(narrow) + "\\..\\scenarios\\demo.scenario"));
}
