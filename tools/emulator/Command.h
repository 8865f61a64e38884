#pragma once

#include <cstdint>
#include <string>

// One instruction to the stand-in emulator: a line of standard input in lockstep mode, or the
// part of a scenario line after its frame number.
struct Command
{
    enum class Kind
    {
        Set,     // set TARGET FIELD VALUE
        Version, // version 0|1|2|pal
        Disc,    // disc ID REVISION
        Stop,    // stop
        Start,   // start
        Exit,    // exit CODE
        Ram,     // ram
        Views,   // views
        Step,    // step [FRAMES]
        Hole,    // hole OFFSET
    };

    Kind kind = Kind::Stop;
    int port = -1;          // Set: -1 for a match-wide field, 0 to 3 for ports 1 to 4
    int field = 0;          // Set: index into the match or port field table
    std::uint32_t bits = 0; // Set: the value as stored (floats as their bits)
    int version = 2;        // Version: 0, 1, 2 or 3 (PAL)
    char disc[4] = {};      // Disc
    int revision = 0;       // Disc
    long number = 0;        // Exit: the code; Step: the frames; Hole: the RAM offset
};

// Parses one command; false with a reason when the line is not one.
bool parseCommand(const std::string& line, Command& command, std::string& error);

// "0".."2" or "pal"; -1 otherwise.
int parseVersion(const std::string& text);
