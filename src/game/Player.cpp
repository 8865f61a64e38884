#include "Player.h"

#include "Names.h"

Player::Player()
    : padBase{0x4BFE2C, 0x4C128C, 0x4C1FAC, 0x4B313C}, padStride{0x44, 0x44, 0x44, 0x44},
      buttons(0, 0x2), analog{{0, 0x18}, {0, 0x19}, {0, 0x1A}, {0, 0x1B}},
      blockBase{0x4510C0, 0x4523A0, 0x453080, 0x443E20}, blockStride{0xE90, 0xE90, 0xE90, 0xEA0},
      character(EmptyCharacter, 0x4), entity(0, 0xB0), suicides(0, 0x8C), stocks(0, 0x8E),
      damage(0.0f, 0xD28, 0xD28, 0xD28, 0xD38), kills{{0, 0x70}, {0, 0x74}, {0, 0x78}, {0, 0x7C}},
      entityReadSize{0x48, 0x48, 0x48, 0x48}, fighter(0, 0x2C),
      fighterReadSize{0xD0, 0xD0, 0xD0, 0xD0}, actionState(0, 0x10), positionX(0.0f, 0xB0),
      heightA(0.0f, 0xC0), heightB(0.0f, 0xCC)
{
}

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

std::uint32_t Player::killTotal() const
{
    std::uint32_t total = 0;
    for (const auto& counter : kills)
        total += counter.value.load();
    return total;
}
