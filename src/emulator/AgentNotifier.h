#pragma once

// How the agent reaches the user. The program plugs in Qt message boxes; tests record the
// calls. Kept apart from the agent so that the agent needs no GUI library.
class AgentNotifier
{
public:
    virtual ~AgentNotifier() = default;

    // A critical message titled "Error" with a single Close button and no parent window;
    // returns once the user has closed it.
    virtual void showError(const char* text) = 0;

    // Ends the process at once with `code`, without returning to the caller's event loop.
    // Only a test's notifier returns from it.
    virtual void exitProcess(int code) = 0;
};
