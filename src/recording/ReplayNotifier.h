#pragma once

#include "emulator/AgentNotifier.h"
#include "emulator/DolphinAgent.h"
#include "recording/ReplayScript.h"

#include <cstdio>
#include <cstring>

// In a replay the agent's message box is not shown again: the console says what it said,
// and the script plays what the user did while it was open.
class ReplayNotifier final : public AgentNotifier
{
public:
    // `script` outlives this notifier.
    explicit ReplayNotifier(ReplayScript& script) : script(script) {}

    void showError(const char* text) override
    {
        std::fprintf(stderr, "ringside-replay: the recorded program showed the message \"%s\"\n",
                     text);
        // A recording of an earlier version said the same in other words.
        const bool closed = std::strcmp(text, DolphinAgent::EmulatorClosedText) == 0;
        script.box(text, closed ? DolphinAgent::EarlierEmulatorClosedText : nullptr);
    }
    // A recording holds no run that lacked the rights: that program never attached.
    void exitProcess(int) override {}

private:
    ReplayScript& script;
};
