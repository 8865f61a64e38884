#include "emulator/DolphinAgent.h"

#include "emulator/ConsoleNotifier.h"
#include "emulator/PlatformProcessAccess.h"
#include "game/Game.h"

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

// The first stage's blocks lie one after the other in the buffer: the revision byte, the
// disc ID, the four match-wide fields, the controller entries and the static player blocks.
constexpr std::size_t firstStageBytes()
{
    std::size_t largest = 0;
    for (int v = 0; v < GameVersionCount; ++v) {
        const std::size_t bytes =
            1 + 4 + 1 + 1 + 4 + 4 + 4 * MemoryMap::PadStride[v] + 4 * MemoryMap::BlockStride[v];
        largest = bytes > largest ? bytes : largest;
    }
    return largest;
}
// The entity blocks follow in the buffer, then the fighter blocks.
constexpr std::size_t EntityStage = firstStageBytes();
constexpr std::size_t FighterStage = EntityStage + 4 * MemoryMap::EntityReadSize[0];
static_assert(FighterStage + 4 * MemoryMap::FighterReadSize[0] <= DolphinAgent::BufferSize,
              "a tick's three stages fit the buffer side by side");
static_assert(MemoryMap::EntityReadSize[0] == MemoryMap::EntityReadSize[Pal] &&
                  MemoryMap::FighterReadSize[0] == MemoryMap::FighterReadSize[Pal],
              "entity and fighter blocks have one size in every version");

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
    const auto candidates = access->processesNamed(names);
    if (!candidates.empty())
        process = access->open(candidates.front().id);
    if (process == 0)
        return false;

    revisionUnreadable = false;
    if (!findRamWithGameId()) {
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

bool DolphinAgent::findRamWithGameId()
{
    // The emulator maps other views of the RAM's size, zero-filled ones among them, and may
    // place one below the RAM: a region whose disc ID is zeros (or cannot be read) holds no
    // game, and the walk goes on past it. The first region with a disc ID is kept, whatever
    // the disc, so that another game is still reported as not supported.
    ProcessAccess::Address from = 0;
    while (findRam(from)) {
        if (readField(version) && readField(gameId) && gameId.value != 0u)
            return true;
        from = ramBase + RamSize;
        if (from < ramBase)
            break; // the region ended the address space
    }
    return false;
}

bool DolphinAgent::findRam(ProcessAccess::Address from)
{
    ProcessAccess::Address address = from;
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

int DolphinAgent::addToBatch(std::uint32_t offset, std::size_t size, std::size_t position)
{
    if (size > BufferSize || offset > RamSize - size || position > BufferSize - size ||
        batchSize == BatchLimit)
        return -1;
    batch[batchSize] = {ramBase + offset, buffer + position, size, false};
    return static_cast<int>(batchSize++);
}

void DolphinAgent::readBatch()
{
    if (batchSize > batchStart)
        access->readBatchUnconfirmed(process, batch + batchStart, batchSize - batchStart);
}

void DolphinAgent::takePointer(MemoryField<std::uint32_t>& field, std::size_t position)
{
    std::uint32_t pointer;
    reverseCopy(&pointer, buffer + position, sizeof pointer);
    field.update(pointer - MemoryMap::PointerBase);
}

std::uint32_t DolphinAgent::pointerAt(std::size_t position) const
{
    std::uint32_t pointer;
    reverseCopy(&pointer, buffer + position, sizeof pointer);
    return pointer - MemoryMap::PointerBase;
}

bool DolphinAgent::emulatorEnded()
{
    if (access->isRunning(process))
        return false;
    notifier->showError(EmulatorClosedText);
    close();
    return true;
}

bool DolphinAgent::read(Game* game)
{
    if (process == 0)
        return false; // nothing attached, nothing lost

    // The first stage: everything at a fixed offset, the revision byte first. The rest of
    // the batch is taken only once the revision shows the same version. A process that has
    // ended can no longer be read, so the question whether it still runs is asked only when
    // the revision byte could not be read (in keepThroughStoppedGame): an ended emulator still
    // gets its one message before anything else happens, and a running one costs no check.
    const std::uint8_t held = version.value;
    const int v = column();
    // After a moment without RAM the user may have started another disc, which a PAL disc's
    // version (or one of the same revision) would not tell: the disc ID is read again.
    const bool checkDisc = revisionUnreadable;
    std::size_t position = 0;
    auto add = [&](std::uint32_t offset, std::size_t size) {
        const int slot = addToBatch(offset, size, position);
        position += size;
        return slot;
    };
    batchSize = 0;
    newBatch();
    const int revisionSlot = add(version.offsets[v], sizeof(std::uint8_t));
    const int discSlot = checkDisc ? add(gameId.offsets[v], sizeof(std::uint32_t)) : -1;
    const int menuSlot = add(game->menu.offsets[v], sizeof(std::uint8_t));
    const int pausedSlot = add(game->paused.offsets[v], sizeof(std::uint8_t));
    const int stageSlot = add(game->stage.offsets[v], sizeof(std::uint32_t));
    const int secondsLeftSlot = add(game->secondsLeft.offsets[v], sizeof(std::uint32_t));
    const std::size_t padStride = MemoryMap::PadStride[v];
    const int padSlot = add(MemoryMap::PadBase[v], 4 * padStride);
    const std::size_t blockStride = MemoryMap::BlockStride[v];
    const int blockSlot = add(MemoryMap::BlockBase[v], 4 * blockStride);
    readBatch();

    // The pointers are followed from bytes not yet taken: nothing of the tick is taken
    // before the access confirms, after its last read, that every byte came from the
    // emulator. One that has ended may have left its process id to another program; then
    // the tick counts as unread, and the end is found below as for any unreadable revision.
    int entitySlots[4] = {-1, -1, -1, -1};
    int fighterSlots[4] = {-1, -1, -1, -1};
    if (staysAttached(held, revisionSlot, discSlot))
        readPlayerBlocks(game, blockSlot, entitySlots, fighterSlots);
    if (wasRead(revisionSlot) && !access->readsConfirmed(process)) {
        for (std::size_t k = 0; k < batchSize; ++k)
            batch[k].read = false;
    }

    takeFromBatch(version, revisionSlot);
    if (!wasRead(revisionSlot))
        return keepThroughStoppedGame(game);
    if (checkDisc) {
        const std::uint32_t attachedDisc = gameId.value;
        takeFromBatch(gameId, discSlot);
        if (!wasRead(discSlot)) {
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

    takeFromBatch(game->menu, menuSlot);
    takeFromBatch(game->paused, pausedSlot);
    takeFromBatch(game->stage, stageSlot);
    takeFromBatch(game->secondsLeft, secondsLeftSlot);

    if (wasRead(padSlot)) {
        const std::size_t pads = positionOf(padSlot);
        for (int i = 0; i < 4; ++i) {
            Player& player = game->players[i];
            const std::size_t entry = pads + i * padStride;
            takeField(player.buttons, entry + player.buttons.offsets[v]);
            for (auto& axis : player.analog)
                takeField(axis, entry + axis.offsets[v]);
        }
    } else {
        for (auto& player : game->players)
            keepController(player);
    }

    if (wasRead(blockSlot)) {
        const std::size_t blocks = positionOf(blockSlot);
        for (int i = 0; i < 4; ++i) {
            Player& player = game->players[i];
            const std::size_t block = blocks + i * blockStride;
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

    takePlayerBlocks(game, entitySlots, fighterSlots);
    return true;
}

bool DolphinAgent::staysAttached(std::uint8_t held, int revisionSlot, int discSlot) const
{
    // The same questions as read() asks once the bytes are taken, in the same order.
    if (!wasRead(revisionSlot))
        return false;
    std::uint32_t disc = gameId.value;
    if (revisionUnreadable) {
        if (!wasRead(discSlot))
            return false;
        std::uint32_t fresh;
        reverseCopy(&fresh, buffer + positionOf(discSlot), sizeof fresh);
        if (fresh != disc)
            return false;
    }
    std::uint8_t revision = buffer[positionOf(revisionSlot)];
    if ((disc & 0xFF) == PalLetter)
        revision = Pal;
    return revision == held;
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

// The second and third stages: each port's entity block, then its fighter block.
void DolphinAgent::readPlayerBlocks(Game* game, int blockSlot, int entitySlots[4],
                                    int fighterSlots[4])
{
    const int v = column();

    // Null or stray pointers (an empty port) fail the range check and read nothing; without
    // an entity block there is no fighter pointer to follow either.
    const std::size_t blocks = wasRead(blockSlot) ? positionOf(blockSlot) : 0;
    newBatch();
    for (int i = 0; i < 4; ++i) {
        const Player& player = game->players[i];
        const std::uint32_t entity =
            wasRead(blockSlot)
                ? pointerAt(blocks + i * MemoryMap::BlockStride[v] + player.entity.offsets[v])
                : player.entity.value.load();
        entitySlots[i] = addToBatch(entity, MemoryMap::EntityReadSize[v],
                                    EntityStage + i * MemoryMap::EntityReadSize[v]);
    }
    readBatch();

    newBatch();
    for (int i = 0; i < 4; ++i) {
        const Player& player = game->players[i];
        fighterSlots[i] =
            wasRead(entitySlots[i])
                ? addToBatch(pointerAt(positionOf(entitySlots[i]) + player.fighter.offsets[v]),
                             MemoryMap::FighterReadSize[v],
                             FighterStage + i * MemoryMap::FighterReadSize[v])
                : -1;
    }
    readBatch();
}

void DolphinAgent::takePlayerBlocks(Game* game, const int entitySlots[4], const int fighterSlots[4])
{
    const int v = column();
    for (int i = 0; i < 4; ++i) {
        Player& player = game->players[i];
        if (wasRead(entitySlots[i]))
            takePointer(player.fighter, positionOf(entitySlots[i]) + player.fighter.offsets[v]);
        else
            player.fighter.changed = false;
    }
    for (int i = 0; i < 4; ++i) {
        Player& player = game->players[i];
        if (wasRead(fighterSlots[i])) {
            const std::size_t block = positionOf(fighterSlots[i]);
            takeField(player.actionState, block + player.actionState.offsets[v]);
            takeField(player.positionX, block + player.positionX.offsets[v]);
            takeField(player.heightA, block + player.heightA.offsets[v]);
            takeField(player.heightB, block + player.heightB.offsets[v]);
        } else {
            keepFighterBlock(player);
        }
    }
}
