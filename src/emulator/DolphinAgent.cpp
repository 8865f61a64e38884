#include "DolphinAgent.h"

#include "ConsoleNotifier.h"
#include "Game.h"
#include "PlatformProcessAccess.h"

#include <cstdlib>

namespace {

constexpr std::uint32_t DiscIdMask = 0xFFFFFF00;    // the first three letters
constexpr std::uint32_t SupportedDisc = 0x47414C00; // "GAL"
constexpr std::uint8_t PalLetter = 'P';
constexpr const char* Blanks = " \t\r\n\f\v";

// The fields of a block that could not be read keep their values and report no change.
void keepController(Player& player)
{
    player.buttons.changed = false;
    for (auto& axis : player.analog)
        axis.changed = false;
}

void keepStaticBlock(Player& player)
{
    player.character.changed = false;
    player.entity.changed = false;
    player.suicides.changed = false;
    player.stocks.changed = false;
    player.damage.changed = false;
    for (auto& counter : player.kills)
        counter.changed = false;
}

void keepFighterBlock(Player& player)
{
    player.actionState.changed = false;
    player.positionX.changed = false;
    player.heightA.changed = false;
    player.heightB.changed = false;
}

} // namespace

DolphinAgent::DolphinAgent(std::unique_ptr<AgentNotifier> notifier,
                           std::unique_ptr<ProcessAccess> access, Clock clock)
    : access(access ? std::move(access) : createPlatformProcessAccess()),
      notifier(notifier ? std::move(notifier) : std::make_unique<ConsoleNotifier>()),
      clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)),
      names(emulatorNames())
{}

DolphinAgent::~DolphinAgent()
{
    close();
}

std::vector<std::string> DolphinAgent::emulatorNames()
{
    std::vector<std::string> result;
    if (const char* list = std::getenv("RINGSIDE_EMULATOR_NAMES")) {
        std::string name;
        for (const char* c = list;; ++c) {
            if (*c == ',' || *c == '\0') {
                // "a, b" is written for "a,b": blanks around a name are never part of it.
                const auto first = name.find_first_not_of(Blanks);
                if (first != std::string::npos)
                    result.push_back(name.substr(first, name.find_last_not_of(Blanks) - first + 1));
                name.clear();
                if (*c == '\0')
                    break;
            } else {
                name += *c;
            }
        }
        if (!result.empty())
            return result;
    }
#if defined(_WIN32)
    return {"Dolphin.exe"};
#else
    return {"dolphin-emu", "dolphin-emu-nogui"};
#endif
}

bool DolphinAgent::isElevated()
{
    return access->isElevated();
}

void DolphinAgent::reverseCopy(void* destination, const void* source, std::size_t n)
{
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    for (std::size_t i = 0; i < n; ++i)
        to[i] = from[n - 1 - i];
}

bool DolphinAgent::attach()
{
    if (!isElevated()) {
        notifier->showError("You must be running as administrator");
        notifier->exitProcess(1);
        return false; // only when a test's notifier lets the program go on
    }

    close(); // every attempt opens the process afresh

    // The first process in the snapshot's order whose name matches exactly.
    for (const auto& entry : access->processes()) {
        bool match = false;
        for (const auto& name : names)
            match = match || entry.executableName == name;
        if (match) {
            process = access->open(entry.id);
            break;
        }
    }
    if (process == 0)
        return false;

    revisionUnreadable = false;
    if (!findRam() || !readField(version) || !readField(gameId)) {
        close();
        return false;
    }
    // A revision above 2 that is not PAL has no column in the memory map.
    bool known = version.value <= Revision2;
    if ((gameId.value & 0xFF) == PalLetter) {
        version.value = Pal;
        known = true;
    }
    const bool supported = (gameId.value & DiscIdMask) == SupportedDisc && known;
    if (!supported)
        close();
    return supported;
}

bool DolphinAgent::findRam()
{
    ProcessAccess::Address address = 0;
    ProcessAccess::Region region;
    while (access->regionAt(process, address, region) && region.size != 0) {
        if (region.size == RamSize && region.type == ProcessAccess::RegionType::Mapped) {
            ramBase = region.base;
            return true;
        }
        const ProcessAccess::Address next = region.base + region.size;
        if (next <= address)
            break; // wrapped around the end of the address space
        address = next;
    }
    return false;
}

void DolphinAgent::close()
{
    if (process != 0)
        access->close(process);
    process = 0;
}

bool DolphinAgent::readRam(std::uint32_t offset, std::size_t size)
{
    if (size > BufferSize || offset > RamSize || size > RamSize - offset)
        return false;
    return access->read(process, ramBase + offset, buffer, size);
}

