#include "tests/emulator/StandInChecks.h"

#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "game/Names.h"
#include "tests/emulator/CollectingNotifier.h"
#include "tests/emulator/StandInProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace StandInChecks {
namespace {

constexpr int Timeout = 20000; // ms; generous for a loaded machine

// One started stand-in and an agent that looks for it.
struct Rig
{
    // The notifier gets pointers to these two vectors. They stand before the agent so that they
    // are destroyed after it.
    std::vector<std::string> messages;
    std::vector<int> exitCodes;
    StandInProcess emulator;
    std::unique_ptr<DolphinAgent> agent;
    std::string error;

    // A constructor cannot return a failure, so a failed start is left in error, and a check must
    // look there before it uses the agent or sends a command.
    explicit Rig(const std::string& version = "2", const std::vector<std::string>& more = {})
    {
        StandInProcess::useOwnName();
        agent = std::make_unique<DolphinAgent>(
            std::make_unique<CollectingNotifier>(&messages, &exitCodes));
        std::vector<std::string> arguments{"--version", version};
        arguments.insert(arguments.end(), more.begin(), more.end());
        if (!emulator.start(arguments, error))
            error = "start: " + error;
    }

    bool send(const std::string& line)
    {
        const std::string answer = emulator.command(line);
        if (answer.compare(0, 2, "ok") == 0)
            return true;
        error = "'" + line + "' answered '" + answer + "'";
        return false;
    }
};

// Tests the condition before the clock, so it runs at least once. The deadline is looked at only
// between two calls, so a slow condition can overrun it.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = Timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return true;
}

// The values `setAll` gives port i (0 to 3); every field differs from port to port.
struct Expected
{
    std::uint16_t buttons;
    std::int8_t analog[4];
    std::uint32_t character, entityPointer, kills[4], fighterPointer, actionState;
    std::uint16_t suicides;
    std::uint8_t stocks;
    float damage, positionX, heightA, heightB;
};

// Computes the values from the port index, so that a field read from a neighbour's place shows up.
// For i = 1 (port 2) the buttons are 0x0211, the character 5, the stocks 3, the damage 34.5 and
// positionX -22.25. The fractions are halves and quarters, which a float holds exactly, so the
// checks can compare with == and need no tolerance.
Expected expected(int i)
{
    Expected e{};
    e.buttons = static_cast<std::uint16_t>(0x0100 * (i + 1) + 0x11);
    // Port 1 gets -1, -6, -11, -16 and port 4 ends at -76: no value occurs twice, all fit a signed
    // byte, and a lost sign would be noticed.
    for (int k = 0; k < 4; ++k)
        e.analog[k] = static_cast<std::int8_t>(-(20 * i + 5 * k + 1));
    e.character = 2 + 3 * i;
    e.entityPointer = 0x81000000 + 0x100 * i; // the stand-in's own entity blocks
    e.fighterPointer = 0x81100000 + 0x1000 * i;
    for (int k = 0; k < 4; ++k)
        e.kills[k] = 10 * i + k + 1;
    e.actionState = 178 + i;
    e.suicides = static_cast<std::uint16_t>(i + 1);
    e.stocks = static_cast<std::uint8_t>(4 - i);
    e.damage = 33.5f + i;
    e.positionX = -42.25f + 20 * i;
    e.heightA = 5.5f * i;
    e.heightB = 0.75f + i;
    return e;
}

bool setAll(Rig& rig)
{
    std::vector<std::string> lines{"set game stage 31", "set game secondsLeft 299",
                                   "set game menu 0x80", "set game paused 1"};
    for (int i = 0; i < 4; ++i) {
        const Expected e = expected(i);
        const std::string p = " p" + std::to_string(i + 1) + " ";
        auto add = [&](const char* field, const std::string& value) {
            lines.push_back("set" + p + field + " " + value);
        };
        // The buffer is reused for each number, so the lambda returns a copy. Six significant
        // digits are enough for these values; -42.25 needs four.
        char text[64];
        auto number = [&](double value) {
            std::snprintf(text, sizeof text, "%.6g", value);
            return std::string(text);
        };
        add("buttons", std::to_string(e.buttons));
        for (int k = 0; k < 4; ++k)
            add(("analog" + std::to_string(k)).c_str(), std::to_string(e.analog[k]));
        add("character", std::to_string(e.character));
        add("suicides", std::to_string(e.suicides));
        add("stocks", std::to_string(e.stocks));
        add("damage", number(e.damage));
        for (int k = 0; k < 4; ++k)
            add(("kills" + std::to_string(k)).c_str(), std::to_string(e.kills[k]));
        add("actionState", std::to_string(e.actionState));
        add("positionX", number(e.positionX));
        add("heightA", number(e.heightA));
        add("heightB", number(e.heightB));
    }
    for (const auto& line : lines)
        if (!rig.send(line))
            return false;
    return true;
}

