/*
 * Runs the emulated game: commands change the disc header, the stored values or the mapping of the
 * RAM, and a scenario feeds such commands in frame by frame. The stored state is the master copy
 * and layOut copies it into RAM, so changes made while the game is stopped show up at the next
 * start. Both outside callers and advance go through execute, and a looping scenario returns to
 * its beginning through restart.
 */
#include "tools/emulator/StandIn.h"

#include "game/MemoryMap.h"

#include <cstdio>
#include <cstring>

StandIn::StandIn(int version, const Scenario* scenario)
    : startVersion(version), version(version), scenario(scenario)
{
    useVersion(version);
}

// The disc of a version: revisions 0 to 2 of "GALE", or "GALP".
void StandIn::useVersion(int chosen)
{
    version = chosen;
    // Four letters without a terminating zero, so disc must not be used as a C string.
    std::memcpy(disc, chosen == 3 ? "GALP" : "GALE", 4);
    revision = chosen == 3 ? 0 : chosen;
}

// Does nothing while no RAM is mapped. The writes stand between the openHoles calls because a
// value may lie in a page that was made a hole.
void StandIn::layOut()
{
    std::uint8_t* bytes = ram.data();
    if (!bytes)
        return;
    ram.openHoles(true);
    std::memcpy(bytes + MemoryMap::DiscId.offsets[0], disc, 4);
    bytes[MemoryMap::Revision.offsets[0]] = static_cast<std::uint8_t>(revision);
    image.write(bytes, version);
    ram.openHoles(false);
}

bool StandIn::start(std::string& error)
{
    if (!ram.map(error))
        return false;
    layOut();
    return true;
}

std::string StandIn::execute(const Command& command)
{
    std::string error;
    switch (command.kind) {
    case Command::Kind::Set:
        image.set(command.port, command.field, command.bits);
        layOut();
        return "ok";
    case Command::Kind::Version:
        // The old places are cleared before useVersion runs, because clear works out addresses
        // from the version; afterwards the old values would stay behind.
        if (ram.data()) {
            ram.openHoles(true);
            image.clear(ram.data(), version);
            ram.openHoles(false);
        }
        useVersion(command.version);
        layOut();
        return "ok";
    case Command::Kind::Disc:
        // Leaves version alone, so the values keep their addresses whatever the header says. The
        // next useVersion overwrites this header.
        std::memcpy(disc, command.disc, 4);
        revision = command.revision;
        layOut();
        return "ok";
    case Command::Kind::Hole:
        if (!ram.addHole(static_cast<std::uint32_t>(command.number)))
            return "error no game running";
        return "ok";
    case Command::Kind::Stop:
        ram.unmap();
        return "ok";
    case Command::Kind::Start:
        // A fresh shared-memory file, as when the user starts the next game.
        return start(error) ? "ok" : "error " + error;
    case Command::Kind::Exit:
        // The emulator lets go of the RAM a moment before its process ends.
        ram.unmap();
        exiting = true;
        code = static_cast<int>(command.number);
        return "ok";
    case Command::Kind::Ram: {
        if (!ram.data())
            return "ok none";
        char text[32];
        std::snprintf(text, sizeof text, "ok 0x%llx",
                      static_cast<unsigned long long>(ram.address()));
        return text;
    }
    case Command::Kind::Views: {
        std::string answer = "ok";
        for (std::uint64_t address : ram.zeroViewAddresses()) {
            char text[32];
            std::snprintf(text, sizeof text, " 0x%llx", static_cast<unsigned long long>(address));
            answer += text;
        }
        return answer;
    }
    case Command::Kind::Step:
        if (!scenario)
            return "error no scenario to step through";
        // Ends early when an entry asks to exit. After the last frame of a looping pass the answer
        // is "ok 0".
        for (long k = 0; k < command.number && !exiting; ++k)
            advance();
        return "ok " + std::to_string(current);
    }
    return "error unknown command";
}

// Clears under the version in force now, which the scenario may have switched, before going back
// to the first one. If the scenario stopped the game, a new RAM is mapped.
void StandIn::restart()
{
    if (ram.data()) {
        ram.openHoles(true);
        image.clear(ram.data(), version);
        ram.openHoles(false);
    }
    image.reset();
    useVersion(startVersion);
    std::string error;
    if (!ram.data() && !start(error))
        std::fprintf(stderr, "dolphin-emu: %s\n", error.c_str());
    layOut();
}

void StandIn::advance()
{
    if (!scenario || finished)
        return;
    const auto& entries = scenario->entries();
    // Entries are sorted by frame, so next stops at the first entry of a later frame and resumes
    // there. A failing command is reported and the rest still run.
    for (; next < entries.size() && entries[next].frame == current && !exiting; ++next) {
        const std::string reply = execute(entries[next].command);
        if (reply.compare(0, 5, "error") == 0)
            std::fprintf(stderr, "dolphin-emu: frame %ld: %s\n", current, reply.c_str());
    }
    if (++current < scenario->length())
        return;
    // Without looping, the last values stay in RAM and further calls return at once.
    if (!scenario->loops()) {
        finished = true;
        return;
    }
    current = 0;
    next = 0;
    restart();
}
