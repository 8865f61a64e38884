#include "Game.h"

#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>

// Every address of the memory map, per version, against the game's own tables.
struct MapRow
{
    const char* name;
    std::uint32_t expected[4];
    std::function<std::uint32_t(const Game&, int version)> actual;
};

static std::vector<MapRow> mapRows()
{
    auto game = [](auto member) {
        return [member](const Game& g, int v) { return (g.*member).offsets[v]; };
    };
    auto pField = [](auto pick) {
        // Per-port fields and descriptors must hold the same values in all four players.
        return [pick](const Game& g, int v) {
            const std::uint32_t first = pick(g.players[0], v);
            for (const auto& p : g.players)
                if (pick(p, v) != first)
                    return 0xDEADBEEFu;
            return first;
        };
    };
    return {
        {"stage", {0x49C618, 0x49DA70, 0x49E750, 0x48F7D8}, game(&Game::stage)},
        {"secondsLeft", {0x469700, 0x46A9E8, 0x46B6C8, 0x45C4D0}, game(&Game::secondsLeft)},
        {"menu", {0x65AA94, 0x65BEF4, 0x65CC14, 0x684F74}, game(&Game::menu)},
        {"paused", {0x477DA0, 0x479088, 0x479D68, 0x46AB70}, game(&Game::paused)},
        {"padBase", {0x4BFE2C, 0x4C128C, 0x4C1FAC, 0x4B313C},
         pField([](const Player& p, int v) { return p.padBase[v]; })},
        {"padStride", {0x44, 0x44, 0x44, 0x44},
         pField([](const Player& p, int v) { return p.padStride[v]; })},
        {"blockBase", {0x4510C0, 0x4523A0, 0x453080, 0x443E20},
         pField([](const Player& p, int v) { return p.blockBase[v]; })},
        {"blockStride", {0xE90, 0xE90, 0xE90, 0xEA0},
         pField([](const Player& p, int v) { return p.blockStride[v]; })},
        {"entityReadSize", {0x48, 0x48, 0x48, 0x48},
         pField([](const Player& p, int v) { return p.entityReadSize[v]; })},
        {"fighterReadSize", {0xD0, 0xD0, 0xD0, 0xD0},
         pField([](const Player& p, int v) { return p.fighterReadSize[v]; })},
        {"buttons", {0x2, 0x2, 0x2, 0x2},
         pField([](const Player& p, int v) { return p.buttons.offsets[v]; })},
        {"analog[0]", {0x18, 0x18, 0x18, 0x18},
         pField([](const Player& p, int v) { return p.analog[0].offsets[v]; })},
        {"analog[1]", {0x19, 0x19, 0x19, 0x19},
         pField([](const Player& p, int v) { return p.analog[1].offsets[v]; })},
        {"analog[2]", {0x1A, 0x1A, 0x1A, 0x1A},
         pField([](const Player& p, int v) { return p.analog[2].offsets[v]; })},
        {"analog[3]", {0x1B, 0x1B, 0x1B, 0x1B},
         pField([](const Player& p, int v) { return p.analog[3].offsets[v]; })},
        {"character", {0x4, 0x4, 0x4, 0x4},
         pField([](const Player& p, int v) { return p.character.offsets[v]; })},
        {"kills[0]", {0x70, 0x70, 0x70, 0x70},
         pField([](const Player& p, int v) { return p.kills[0].offsets[v]; })},
        {"kills[1]", {0x74, 0x74, 0x74, 0x74},
         pField([](const Player& p, int v) { return p.kills[1].offsets[v]; })},
        {"kills[2]", {0x78, 0x78, 0x78, 0x78},
         pField([](const Player& p, int v) { return p.kills[2].offsets[v]; })},
        {"kills[3]", {0x7C, 0x7C, 0x7C, 0x7C},
         pField([](const Player& p, int v) { return p.kills[3].offsets[v]; })},
        {"suicides", {0x8C, 0x8C, 0x8C, 0x8C},
         pField([](const Player& p, int v) { return p.suicides.offsets[v]; })},
        {"stocks", {0x8E, 0x8E, 0x8E, 0x8E},
         pField([](const Player& p, int v) { return p.stocks.offsets[v]; })},
        {"entity", {0xB0, 0xB0, 0xB0, 0xB0},
         pField([](const Player& p, int v) { return p.entity.offsets[v]; })},
        {"damage", {0xD28, 0xD28, 0xD28, 0xD38},
         pField([](const Player& p, int v) { return p.damage.offsets[v]; })},
        {"fighter", {0x2C, 0x2C, 0x2C, 0x2C},
         pField([](const Player& p, int v) { return p.fighter.offsets[v]; })},
        {"actionState", {0x10, 0x10, 0x10, 0x10},
         pField([](const Player& p, int v) { return p.actionState.offsets[v]; })},
        {"positionX", {0xB0, 0xB0, 0xB0, 0xB0},
         pField([](const Player& p, int v) { return p.positionX.offsets[v]; })},
        {"heightA", {0xC0, 0xC0, 0xC0, 0xC0},
         pField([](const Player& p, int v) { return p.heightA.offsets[v]; })},
        {"heightB", {0xCC, 0xCC, 0xCC, 0xCC},
         pField([](const Player& p, int v) { return p.heightB.offsets[v]; })},
    };
}