// Compares in the type of the field read, to which the wanted value is cast. Ports count from 0
// here and from 1 in the text, so a game-wide value, passed with -1, is reported as port 0. The
// unary plus makes a one-byte integer print as a number and not as a character. A wrong stock
// count reads "stocks of port 2 is 4, not 3; ".
template <typename T, typename U>
void expectEqual(std::ostringstream& faults, const char* what, int port, T actual, U wanted)
{
    if (!(actual == static_cast<T>(wanted)))
        faults << what << " of port " << port + 1 << " is " << +actual << ", not " << +wanted
               << "; ";
}

std::string compareAll(const Game& game)
{
    std::ostringstream faults;
    expectEqual(faults, "stage", -1, game.stage.value.load(), 31u);
    expectEqual(faults, "secondsLeft", -1, game.secondsLeft.value.load(), 299u);
    expectEqual(faults, "menu", -1, game.menu.value.load(), 0x80);
    expectEqual(faults, "paused", -1, game.paused.value.load(), 1);
    for (int i = 0; i < 4; ++i) {
        const Expected e = expected(i);
        const Player& p = game.players[i];
        expectEqual(faults, "buttons", i, p.buttons.value.load(), e.buttons);
        for (int k = 0; k < 4; ++k)
            expectEqual(faults, "analog", i, p.analog[k].value.load(), e.analog[k]);
        expectEqual(faults, "character", i, p.character.value.load(), e.character);
        // The Game keeps a pointer as an offset into the RAM, without the 0x80000000 base: port
        // 2's 0x81000100 must arrive as 0x1000100. The fighter pointer below is treated the same
        // way.
        expectEqual(faults, "entity", i, p.entity.value.load(), e.entityPointer - 0x80000000);
        expectEqual(faults, "suicides", i, p.suicides.value.load(), e.suicides);
        expectEqual(faults, "stocks", i, p.stocks.value.load(), e.stocks);
        expectEqual(faults, "damage", i, p.damage.value.load(), e.damage);
        for (int k = 0; k < 4; ++k)
            expectEqual(faults, "kills", i, p.kills[k].value.load(), e.kills[k]);
        expectEqual(faults, "fighter", i, p.fighter.value.load(), e.fighterPointer - 0x80000000);
        expectEqual(faults, "actionState", i, p.actionState.value.load(), e.actionState);
        expectEqual(faults, "positionX", i, p.positionX.value.load(), e.positionX);
        expectEqual(faults, "heightA", i, p.heightA.value.load(), e.heightA);
        expectEqual(faults, "heightB", i, p.heightB.value.load(), e.heightB);
    }
    return faults.str();
}

// Reads every 16 ms, as the tracker does, until a read fails; false if none did in time.
bool readUntilLost(Rig& rig, Game& game)
{
    return waitFor([&] { return !rig.agent->read(&game); });
}

} // namespace

std::string attachesPastDecoys()
{
    Rig rig;
    if (!rig.error.empty())
        return rig.error;
    const std::string ram = rig.emulator.command("ram");
    if (!rig.agent->attach())
        return "not attached";
    char expected[32];
    std::snprintf(expected, sizeof expected, "ok 0x%llx",
                  static_cast<unsigned long long>(rig.agent->ramBase));
    if (ram != expected)
        return "RAM found at " + std::string(expected + 3) + ", the stand-in has it at " + ram;
    if (rig.agent->gameId.value != 0x47414C45 || rig.agent->version.value != 2)
        return "wrong disc read";
    if (!rig.messages.empty())
        return "a message was shown: " + rig.messages.front();
    return {};
}

