#pragma once

struct Game;

// Connects the program to one emulator. The tracker holds the one agent by value and only
// ever calls it on the GUI thread.
class Agent
{
public:
    // Finds the emulator and the game; true when attached.
    virtual bool attach() = 0;
    // Releases the emulator process, if one is open.
    virtual void close() = 0;
    // Refreshes the record from the emulator's memory; false once the emulator is lost
    // (the process has been closed by then).
    virtual bool read(Game* game) = 0;

protected:
    // Never deleted through this base: the agent is a member of its owner.
    ~Agent() = default;
};