void DolphinAgent::takePointer(MemoryField<std::uint32_t>& field, std::size_t position)
{
    std::uint32_t pointer;
    reverseCopy(&pointer, buffer + position, sizeof pointer);
    field.update(pointer - MemoryMap::PointerBase);
}

bool DolphinAgent::emulatorEnded()
{
    if (access->isRunning(process))
        return false;
    notifier->showError("ABC");
    close();
    return true;
}

bool DolphinAgent::read(Game* game)
{
    if (process == 0)
        return false; // nothing attached, nothing lost
    if (emulatorEnded())
        return false;

    const std::uint8_t held = version.value;
    if (!readField(version))
        return keepThroughStoppedGame(game);
    if (revisionUnreadable) {
        // The RAM was gone for a moment: the user may have started another disc, which a PAL
        // disc's version (or one of the same revision) would not tell.
        const std::uint32_t attachedDisc = gameId.value;
        if (!readField(gameId)) {
            version.value = held; // still the version in use until the disc can be read
            return keepThroughStoppedGame(game);
        }
        if (gameId.value != attachedDisc) {
            close(); // silently, as for another revision: the next attach judges the disc
            return false;
        }
    }
    revisionUnreadable = false;
    if ((gameId.value & 0xFF) == PalLetter)
        version.value = Pal;
    if (version.value != held) {
        close(); // another disc or revision: the next attach picks its column
        return false;
    }

    readBlocks(game);
    return true;
}

// The emulator unmaps the RAM when the user stops the game, and a moment before it exits.
bool DolphinAgent::keepThroughStoppedGame(Game* game)
{
    if (emulatorEnded())
        return false;

    const auto now = clock();
    if (!revisionUnreadable) {
        revisionUnreadable = true;
        unreadableSince = now;
    } else if (now - unreadableSince >= StoppedGameTimeout) {
        close(); // silently, so that attaching resumes and finds the next game's RAM
        return false;
    }

    game->stage.changed = false;
    game->secondsLeft.changed = false;
    game->menu.changed = false;
    game->paused.changed = false;
    for (auto& player : game->players) {
        keepController(player);
        keepStaticBlock(player);
        player.fighter.changed = false;
        keepFighterBlock(player);
    }
    return true;
}

void DolphinAgent::readBlocks(Game* game)
{
    const int v = version.value;

    readField(game->menu);
    readField(game->paused);
    readField(game->stage);
    readField(game->secondsLeft);

    const std::uint32_t padStride = MemoryMap::PadStride[v];
    if (readRam(MemoryMap::PadBase[v], 4 * padStride)) {
        for (int i = 0; i < 4; ++i) {
            Player& player = game->players[i];
            const std::size_t entry = i * padStride;
            takeField(player.buttons, entry + player.buttons.offsets[v]);
            for (auto& axis : player.analog)
                takeField(axis, entry + axis.offsets[v]);
        }
    } else {
        for (auto& player : game->players)
            keepController(player);
    }

    const std::uint32_t blockStride = MemoryMap::BlockStride[v];
    if (readRam(MemoryMap::BlockBase[v], 4 * blockStride)) {
        for (int i = 0; i < 4; ++i) {
            Player& player = game->players[i];
            const std::size_t block = i * blockStride;
            takeField(player.character, block + player.character.offsets[v]);
            takePointer(player.entity, block + player.entity.offsets[v]);
            takeField(player.suicides, block + player.suicides.offsets[v]);
            takeField(player.stocks, block + player.stocks.offsets[v]);
            takeField(player.damage, block + player.damage.offsets[v]);
            for (auto& counter : player.kills)
                takeField(counter, block + counter.offsets[v]);
        }
    } else {
        for (auto& player : game->players)
            keepStaticBlock(player);
    }

    // Null or stray pointers (an empty port) fail the range check and read nothing; without
    // an entity block there is no fighter pointer to follow either.
    for (auto& player : game->players) {
        bool fighterKnown = readRam(player.entity.value, MemoryMap::EntityReadSize[v]);
        if (fighterKnown)
            takePointer(player.fighter, player.fighter.offsets[v]);
        else
            player.fighter.changed = false;

        if (fighterKnown && readRam(player.fighter.value, MemoryMap::FighterReadSize[v])) {
            takeField(player.actionState, player.actionState.offsets[v]);
            takeField(player.positionX, player.positionX.offsets[v]);
            takeField(player.heightA, player.heightA.offsets[v]);
            takeField(player.heightB, player.heightB.offsets[v]);
        } else {
            keepFighterBlock(player);
        }
    }
}
