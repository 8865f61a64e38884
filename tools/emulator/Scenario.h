#pragma once

#include "tools/emulator/Command.h"

#include <istream>
#include <string>
#include <vector>

// A recorded game: commands to carry out at given frames, played at 60 frames per second
// (or a step at a time in lockstep mode). After its last frame it starts over from the
// stand-in's start state, unless it says "loop off".
class Scenario
{
public:
    struct Entry
    {
        long frame;
        Command command;
    };

    bool load(const std::string& path, std::string& error);
    bool parse(std::istream& in, std::string& error);

    // Entries in frame order; entries of one frame in the order of the file.
    const std::vector<Entry>& entries() const { return list; }
    // Frames in one pass.
    long length() const { return frames; }
    bool loops() const { return looping; }

private:
    std::vector<Entry> list;
    long frames = 1;
    bool looping = true;
};
