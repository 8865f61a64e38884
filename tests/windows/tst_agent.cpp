// The agent and the Win32 process layer against stand-in emulators (Dolphin.exe) run as
// processes: the same checks as on Linux.
#include "emulator/DolphinAgent.h"
#include "tests/emulator/CollectingNotifier.h"
#include "tests/emulator/StandInChecks.h"
#include "tests/emulator/StandInProcess.h"
#include "tests/windows/WinTest.h"

#include <memory>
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

// The region layouts: zero-filled views of the RAM's size below and above the RAM.
WT_TEST(attachesPastZeroViews)
{
    const struct
    {
        const char* name;
        int below;
        int above;
    } layouts[] = {
        {"no view", 0, 0},
        {"one below", 1, 0},
        {"one above", 0, 1},
        {"two below", 2, 0},
        {"one below, one above", 1, 1},
    };
    for (const auto& layout : layouts) {
        wintest::Row row(layout.name);
        WT_NO_FAULT(StandInChecks::attachesPastZeroViews(layout.below, layout.above));
    }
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

// The handles this process holds, counted by probing: Wine's GetProcessHandleCount always
// answers 0.
static int openHandles()
{
    int count = 0;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
    }
    return count;
}

// The tracker retries once a second for as long as the emulator runs without a game: the
// failed attempts must leave no snapshot or process handle behind.
WT_TEST(failedAttachesHoldNoHandles)
{
    StandInProcess::useOwnName();
    StandInProcess emulator;
    std::string error;
    WT_VERIFY(emulator.start({"--version", "2"}, error));
    WT_COMPARE(emulator.command("stop"), std::string("ok"));

    std::vector<std::string> messages;
    std::vector<int> exitCodes;
    DolphinAgent agent(std::make_unique<CollectingNotifier>(&messages, &exitCodes));
    const int before = openHandles();
    for (int attempt = 0; attempt < 5; ++attempt)
        WT_VERIFY(!agent.attach());
    WT_COMPARE(openHandles(), before);
    WT_VERIFY(agent.process == 0);

    // The next game's RAM appears: attached, with exactly one handle more.
    WT_COMPARE(emulator.command("start"), std::string("ok"));
    WT_VERIFY(agent.attach());
    WT_COMPARE(openHandles(), before + 1);
    agent.close();
    WT_COMPARE(openHandles(), before);
    WT_VERIFY(messages.empty() && exitCodes.empty());
}
