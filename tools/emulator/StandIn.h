#pragma once

#include "tools/emulator/Command.h"
#include "tools/emulator/EmulatedRam.h"
#include "tools/emulator/GameImage.h"
#include "tools/emulator/Scenario.h"

#include <string>

// The stand-in emulator's state: the RAM of the running game (if any), the disc in it and the
// game's values, changed by commands from standard input or from a scenario.
class StandIn
{
public:
    // `scenario` may be null; it must outlive the stand-in.
    StandIn(int version, const Scenario* scenario);

    // Zero-filled views of the RAM's size below and above the RAM of every game from the
    // first on (EmulatedRam::setZeroViews); before start().
    void setZeroViews(int below, int above) { ram.setZeroViews(below, above); }
    // Starts the first game; false with a reason when the RAM cannot be made.
    bool start(std::string& error);

    // Carries out one command and returns its acknowledgment: "ok", "ok " + data, or
    // "error " + reason.
    std::string execute(const Command& command);

    // Plays one frame of the scenario, then moves to the next (over to the start state after
    // the last frame of a looping scenario).
    void advance();

    bool exitRequested() const { return exiting; }
    int exitCode() const { return code; }
    long frame() const { return current; }

private:
    void useVersion(int version);
    void layOut();
    void restart();

    EmulatedRam ram;
    GameImage image;
    const int startVersion;
    int version;
    char disc[4];
    int revision = 0;

    const Scenario* scenario;
    long current = 0;
    std::size_t next = 0;
    bool finished = false;

    bool exiting = false;
    int code = 0;
};
