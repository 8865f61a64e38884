#pragma once

#include "emulator/AgentNotifier.h"

// Shows the agent's fatal conditions as critical message boxes titled "Error" with a single
// Close button and no parent window.
class MessageBoxNotifier final : public AgentNotifier
{
public:
    // Runs a nested event loop until the user closes the box.
    void showError(const char* text) override;
    // Ends the process with `code` at once; nothing returns to the event loop.
    void exitProcess(int code) override;
};