std::string attachesPastZeroViews(int below, int above)
{
    // Two views below and one above become the argument "2,1".
    Rig rig("2", {"--zero-views", std::to_string(below) + "," + std::to_string(above)});
    if (!rig.error.empty())
        return rig.error;
    const std::string ram = rig.emulator.command("ram");
    const std::string views = rig.emulator.command("views");
    if (ram.compare(0, 5, "ok 0x") != 0 || views.compare(0, 2, "ok") != 0)
        return "the stand-in answered '" + ram + "' and '" + views + "'";
    const unsigned long long ramAddress = std::strtoull(ram.c_str() + 3, nullptr, 16);
    // The layout asked for: the views lie where they should, so that the walk meets them.
    std::istringstream list(views.substr(2));
    // Sorts the listed views by their place relative to the RAM. The conditional expression yields
    // one of the two counters itself, which is then incremented.
    int under = 0;
    int over = 0;
    for (std::string address; list >> address;)
        (std::strtoull(address.c_str(), nullptr, 16) < ramAddress ? under : over) += 1;
    // Without this, the check could pass although no view lay in the agent's way.
    if (under != below || over != above)
        return "the stand-in has " + std::to_string(under) + " views below and " +
               std::to_string(over) + " above: " + views;

    if (!rig.agent->attach())
        return "not attached";
    if (rig.agent->ramBase != ramAddress) {
        char found[32];
        std::snprintf(found, sizeof found, "0x%llx",
                      static_cast<unsigned long long>(rig.agent->ramBase));
        return std::string("attached at ") + found + ", the RAM is at " + ram.substr(3);
    }
    if (rig.agent->gameId.value != 0x47414C45 || rig.agent->version.value != 2)
        return "wrong disc read";
    // Passing over a region without a game is ordinary work, so the user must not be told of it.
    if (!rig.messages.empty())
        return "a message was shown: " + rig.messages.front();
    return {};
}

std::string unreadableBlocksInABatch()
{
    Rig rig("2");
    if (!rig.error.empty() || !setAll(rig))
        return rig.error;
    if (!rig.agent->attach())
        return "not attached";
    Game game;
    // This read gives every field a known value. The second read goes into the same Game, so a
    // field that keeps its value can be told from one that was never filled.
    if (!rig.agent->read(&game))
        return "the first read failed";
    std::string faults = compareAll(game);
    if (!faults.empty())
        return "first read: " + faults;

    // The controller entries' first page (a block in the middle of the first batch, cut
    // inside) and the block port 2's entity pointer now names (the middle of the second)
    // cannot be read; everything around them changes.
    auto hex = [](std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return std::string(text);
    };
    // An offset into the RAM. The command adds the pointer base to it, and the agent is expected
    // to take the base off again.
    const std::uint32_t entityHole = 0x1800000;
    // All commands go out before the next read, so that a single read meets both holes and all the
    // changes. PadBase is indexed with 2 because the rig runs version 2. The plain literals are
    // wrapped in std::string since the braced list needs one element type.
    for (const std::string& command :
         {"hole " + hex(MemoryMap::PadBase[2]), "hole " + hex(entityHole),
          "set p2 entity " + hex(MemoryMap::PointerBase + entityHole),
          std::string("set game stage 32"), std::string("set game menu 0x81"),
          std::string("set p1 buttons 0x7777"), std::string("set p1 stocks 1"),
          std::string("set p4 stocks 1"), std::string("set p1 positionX 1.5"),
          std::string("set p2 positionX 2.5"), std::string("set p3 positionX 3.5"),
          std::string("set p4 positionX 4.5")})
        if (!rig.send(command))
            return rig.error;
    // A hole costs only its own block: the read as a whole must still succeed.
    if (!rig.agent->read(&game))
        return "the read with holes failed";

    std::ostringstream out;
    expectEqual(out, "stage", -1, game.stage.value.load(), 32u);
    expectEqual(out, "menu", -1, game.menu.value.load(), 0x81);
    for (int i = 0; i < 4; ++i) {
        const Player& p = game.players[i];
        // Port 1's buttons were set to 0x7777 behind the hole, so the Game must still show the
        // 0x0111 of the first read, and must not report a change for a field it could not read.
        expectEqual(out, "buttons (kept)", i, p.buttons.value.load(), expected(i).buttons);
        expectEqual(out, "buttons' change", i, p.buttons.changed, false);
        expectEqual(out, "character", i, p.character.value.load(), expected(i).character);
    }
    expectEqual(out, "stocks", 0, game.players[0].stocks.value.load(), 1);
    expectEqual(out, "stocks", 3, game.players[3].stocks.value.load(), 1);
    // The pointer lies outside the hole it names, so its new value arrives. What lies behind it
    // does not: positionX stays at -22.25 although 2.5 was sent.
    expectEqual(out, "entity", 1, game.players[1].entity.value.load(), entityHole);
    expectEqual(out, "positionX", 0, game.players[0].positionX.value.load(), 1.5f);
    expectEqual(out, "positionX (kept)", 1, game.players[1].positionX.value.load(),
                expected(1).positionX);
    expectEqual(out, "positionX's change", 1, game.players[1].positionX.changed, false);
    expectEqual(out, "fighter (kept)", 1, game.players[1].fighter.value.load(),
                expected(1).fighterPointer - MemoryMap::PointerBase);
    // Ports 3 and 4 show that the blocks on the far side of the hole are still read.
    expectEqual(out, "positionX", 2, game.players[2].positionX.value.load(), 3.5f);
    expectEqual(out, "positionX", 3, game.players[3].positionX.value.load(), 4.5f);
    if (!rig.messages.empty())
        out << "a message was shown: " << rig.messages.front();
    return out.str();
}

