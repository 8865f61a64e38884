#pragma once

#include "emulator/AgentNotifier.h"

// The notifier an agent gets when none is plugged in: the message goes to standard error
// and the exit is immediate.
class ConsoleNotifier final : public AgentNotifier
{
public:
    void showError(const char* text) override;
    void exitProcess(int code) override;
};
