/*
 * Checks the memory map for consistency, the record against that map, and the record's change
 * flags and resets, all without an emulator. The helpers turn the map's entries into address
 * ranges, match a field's offsets and C++ type with its map entry, and fill a record with values
 * that a reset must clear or keep. The tests that depend on the game's version take their rows
 * from one shared data function. Each test that needs a record builds its own, so the tests can
 * run in any order.
 */
#include "game/Game.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using MemoryMap::Block;
using MemoryMap::Field;
using MemoryMap::Kind;

// A stretch of RAM, [begin, end).
struct Span
{
    const char* name;
    // 64 bits wide, so that a 32-bit offset plus a size cannot wrap around and pass for a small
    // address.
    std::uint64_t begin;
    std::uint64_t end;
};

// Everything a tick reads at a fixed RAM offset in a version: the disc header, the match-wide
// fields and the four ports' controller entries and static player blocks.
static std::vector<Span> fixedSpans(int v)
{
    std::vector<Span> spans;
    for (const Field& f : {MemoryMap::DiscId, MemoryMap::Revision})
        spans.push_back({f.name, f.offsets[v], std::uint64_t(f.offsets[v]) + f.size});
    for (const Field& f : MemoryMap::MatchFields)
        spans.push_back({f.name, f.offsets[v], std::uint64_t(f.offsets[v]) + f.size});
    // The four ports' entries count as one stretch from the first base to the end of the fourth
    // stride, so bytes between an entry's fields belong to it too.
    spans.push_back({"controller entries", MemoryMap::PadBase[v],
                     std::uint64_t(MemoryMap::PadBase[v]) + 4 * MemoryMap::PadStride[v]});
    spans.push_back({"static player blocks", MemoryMap::BlockBase[v],
                     std::uint64_t(MemoryMap::BlockBase[v]) + 4 * MemoryMap::BlockStride[v]});
    return spans;
}

// Both ends are exclusive, so neighbours that only touch do not overlap: [0, 4) and [4, 8) give
// false, [0, 4) and [3, 5) give true.
static bool overlap(const Span& a, const Span& b)
{
    return a.begin < b.end && b.begin < a.end;
}

// Floating point has to be asked first, because std::is_signed is true for float as well and would
// make it Kind::Signed.
template <typename T> static Kind kindOf()
{
    if (std::is_floating_point<T>::value)
        return Kind::Float;
    return std::is_signed<T>::value ? Kind::Signed : Kind::Unsigned;
}

// The record's field holds the map's offsets, and its type reads the map's bytes.
template <typename T> static void compareWithMap(const MemoryField<T>& field, const Field& place)
{
    // A failed check returns only from this helper. The test is marked as failed, but the caller
    // goes on with its next field.
    QCOMPARE(sizeof(T), std::size_t(place.size));
    QVERIFY2(kindOf<T>() == place.kind, place.name);
    for (int v = 0; v < GameVersionCount; ++v)
        QCOMPARE(field.offsets[v], place.offsets[v]);
}

// Calls f on every MemoryField of a player, whatever its type.
template <typename F> static void forEachField(Player& p, F f)
{
    // The list is kept by hand. A field left out here is missed by dirty and by the tests of the
    // initial and reset change flags, without any of them failing.
    f(p.buttons);
    for (auto& a : p.analog)
        f(a);
    f(p.character);
    f(p.entity);
    f(p.suicides);
    f(p.stocks);
    f(p.damage);
    for (auto& k : p.kills)
        f(k);
    f(p.fighter);
    f(p.actionState);
    f(p.positionX);
    f(p.heightA);
    f(p.heightB);
}