// Version 3 is requested by the word "pal", the others by their digit, yet the agent reports all
// of them as numbers.
std::string readsEveryBlock(int version)
{
    Rig rig(version == 3 ? "pal" : std::to_string(version));
    if (!rig.error.empty() || !setAll(rig))
        return rig.error;
    if (!rig.agent->attach())
        return "not attached";
    if (rig.agent->version.value != version)
        return "attached with version " + std::to_string(rig.agent->version.value);
    Game game;
    if (!rig.agent->read(&game))
        return "read failed";
    // Kept rather than returned, so that faults in the change reports below are added to it.
    std::string faults = compareAll(game);

    // One value moves; the next read reports that change alone.
    if (!rig.send("set p3 stocks 1"))
        return rig.error;
    if (!rig.agent->read(&game))
        return "second read failed";
    // Port 3 had 4 - 2 = 2 stocks, so setting 1 is a real change. Both the flag and the value are
    // needed: either could be right without the other.
    if (!game.players[2].stocks.changed || game.players[2].stocks.value != 1)
        faults += "port 3's new stocks not seen; ";
    // Samples three neighbours: the same field of another port, another field of the same port,
    // and a game-wide field.
    if (game.players[1].stocks.changed || game.players[2].damage.changed || game.stage.changed)
        faults += "a change reported where nothing moved; ";
    return faults;
}

std::string versionChangeDetachesSilently()
{
    Rig rig("0");
    if (!rig.error.empty() || !setAll(rig))
        return rig.error;
    Game game;
    if (!rig.agent->attach() || !rig.agent->read(&game))
        return "not attached";
    if (!rig.send("version 1"))
        return rig.error;
    // The very first read after the switch must fail, since the addresses in use belong to the old
    // version.
    if (rig.agent->read(&game))
        return "still attached after the version changed";
    if (!rig.messages.empty())
        return "a message was shown: " + rig.messages.front();
    if (rig.agent->process != 0)
        return "the process is still held";
    if (!rig.agent->attach() || rig.agent->version.value != 1)
        return "not attached again with version 1";
    Game fresh;
    if (!rig.agent->read(&fresh))
        return "read failed after attaching again";
    return compareAll(fresh);
}

std::string stoppedGameIsFoundAgain()
{
    Rig rig;
    if (!rig.error.empty() || !setAll(rig))
        return rig.error;
    Game game;
    if (!rig.agent->attach() || !rig.agent->read(&game))
        return "not attached";
    if (!rig.send("stop"))
        return rig.error;

    // Taken before the first read that meets the stopped game. A full second counted from that
    // read therefore cannot look shorter here.
    const auto stopped = std::chrono::steady_clock::now();
    // A stopped game does not mean a lost emulator yet, so this read must succeed and leave the
    // values as they were.
    if (!rig.agent->read(&game))
        return "let go at once; the emulator still runs";
    if (game.players[0].stocks.changed || game.stage.changed)
        return "a change reported while the game is stopped";
    if (!readUntilLost(rig, game))
        return "still attached long after the game stopped";
    if (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(1))
        return "let go before a second had passed";
    if (!rig.messages.empty())
        return "a message was shown: " + rig.messages.front();
    if (rig.agent->attach())
        return "attached while no game runs";

    // 77.5 differs from the 34.5 that setAll gave port 2, so a leftover value cannot pass for the
    // new game's.
    if (!rig.send("start") || !rig.send("set p2 damage 77.5"))
        return rig.error;
    if (!rig.agent->attach())
        return "the next game's RAM was not found";
    Game next;
    if (!rig.agent->read(&next) || next.players[1].damage.value != 77.5f)
        return "the next game's values were not read";
    return {};
}

