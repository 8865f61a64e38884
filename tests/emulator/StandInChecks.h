#pragma once

#include <string>

// The agent against the stand-in emulator as a real process, through the platform's process
// access. Plain C++, so that a Windows build can run the same checks; each returns an empty
// string when it holds and a description of the fault otherwise.
namespace StandInChecks {

// The agent finds the RAM past the decoy regions and reads the disc.
std::string attachesPastDecoys();
// With `below` zero-filled views of the RAM's size under the RAM and `above` over it, the
// agent passes over those without a game and attaches to the RAM.
std::string attachesPastZeroViews(int below, int above);
// Every field of every block, at the addresses of version 0, 1, 2 or 3 (PAL).
std::string readsEveryBlock(int version);
// A block that cannot be read in the middle of a batch (the controller entries, port 2's
// entity block) keeps its fields' values; the blocks around it are read.
std::string unreadableBlocksInABatch();
// Another revision loaded while attached: read fails without a message; the next attach
// takes the new column.
std::string versionChangeDetachesSilently();
// The game stopped with the emulator left open: the agent lets go silently after a second
// and attaches to the next game's RAM.
std::string stoppedGameIsFoundAgain();
// The emulator exits: one message that says so, nothing held open; a new emulator is attached
// again.
std::string endedEmulatorShowsOneMessage();
// The demo series scenario, stepped through once: three games start and end, then it loops.
std::string demoSeriesPlays(const std::string& scenarioPath);

} // namespace StandInChecks
