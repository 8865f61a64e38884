#pragma once

#include "emulator/AgentNotifier.h"
#include "recording/CallLog.h"

#include <memory>

// Shows the agent's messages through the real notifier and notes in the frame being
// recorded when a box opened and when the user closed it: what the user does meanwhile
// happens inside the tick.
class NotifierRecorder final : public AgentNotifier
{
public:
    // `log` outlives this notifier.
    NotifierRecorder(std::unique_ptr<AgentNotifier> inner, CallLog& log)
        : inner(std::move(inner)), log(log)
    {}

    void showError(const char* text) override
    {
        const bool recording = log.active();
        if (recording)
            log.boxShown(text);
        inner->showError(text);
        if (recording && log.active())
            log.boxClosed();
    }
    void exitProcess(int code) override { inner->exitProcess(code); }

private:
    std::unique_ptr<AgentNotifier> inner;
    CallLog& log;
};