// Gives the record a state as in the middle of a game, so that the tests can tell what a reset
// cleared from what it left alone.
static void dirty(Game& g)
{
    g.stage.update(36);
    g.secondsLeft.update(400);
    g.seconds = 9;
    g.menu.update(0x80);
    g.paused.update(1);
    g.inGame = true;
    // Counted up before each use and never set back between players, so the fields get 2, 3, 4 and
    // so on, and no two fields share a number.
    std::uint32_t n = 1;
    for (auto& p : g.players) {
        forEachField(p, [&](auto& f) {
            // The value is held in a wrapper with load(), so the type to cast to is that of the
            // loaded value, not of the wrapper itself.
            f.update(static_cast<std::decay_t<decltype(f.value.load())>>(++n));
        });
        p.samples = 5;
        p.actions = 3.5;
        p.apm = 1.0;
        p.dpm = 2.0;
        p.rolls = 1;
        p.spotDodges = 2;
        p.airDodges = 3;
        p.shielding = true;
        p.shieldedFraction = 0.5;
        p.distance = 7.0;
        p.averageDistance = 6.5;
        p.closestFraction = 0.25;
        p.aboveFraction = 0.75;
        p.previousButtons = 0x100;
        p.previousStickDirection = 4;
        p.previousSecondStickDirection = 8;
    }
}

class TestGameRecord : public QObject
{
    Q_OBJECT

private slots:
    void recordTakesItsPlacesFromTheMap()
    {
        Game game;
        compareWithMap(game.stage, MemoryMap::Stage);
        compareWithMap(game.secondsLeft, MemoryMap::SecondsLeft);
        compareWithMap(game.menu, MemoryMap::Menu);
        compareWithMap(game.paused, MemoryMap::Paused);
        // Every player carries its own copy of the offsets, bases and strides, so all of them are
        // compared, not just the first.
        for (const Player& p : game.players) {
            compareWithMap(p.buttons, MemoryMap::Buttons);
            for (int k = 0; k < 4; ++k) {
                compareWithMap(p.analog[k], MemoryMap::Analog[k]);
                compareWithMap(p.kills[k], MemoryMap::Kills[k]);
            }
            compareWithMap(p.character, MemoryMap::Character);
            compareWithMap(p.entity, MemoryMap::Entity);
            compareWithMap(p.suicides, MemoryMap::Suicides);
            compareWithMap(p.stocks, MemoryMap::Stocks);
            compareWithMap(p.damage, MemoryMap::Damage);
            compareWithMap(p.fighter, MemoryMap::Fighter);
            compareWithMap(p.actionState, MemoryMap::ActionState);
            compareWithMap(p.positionX, MemoryMap::PositionX);
            compareWithMap(p.heightA, MemoryMap::HeightA);
            compareWithMap(p.heightB, MemoryMap::HeightB);
            for (int v = 0; v < GameVersionCount; ++v) {
                QCOMPARE(p.padBase[v], MemoryMap::PadBase[v]);
                QCOMPARE(p.padStride[v], MemoryMap::PadStride[v]);
                QCOMPARE(p.blockBase[v], MemoryMap::BlockBase[v]);
                QCOMPARE(p.blockStride[v], MemoryMap::BlockStride[v]);
                QCOMPARE(p.entityReadSize[v], MemoryMap::EntityReadSize[v]);
                QCOMPARE(p.fighterReadSize[v], MemoryMap::FighterReadSize[v]);
            }
        }
    }