// Calls f on every MemoryField of a player, whatever its type.
template <typename F>
static void forEachField(Player& p, F f)
{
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

static void dirty(Game& g)
{
    g.stage.update(36);
    g.secondsLeft.update(400);
    g.seconds = 9;
    g.menu.update(0x80);
    g.paused.update(1);
    g.inGame = true;
    std::uint32_t n = 1;
    for (auto& p : g.players) {
        forEachField(p, [&](auto& f) { f.update(static_cast<std::decay_t<decltype(f.value.load())>>(++n)); });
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
    void memoryMap_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("version");
        const auto rows = mapRows();
        for (int r = 0; r < int(rows.size()); ++r)
            for (int v = 0; v < 4; ++v)
                QTest::addRow("%s/%d", rows[r].name, v) << r << v;
    }
    void memoryMap()
    {
        QFETCH(int, row);
        QFETCH(int, version);
        const auto rows = mapRows();
        Game game;
        QCOMPARE(rows[row].actual(game, version), rows[row].expected[version]);
    }

    void initialValues()
    {
        Game game;
        QCOMPARE(game.stage.value.load(), 0u);
        QVERIFY(game.stage.changed && game.secondsLeft.changed && game.menu.changed &&
                game.paused.changed);
        QCOMPARE(game.seconds.load(), 0u);
        QVERIFY(!game.inGame);
        for (auto& p : game.players) {
            forEachField(p, [](auto& f) { QVERIFY(f.changed); });
            QCOMPARE(p.character.value.load(), 26u);
            QCOMPARE(p.stocks.value.load(), 0);
            QCOMPARE(p.samples, 0);
            QCOMPARE(p.actions.load(), 0.0);
            QCOMPARE(p.averageDistance.load(), 0.0);
            QVERIFY(!p.shielding);
        }
        QCOMPARE(&game.player(3), &game.players[3]);
    }

    void resetGameClearsAllButDamageAverageAndPaused()
    {
        Game game;
        dirty(game);
        for (auto& p : game.players) {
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
        QVERIFY(takeChanged(field));
        QVERIFY(!takeChanged(field));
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
        QTest::newRow("zero signs") << 0.0f << -0.0f << false;
        QTest::newRow("to NaN") << 1.0f << nan << true;
        QTest::newRow("NaN to NaN") << nan << nan << true;
        QTest::newRow("from NaN") << nan << 1.0f << true;
    }
    void floatComparison()
    {
        QFETCH(float, before);
        QFETCH(float, after);
        QFETCH(bool, changed);
        MemoryField<float> field(before, 0);
        field.update(after);
        QCOMPARE(field.changed, changed);
    }

    void killTotalWrapsIn32Bits()
    {
        Player p;
        p.kills[0].update(0xFFFFFFFFu);
        p.kills[1].update(2);
        QCOMPARE(p.killTotal(), 1u);
    }
};

QTEST_APPLESS_MAIN(TestGameRecord)
#include "tst_gamerecord.moc"
