#pragma once

#include "emulator/Agent.h"
#include "emulator/AgentNotifier.h"
#include "emulator/ProcessAccess.h"
#include "game/MemoryField.h"
#include "game/MemoryMap.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Game;

// The agent for the emulator: finds its process, locates the emulated 32 MiB RAM in it,
// recognises the game's version from the disc header and reads the game's memory on every
// tick. Uses nothing of the operating system but its ProcessAccess, and reaches the user
// only through its AgentNotifier.
class DolphinAgent final : public Agent
{
public:
    static constexpr std::uint64_t RamSize = MemoryMap::RamSize;
    // The largest single read, the static player blocks on PAL (4 x 0xEA0 bytes), fits.
    static constexpr std::size_t BufferSize = 16384;
    static_assert(MemoryMap::largestRead() <= BufferSize, "every block fits the buffer");
    // How long the revision byte may stay unreadable while the emulator runs on (the user
    // stopped the game) before the agent lets go and looks for the next game's RAM.
    static constexpr std::chrono::milliseconds StoppedGameTimeout{1000};
    // What the box says when the emulator has closed: one line, what happened and what comes
    // next. Recordings of earlier versions hold EarlierEmulatorClosedText for the same box.
    static constexpr const char* EmulatorClosedText =
        "The emulator has closed. Ringside attaches again when it starts.";
    static constexpr const char* EarlierEmulatorClosedText = "ABC";

    // The time that StoppedGameTimeout is measured in.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A null notifier writes to standard error and exits; a null access is the platform's; a
    // null clock is the steady clock.
    explicit DolphinAgent(std::unique_ptr<AgentNotifier> notifier = nullptr,
                          std::unique_ptr<ProcessAccess> access = nullptr, Clock clock = nullptr);
    ~DolphinAgent();
    DolphinAgent(const DolphinAgent&) = delete;
    DolphinAgent& operator=(const DolphinAgent&) = delete;

    bool attach() override;
    void close() override;
    bool read(Game* game) override;

    bool isElevated();

    // Reads one field at its RAM offset for the current version: big-endian to host order,
    // `changed` set from the comparison. A failed read keeps the value and reports no change.
    template <typename T> bool readField(MemoryField<T>& field)
    {
        if (!readRam(field.offsets[column()], sizeof(T))) {
            field.changed = false;
            return false;
        }
        takeField(field, 0);
        return true;
    }

    // Byte i of the destination is byte n - 1 - i of the source.
    static void reverseCopy(void* destination, const void* source, std::size_t n);

    // The executable names looked for: RINGSIDE_EMULATOR_NAMES (comma-separated, blanks
    // around each name left out) when set, otherwise the platform's ("Dolphin.exe";
    // "dolphin-emu" and "dolphin-emu-nogui").
    static std::vector<std::string> emulatorNames();

    ProcessAccess::Handle process = 0;
    ProcessAccess::Address ramBase = 0;
    std::uint8_t buffer[BufferSize]{};
    // First the revision byte as read, then the GameVersion in use.
    MemoryField<std::uint8_t> version{Revision2, MemoryMap::Revision};
    // The disc ID, first letter in the most significant byte.
    MemoryField<std::uint32_t> gameId{0, MemoryMap::DiscId};

private:
    // The tick's reads come in three stages, each one batch: the blocks at fixed offsets,
    // then the entity blocks their pointers name, then the fighter blocks those name. Each
    // stage's blocks have places of their own in the batch and the buffer, so that nothing
    // is taken before the last read is confirmed.
    static constexpr std::size_t BatchLimit = 16;

    // The first 32 MiB mapped region at or after `from`: its base becomes ramBase.
    bool findRam(ProcessAccess::Address from);
    // The first such region whose disc ID reads and is not all zeros, with the revision byte
    // and the disc ID read from it.
    bool findRamWithGameId();
    bool emulatorEnded();
    bool keepThroughStoppedGame(Game* game);
    // Whether the first stage, read but not taken, keeps the agent attached: the revision
    // byte (and the disc ID, when asked) read and showing the same game.
    bool staysAttached(std::uint8_t held, int revisionSlot, int discSlot) const;
    // The second and third stages' reads, following the pointers in the first stage's
    // bytes (or those held, where its block was not read), and their taking.
    void readPlayerBlocks(Game* game, int blockSlot, int entitySlots[4], int fighterSlots[4]);
    void takePlayerBlocks(Game* game, const int entitySlots[4], const int fighterSlots[4]);

    // Adds `size` bytes at a RAM offset to the batch, to land in the buffer at `position`;
    // the block's slot, or -1 for a block that reaches outside the emulated RAM (never read).
    int addToBatch(std::uint32_t offset, std::size_t size, std::size_t position);
    // Reads every block added since the last newBatch(), in one call of the access; the
    // blocks of earlier batches keep their slots.
    void newBatch() { batchStart = batchSize; }
    void readBatch();
    bool wasRead(int slot) const { return slot >= 0 && batch[slot].read; }
    // Where a slot's block lies in the buffer.
    std::size_t positionOf(int slot) const
    {
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(batch[slot].destination) -
                                        buffer);
    }
    // Takes a field that starts its batch slot's block, or keeps its value with no change.
    template <typename T> void takeFromBatch(MemoryField<T>& field, int slot)
    {
        if (wasRead(slot))
            takeField(field, positionOf(slot));
        else
            field.changed = false;
    }

    // Reads `size` bytes at a RAM offset into the buffer; refuses anything that would reach
    // outside the emulated RAM or the buffer.
    bool readRam(std::uint32_t offset, std::size_t size);

    template <typename T> void takeField(MemoryField<T>& field, std::size_t position)
    {
        T fresh;
        reverseCopy(&fresh, buffer + position, sizeof(T));
        field.update(fresh);
    }

    // The game's pointers become RAM offsets, in unsigned 32-bit arithmetic.
    void takePointer(MemoryField<std::uint32_t>& field, std::size_t position);
    std::uint32_t pointerAt(std::size_t position) const;

    // A rejected disc may leave a revision byte that has no column; the disc header lies at
    // the same offsets in every column.
    int column() const { return version.value < GameVersionCount ? version.value.load() : 0; }

    std::unique_ptr<ProcessAccess> access;
    std::unique_ptr<AgentNotifier> notifier;
    Clock clock;
    std::vector<std::string> names;
    bool revisionUnreadable = false;
    ProcessAccess::Block batch[BatchLimit];
    std::size_t batchStart = 0;
    std::size_t batchSize = 0;
    std::chrono::steady_clock::time_point unreadableSince;
};