std::string endedEmulatorShowsOneMessage()
{
    Rig rig;
    if (!rig.error.empty())
        return rig.error;
    Game game;
    if (!rig.agent->attach() || !rig.agent->read(&game))
        return "not attached";
    if (!rig.send("exit 3"))
        return rig.error;
    if (!readUntilLost(rig, game))
        return "still attached after the emulator exited";
    // The whole list is compared, so a second message or another wording fails as well as a
    // missing one.
    const std::string closed = "The emulator has closed. Ringside attaches again when it starts.";
    if (rig.messages != std::vector<std::string>{closed})
        return std::to_string(rig.messages.size()) + " messages instead of one \"" + closed + "\"";
    if (rig.agent->process != 0)
        return "the process is still held";
    // Waiting here also makes sure that the old process is gone before the agent is asked to
    // attach again.
    if (rig.emulator.wait() != 3)
        return "the stand-in did not exit with code 3";
    if (rig.agent->attach())
        return "attached to an emulator that has ended";

    StandInProcess next;
    std::string error;
    if (!next.start({"--version", "pal"}, error))
        return "second stand-in: " + error;
    if (!rig.agent->attach() || rig.agent->version.value != 3)
        return "the new emulator was not attached";
    if (!rig.agent->read(&game))
        return "the new emulator was not read";
    // The count still includes the closing message, so 1 means that the new emulator came without
    // a word.
    if (rig.messages.size() != 1)
        return "more messages after the new emulator came";
    return {};
}

std::string demoSeriesPlays(const std::string& scenarioPath)
{
    Rig rig("2", {"--scenario", scenarioPath});
    if (!rig.error.empty())
        return rig.error;
    Game game;
    // Frame 0 has to be played before the agent attaches, so that the opening state is in memory.
    // The answer carries the number of the next frame, which is why frame starts at 1 below.
    if (rig.emulator.command("step") != "ok 1")
        return "frame 0 not played";
    if (!rig.agent->attach() || !rig.agent->read(&game))
        return "not attached";
    if (game.menu.value != 0 || game.players[0].character.value == EmptyCharacter)
        return "the series does not open on the lobby with four players";

    // A second at a time, as far as the start of the next pass.
    std::vector<std::uint32_t> stages;
    int ends = 0;
    long frame = 1;
    // The answered frame number grows (1, 61, 121 and so on) until the scenario starts over and it
    // drops, which ends the loop. That last step is read too, so the Game then holds the beginning
    // of the next pass.
    for (long previous = 0; frame > previous;) {
        previous = frame;
        const std::string answer = rig.emulator.command("step 60");
        if (answer.compare(0, 3, "ok ") != 0)
            return "step answered " + answer;
        frame = std::stol(answer.substr(3));
        if (!rig.agent->read(&game))
            return "lost the emulator at frame " + std::to_string(frame);
        // Counts on the change, not on the value, as a game lasts over many reads and must be
        // counted once.
        if (game.menu.changed && game.menu.value == MenuInGame)
            stages.push_back(game.stage.value);
        if (game.menu.changed && game.menu.value == MenuGameEnded)
            ++ends;
    }
    if (stages.size() != 3 || ends != 3)
        return std::to_string(stages.size()) + " games started and " + std::to_string(ends) +
               " ended in one pass, not 3";
    // Compares neighbouring games only; the first and the third may share a stage.
    if (stages[0] == stages[1] || stages[1] == stages[2] || stages[0] == 0)
        return "the games do not start on stages of their own";
    if (game.menu.value != 0 || game.stage.value != 0 || game.players[0].stocks.value != 0)
        return "the next pass does not start from the start state";
    return {};
}

} // namespace StandInChecks
