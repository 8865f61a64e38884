#pragma once

#include "emulator/AgentNotifier.h"

#include <string>
#include <vector>

// Records the agent's messages and exit requests instead of showing or ending anything.
class CollectingNotifier final : public AgentNotifier
{
public:
    explicit CollectingNotifier(std::vector<std::string>* messages, std::vector<int>* exitCodes)
        : messages(messages), exitCodes(exitCodes)
    {}
    void showError(const char* text) override { messages->push_back(text); }
    void exitProcess(int code) override { exitCodes->push_back(code); }

private:
    std::vector<std::string>* messages;
    std::vector<int>* exitCodes;
};