    // Qt Test takes a slot ending in _data as the rows for the test of the same name, not as a
    // test. No test is called mapPerVersion, so these rows serve only the data slots below that
    // call it.
    void mapPerVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("revision 0") << int(Revision0);
        QTest::newRow("revision 1") << int(Revision1);
        QTest::newRow("revision 2") << int(Revision2);
        QTest::newRow("PAL") << int(Pal);
    }

    void blocksLieInsideTheRam_data() { mapPerVersion_data(); }
    void blocksLieInsideTheRam()
    {
        QFETCH(int, version);
        for (const Span& span : fixedSpans(version)) {
            // Rules out an empty span, which could hide a missing size: it would pass the check
            // against the RAM's end and could slip through the overlap test.
            QVERIFY2(span.begin < span.end, span.name);
            QVERIFY2(span.end <= MemoryMap::RamSize, span.name);
        }
    }

    void fixedPlacesDoNotOverlap_data() { mapPerVersion_data(); }
    void fixedPlacesDoNotOverlap()
    {
        QFETCH(int, version);
        const std::vector<Span> spans = fixedSpans(version);
        // Starting b after a takes each pair once and never compares a span with itself.
        for (std::size_t a = 0; a < spans.size(); ++a)
            for (std::size_t b = a + 1; b < spans.size(); ++b)
                QVERIFY2(!overlap(spans[a], spans[b]),
                         qPrintable(QString("%1 and %2").arg(spans[a].name, spans[b].name)));
    }

    void portFieldsLieInsideTheirBlocks_data() { mapPerVersion_data(); }
    void portFieldsLieInsideTheirBlocks()
    {
        QFETCH(int, version);
        for (const Field& f : MemoryMap::PortFields) {
            // A port field's offset counts from the start of its block, not from the start of RAM,
            // so Block::Ram has no place in this list.
            QVERIFY2(f.block != Block::Ram, f.name);
            QVERIFY2(f.size == 1 || f.size == 2 || f.size == 4, f.name);
            // The end may equal the block's size: a 4-byte field at 0x0C just fits a block of 0x10
            // bytes.
            QVERIFY2(f.offsets[version] + f.size <= MemoryMap::blockSize(f.block, version), f.name);
            // Big-endian values at their natural alignment, as the game lays them out.
            QVERIFY2(f.offsets[version] % f.size == 0, f.name);
        }
    }

    void portFieldsDoNotOverlap_data() { mapPerVersion_data(); }
    void portFieldsDoNotOverlap()
    {
        QFETCH(int, version);
        const auto& fields = MemoryMap::PortFields;
        for (const Field& a : fields) {
            for (const Field& b : fields) {
                // Offsets in different blocks count from different starts, so equal numbers there
                // are no clash. The field itself is recognised by its address, which works only
                // because both loops take references.
                if (&a == &b || a.block != b.block)
                    continue;
                const Span spanA{a.name, a.offsets[version], a.offsets[version] + a.size};
                const Span spanB{b.name, b.offsets[version], b.offsets[version] + b.size};
                QVERIFY2(!overlap(spanA, spanB),
                         qPrintable(QString("%1 and %2").arg(a.name, b.name)));
            }
        }
    }

    void namesAreUnique()
    {
        // The stand-in emulator finds a field by its name.
        std::vector<std::string> names;
        // Match-wide and port fields go into one list, since a name must not appear in both
        // either.
        for (const Field& f : MemoryMap::MatchFields)
            names.push_back(f.name);
        for (const Field& f : MemoryMap::PortFields)
            names.push_back(f.name);
        // adjacent_find sees only neighbours, so equal names have to be brought together by
        // sorting first.
        std::sort(names.begin(), names.end());
        QVERIFY(std::adjacent_find(names.begin(), names.end()) == names.end());
    }

    void versionsDifferOnlyWhereTheGameDoes()
    {
        // Every version keeps its match-wide values and its blocks at places of its own...
        const auto ownPlaces = [](const std::uint32_t(&column)[GameVersionCount]) {
            // The parameter is a reference to an array of exactly GameVersionCount entries, so a
            // table of another length does not compile. Two equal entries anywhere in the column
            // are enough for false.
            for (int a = 0; a < GameVersionCount; ++a)
                for (int b = a + 1; b < GameVersionCount; ++b)
                    if (column[a] == column[b])
                        return false;
            return true;
        };
        for (const Field& f : MemoryMap::MatchFields)
            QVERIFY2(ownPlaces(f.offsets), f.name);
        QVERIFY(ownPlaces(MemoryMap::PadBase));
        QVERIFY(ownPlaces(MemoryMap::BlockBase));

        // ...while the disc header, the blocks' insides and their sizes are the same, but for
        // PAL's static player block: 0x10 bytes longer, with the damage that much further on.
        const std::uint32_t longer =
            MemoryMap::BlockStride[Pal] - MemoryMap::BlockStride[Revision0];
        // resetGameClearsAllButDamageAverageAndPaused pins PAL's stride at 0xEA0 and its damage at
        // 0xD38; with a difference of 0x10 the other versions have 0xE90 and 0xD28.
        QVERIFY(longer > 0);
        for (int v = 0; v < GameVersionCount; ++v) {
            for (const Field& f : {MemoryMap::DiscId, MemoryMap::Revision})
                QCOMPARE(f.offsets[v], f.offsets[Revision0]);
            for (const Field& f : MemoryMap::PortFields) {
                // The name is enough to single out the damage, because namesAreUnique holds every
                // name to one field.
                const bool moved = v == Pal && std::strcmp(f.name, MemoryMap::Damage.name) == 0;
                QCOMPARE(f.offsets[v], f.offsets[Revision0] + (moved ? longer : 0));
            }
            QCOMPARE(MemoryMap::PadStride[v], MemoryMap::PadStride[Revision0]);
            QCOMPARE(MemoryMap::EntityReadSize[v], MemoryMap::EntityReadSize[Revision0]);
            QCOMPARE(MemoryMap::FighterReadSize[v], MemoryMap::FighterReadSize[Revision0]);
            if (v != Pal)
                QCOMPARE(MemoryMap::BlockStride[v], MemoryMap::BlockStride[Revision0]);
        }
        // The loop would also pass if the damage were not in PortFields at all, so its move is
        // checked here once more on the descriptor itself.
        QCOMPARE(MemoryMap::Damage.offsets[Pal], MemoryMap::Damage.offsets[Revision0] + longer);
    }

    void initialValues()
    {
        Game game;
        QCOMPARE(game.stage.value.load(), 0u);
        // A new field counts as changed before anything has been read into it.
        QVERIFY(game.stage.changed && game.secondsLeft.changed && game.menu.changed &&
                game.paused.changed);
        QCOMPARE(game.seconds.load(), 0u);
        QVERIFY(!game.inGame);
        for (auto& p : game.players) {
            forEachField(p, [](auto& f) { QVERIFY(f.changed); });
            // The character's starting value is 26, not 0, and resetGame has to bring back this
            // same number.
            QCOMPARE(p.character.value.load(), 26u);
            QCOMPARE(p.stocks.value.load(), 0);
            QCOMPARE(p.samples, 0);
            QCOMPARE(p.actions.load(), 0.0);
            QCOMPARE(p.averageDistance.load(), 0.0);
            QVERIFY(!p.shielding);
        }
        // player() must give the array's own element and not a copy, or writes through it would be
        // lost.
        QCOMPARE(&game.player(3), &game.players[3]);
    }

    void resetGameClearsAllButDamageAverageAndPaused()
    {
        Game game;
        dirty(game);
        for (auto& p : game.players) {
            // The damage gets a value of its own and a cleared flag. The reset sets the flag of
            // every other player field, so a damage that was reset along with them would show in
            // both.
            p.damage.update(57.5f);
            p.damage.changed = false;
        }
        game.resetGame();

        QCOMPARE(game.stage.value.load(), 0u);
        QVERIFY(game.stage.changed);
        QCOMPARE(game.secondsLeft.value.load(), 0u);
        QVERIFY(game.secondsLeft.changed);
        QCOMPARE(game.seconds.load(), 0u);
        QCOMPARE(game.menu.value.load(), 0);
        QVERIFY(game.menu.changed);
        QVERIFY(!game.inGame);
        QCOMPARE(game.paused.value.load(), 1); // untouched
        for (auto& p : game.players) {
            QCOMPARE(p.character.value.load(), 26u);
            QCOMPARE(p.kills[2].value.load(), 0u);
            QCOMPARE(p.positionX.value.load(), 0.0f);
            QCOMPARE(p.damage.value.load(), 57.5f); // kept, flag included
            QVERIFY(!p.damage.changed);
            QCOMPARE(p.averageDistance.load(), 6.5); // the last game's mean stays
            QCOMPARE(p.samples, 0);
            QCOMPARE(p.actions.load(), 0.0);
            QCOMPARE(p.apm.load(), 0.0);
            QCOMPARE(p.dpm.load(), 0.0);
            QCOMPARE(p.rolls.load(), 0);
            QCOMPARE(p.spotDodges.load(), 0);
            QCOMPARE(p.airDodges.load(), 0);
            QVERIFY(!p.shielding);
            QCOMPARE(p.shieldedFraction.load(), 0.0);
            QCOMPARE(p.distance, 0.0);
            QCOMPARE(p.closestFraction.load(), 0.0);
            QCOMPARE(p.aboveFraction.load(), 0.0);
            QCOMPARE(p.previousButtons, std::uint16_t(0));
            QCOMPARE(p.previousStickDirection, std::uint8_t(0));
            QCOMPARE(p.previousSecondStickDirection, std::uint8_t(0));
            forEachField(p, [&](auto& f) {
                // The fields have different types, so their addresses can be compared only as void
                // pointers. The damage is left out because its flag was cleared above and has to
                // stay so.
                if (static_cast<void*>(&f) != static_cast<void*>(&p.damage))
                    QVERIFY(f.changed);
            });
            // The descriptors survive.
            QCOMPARE(p.blockStride[3], 0xEA0u);
            QCOMPARE(p.damage.offsets[3], 0xD38u);
        }
    }

    void resetClockLeavesThePlayers()
    {
        Game game;
        dirty(game);
        // The narrower of the two resets: the game goes on, so inGame, the menu and what the
        // players have gathered must survive it.
        game.resetClock();
        QCOMPARE(game.stage.value.load(), 0u);
        QCOMPARE(game.secondsLeft.value.load(), 0u);
        QCOMPARE(game.seconds.load(), 0u);
        QVERIFY(game.inGame);
        QCOMPARE(game.menu.value.load(), 0x80);
        QCOMPARE(game.players[0].samples, 5);
    }

    void takeChangedClearsOnce()
    {
        MemoryField<std::uint32_t> field(0, 0x10);
        // The flag is set from the start; takeChanged returns it and clears it in one step, so the
        // second call gives false.
        QVERIFY(takeChanged(field));
        QVERIFY(!takeChanged(field));
        // The field was built with the value 0, so this update brings nothing new and the flag
        // stays clear.
        field.update(0);
        QVERIFY(!field.changed);
        field.update(5);
        QVERIFY(takeChanged(field));
        QVERIFY(!takeChanged(field));
        field.update(5);
        QVERIFY(!takeChanged(field));
    }

    void floatComparison_data()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::addColumn<float>("before");
        QTest::addColumn<float>("after");
        QTest::addColumn<bool>("changed");
        QTest::newRow("equal") << 1.5f << 1.5f << false;
        QTest::newRow("different") << 1.5f << 1.25f << true;
        // The comparison is by value, not by bits: 0.0 and -0.0 differ in their sign bit but are
        // equal.
        QTest::newRow("zero signs") << 0.0f << -0.0f << false;
        QTest::newRow("to NaN") << 1.0f << nan << true;
        // NaN is not equal even to itself, so a field that stays NaN counts as changed on every
        // update.
        QTest::newRow("NaN to NaN") << nan << nan << true;
        QTest::newRow("from NaN") << nan << 1.0f << true;
    }
    void floatComparison()
    {
        QFETCH(float, before);
        QFETCH(float, after);
        QFETCH(bool, changed);
        // The new field's flag is already set, so the rows that expect false also show that update
        // clears the flag when the value is equal, rather than only ever setting it.
        MemoryField<float> field(before, 0);
        field.update(after);
        QCOMPARE(field.changed, changed);
    }

    void killTotalWrapsIn32Bits()
    {
        Player p;
        // 0xFFFFFFFF + 2 is 0x100000001; the lower 32 bits that remain are 1.
        p.kills[0].update(0xFFFFFFFFu);
        p.kills[1].update(2);
        QCOMPARE(p.killTotal(), 1u);
    }
};

QTEST_APPLESS_MAIN(TestGameRecord)
#include "tst_gamerecord.moc"
