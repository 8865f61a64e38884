/*
 * Ties a port's watched fields to their places in the memory map and gives them start values. The
 * constructor copies the per-version block tables once; resetPlayer later restores values and
 * change flags but leaves those places alone, so one Player serves game after game.
 */
#include "game/Player.h"

#include "game/Names.h"

// The character starts at EmptyCharacter because 0 is a real one, Captain Falcon.
Player::Player()
    : buttons(0, MemoryMap::Buttons), analog{{0, MemoryMap::Analog[0]},
                                             {0, MemoryMap::Analog[1]},
                                             {0, MemoryMap::Analog[2]},
                                             {0, MemoryMap::Analog[3]}},
      character(EmptyCharacter, MemoryMap::Character), entity(0, MemoryMap::Entity),
      suicides(0, MemoryMap::Suicides), stocks(0, MemoryMap::Stocks),
      damage(0.0f, MemoryMap::Damage), kills{{0, MemoryMap::Kills[0]},
                                             {0, MemoryMap::Kills[1]},
                                             {0, MemoryMap::Kills[2]},
                                             {0, MemoryMap::Kills[3]}},
      fighter(0, MemoryMap::Fighter), actionState(0, MemoryMap::ActionState),
      positionX(0.0f, MemoryMap::PositionX), heightA(0.0f, MemoryMap::HeightA),
      heightB(0.0f, MemoryMap::HeightB)
{
    for (int v = 0; v < GameVersionCount; ++v) {
        padBase[v] = MemoryMap::PadBase[v];
        padStride[v] = MemoryMap::PadStride[v];
        blockBase[v] = MemoryMap::BlockBase[v];
        blockStride[v] = MemoryMap::BlockStride[v];
        entityReadSize[v] = MemoryMap::EntityReadSize[v];
        fighterReadSize[v] = MemoryMap::FighterReadSize[v];
    }
}

// The next update compares with these start values: stocks read as 4 count as a change, while
// stocks read as 0 clear the flag that reset has just set.
void Player::resetPlayer()
{
    buttons.reset(0);
    for (auto& axis : analog)
        axis.reset(0);
    character.reset(EmptyCharacter);
    entity.reset(0);
    suicides.reset(0);
    stocks.reset(0);
    for (auto& counter : kills)
        counter.reset(0);
    fighter.reset(0);
    actionState.reset(0);
    positionX.reset(0.0f);
    heightA.reset(0.0f);
    heightB.reset(0.0f);

    samples = 0;
    actions = 0.0;
    apm = 0.0;
    dpm = 0.0;
    rolls = 0;
    spotDodges = 0;
    airDodges = 0;
    shielding = false;
    shieldedFraction = 0.0;
    distance = 0.0;
    closestFraction = 0.0;
    aboveFraction = 0.0;
    previousButtons = 0;
    previousStickDirection = 0;
    previousSecondStickDirection = 0;
}

// Unsigned addition wraps instead of overflowing: counters of 0xFFFFFFFF and 2 add up to 1. The
// four loads are separate, so a sum taken on another thread may mix two ticks.
std::uint32_t Player::killTotal() const
{
    std::uint32_t total = 0;
    for (const auto& counter : kills)
        total += counter.value.load();
    return total;
}
