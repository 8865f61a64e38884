// Actions, combat figures, defensive options and positions, driven tick by tick as the
// tracker does: all six handlers run on every tick.
#include "stats/Actions.h"
#include "stats/ShownNumber.h"
#include "tests/stats/HandlerRig.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace {

// The game counts as started once this is applied: in the combat row that sets stocks early, the
// ticks before it still have inGame=0. Rows append their own changes, each with a leading blank.
const QString start = QStringLiteral("menu=0x80 stage=36");

// The four messages of one port's defensive options.
QStringList defence(int rolls, int spotDodges, int airDodges, const char* shielded)
{
    // The counts are whole, hence the fixed .000000. The shield share is passed as text, since it
    // can have a fraction such as 66.666667.
    return {QStringLiteral("update p1 rolls %1.000000").arg(rolls),
            QStringLiteral("update p1 spotDodges %1.000000").arg(spotDodges),
            QStringLiteral("update p1 airDodges %1.000000").arg(airDodges),
            QStringLiteral("update p1 shieldedPercentage ") + shielded};
}

// The eight position messages of one tick: closest and above share for ports 1 to 4.
QStringList shares(const QStringList& closestAndAbove)
{
    QStringList messages;
    for (int port = 1; port <= 4; ++port) {
        // Port 1 takes entries 0 and 1, port 4 entries 6 and 7: closest first, then above.
        messages << QStringLiteral("update p%1 closestPercentage %2")
                        .arg(port)
                        .arg(closestAndAbove.value(2 * port - 2))
                 << QStringLiteral("update p%1 abovePercentage %2")
                        .arg(port)
                        .arg(closestAndAbove.value(2 * port - 1));
    }
    return messages;
}

} // namespace

// Three tests call small helpers directly. The other two drive the handlers through the rig:
// figures() judges messages and checks, cellsChangeOnlyWithTheirText() the list of rewritten
// cells.
class FiguresTest : public HandlerTestCase
{
    Q_OBJECT

private slots:
    void stickDirection_data();
    void stickDirection();
    void countBits_data();
    void countBits();
    void figures_data();
    void figures();
    void shownNumber_data();
    void shownNumber();
    void cellsChangeOnlyWithTheirText_data();
    void cellsChangeOnlyWithTheirText();
};

// Left is 1, down 2, right 4 and up 8, and a diagonal is the sum of two, so up right gives 4 + 8 =
// 12. An axis from -21 to 21 is neutral; 22 is the first value that counts.
void FiguresTest::stickDirection_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("bits");
    QTest::newRow("neutral") << 0 << 0 << 0;
    QTest::newRow("dead zone edge") << 21 << -21 << 0;
    QTest::newRow("dead zone other edge") << -21 << 21 << 0;
    QTest::newRow("left") << -22 << 0 << 1;
    QTest::newRow("down") << 0 << -22 << 2;
    QTest::newRow("right") << 22 << 0 << 4;
    QTest::newRow("up") << 0 << 22 << 8;
    QTest::newRow("up right") << 127 << 127 << 12;
    QTest::newRow("down left") << -128 << -128 << 3;
    QTest::newRow("up left") << -128 << 127 << 9;
    QTest::newRow("down right") << 127 << -128 << 6;
}

void FiguresTest::stickDirection()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, bits);
    // The leading :: reaches the function under test; without it the name would mean this slot.
    // The columns are int, so the values are narrowed to signed bytes for the call.
    QCOMPARE(int(::stickDirection(std::int8_t(x), std::int8_t(y))), bits);
}

void FiguresTest::countBits_data()
{
    QTest::addColumn<unsigned>("value");
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0u << 0;
    QTest::newRow("lowest") << 1u << 1;
    QTest::newRow("highest button") << 0x8000u << 1;
    QTest::newRow("every button") << 0xFFFFu << 16;
    QTest::newRow("every other") << 0x5555u << 8;
    QTest::newRow("all 32") << 0xFFFFFFFFu << 32;
}

void FiguresTest::countBits()
{
    QFETCH(unsigned, value);
    QFETCH(int, count);
    QCOMPARE(::countBits(value), count);
}

void FiguresTest::figures_data()
{
    // Each row is a list of ticks: the changes to apply, the messages expected among those that
    // watch matches, and the checks afterwards. State carries on from tick to tick within a row.
    QTest::addColumn<QString>("watch");
    QTest::addColumn<Ticks>("ticks");

    // Actions per minute, in column 4 of the newest panel.
    const QString actions = QStringLiteral("^update p1 actions ");
    // Each changed bit adds 0.5, whether pressed or released: 0x100 pressed, then released, makes
    // 1, and the two bits of 0x0003 make 2. At clock 478 the rate divides by two seconds: 2.5 x 60
    // / 2 = 75.
    QTest::newRow("actions: a button change is half an action")
        << actions
        << Ticks{// Held at the first sample: counts as changed. No clock yet: rate = actions x 60.
                 {start + " p1.buttons=0x100", {"update p1 actions 0.500000"}, "1,4=30"},
                 {"p1.buttons=0", {"update p1 actions 1.000000"}, "1,4=60"},
                 {"p1.buttons=0x0003", {"update p1 actions 2.000000"}, "1,4=120"},
                 {"", {"update p1 actions 2.000000"}, "1,4=120"},
                 {"clock=479", {"update p1 actions 2.000000"}, "1,4=120 p1.apm=120"},
                 {"clock=478 p1.buttons=0x0001", {"update p1 actions 2.500000"}, "1,4=75"}};

    // A stick scores 1 when it enters a new direction outside the dead zone. Holding it adds
    // nothing, moving from right to up right adds 1 and returning to neutral adds nothing. The
    // five actions end as 5 x 60 = 300 in the cell.
    QTest::newRow("actions: first stick, dead zone at 21 and diagonals")
        << actions
        << Ticks{{start + " p1.ax=60", {"update p1 actions 1.000000"}, "p1.actions=1"},
                 {"", {"update p1 actions 1.000000"}, ""},
                 {"p1.ay=60", {"update p1 actions 2.000000"}, ""},
                 {"p1.ax=0 p1.ay=0", {"update p1 actions 2.000000"}, ""},
                 {"p1.ax=21", {"update p1 actions 2.000000"}, ""},
                 {"p1.ax=22", {"update p1 actions 3.000000"}, ""},
                 {"p1.ax=-22", {"update p1 actions 4.000000"}, ""},
                 {"p1.ax=-21 p1.ay=-22", {"update p1 actions 5.000000"}, ""},
                 {"p1.ay=-21", {"update p1 actions 5.000000"}, "1,4=300"}};

    // Each stick is scored by itself, so moving both in one tick adds 2. Sixteen button bits add
    // 16 x 0.5 = 8, and 3 + 8 = 11 gives 11 x 60 = 660.
    QTest::newRow("actions: second stick, both sticks and all buttons in one tick")
        << actions
        << Ticks{{start + " p1.bx=-100", {"update p1 actions 1.000000"}, ""},
                 {"p1.bx=0 p1.by=127 p1.ax=127", {"update p1 actions 3.000000"}, ""},
                 {"p1.buttons=0xffff", {"update p1 actions 11.000000"}, "1,4=660"}};

    // The x placed in the cell survives the paused tick, which shows that nothing was written. The
    // stick and button moved meanwhile count once play resumes: 1 + 0.5 = 1.5, shown as 90.
    QTest::newRow("actions: a pause freezes the count and the cell")
        << actions
        << Ticks{{start, {"update p1 actions 0.000000"}, "1,4=0"},
                 {"paused=1 p1.buttons=1 p1.ax=60 @1,4=x", {}, "1,4=x p1.actions=0"},
                 // Compared with the state before the pause.
                 {"paused=0", {"update p1 actions 1.500000"}, "1,4=90"}};

    // Kills, deaths, damage, damage per minute and self-destructs.
    const QString combat = QStringLiteral("^update p\\d (character|suicides|stocks|damage|kills) ");
    // Figures still at 0 are not reported on the first sample, whereas all four characters are.
    // Deaths are the starting stocks less the present ones, 4 - 3 = 1. Damage per minute is 57.6 x
    // 60 = 3456, then 1728 with two seconds played. The x marks show which of these cells is
    // written without a change: only column 6.
    QTest::newRow("combat: first sample, deaths, damage and self-destructs")
        << combat
        << Ticks{{start + " p1.character=2 p1.stocks=4 p2.character=25 p2.stocks=4",
                  {"update p1 character Fox", "update p1 stocks 4.000000",
                   "update p2 character Ganondorf", "update p2 stocks 4.000000",
                   "update p3 character Empty", "update p4 character Empty"},
                  "1,1=@Fox 2,1=@Ganondorf 3,1=@Empty 4,1=@Empty 1,3=0 p1.samples=1"},
                 // Single precision widened: 57.6 goes out as 57.599998 and shows as 58.
                 {"p1.damage=57.6", {"update p1 damage 57.599998"}, "1,5=58 1,6=3456"},
                 // Unchanged values leave their cells alone; damage per minute is rewritten.
                 {"clock=479 @1,2=x @1,3=x @1,5=x @1,6=x @1,7=x",
                  {},
                  "1,2=x 1,3=x 1,5=x 1,7=x 1,6=3456"},
                 {"clock=478", {}, "1,6=1728"},
                 {"p1.stocks=3", {"update p1 stocks 3.000000"}, "1,3=1"},
                 {"p1.suicides=1 p1.stocks=2",
                  {"update p1 suicides 1.000000", "update p1 stocks 2.000000"},
                  "1,7=1 1,3=2"},
                 // The picture is set once per game.
                 {"p1.character=9", {}, "1,1=@Fox"}};

    // A read that straddles the emulator's frame sees the new stocks before the scene.
    QTest::newRow("combat: stocks set a tick before the game starts are still reported")
        << combat
        << Ticks{{"p1.character=2 p1.stocks=4 p2.character=25 p2.stocks=4", {}, "inGame=0"},
                 {"", {}, "inGame=0"},
                 {start,
                  {"update p1 character Fox", "update p1 stocks 4.000000",
                   "update p2 character Ganondorf", "update p2 stocks 4.000000",
                   "update p3 character Empty", "update p4 character Empty"},
                  "inGame=1 1,3=0 2,3=0"},
                 // Only the first sample: unchanged stocks stay quiet afterwards.
                 {"clock=479", {}, "1,3=0"},
                 {"p2.stocks=3", {"update p2 stocks 3.000000"}, "2,3=1"}};

    // Message and cell carry the sum over the counters: 1 + 2 = 3, then one more from kills0 makes
    // 4.
    QTest::newRow("combat: two kill counters in one tick give one update with the total")
        << combat
        << Ticks{{start + " p1.character=2",
                  {"update p1 character Fox", "update p2 character Empty",
                   "update p3 character Empty", "update p4 character Empty"},
                  "1,2=0"},
                 {"p1.kills1=1 p1.kills3=2", {"update p1 kills 3.000000"}, "1,2=3"},
                 {"", {}, "1,2=3"},
                 {"p1.kills0=1", {"update p1 kills 4.000000"}, "1,2=4"}};

    // Unlike actions, damage goes on during a pause, and the paused tick raises samples to 2. The
    // rate is 10 x 60 = 600.
    QTest::newRow("combat: counted while paused")
        << combat
        << Ticks{{start + " p1.character=2",
                  {"update p1 character Fox", "update p2 character Empty",
                   "update p3 character Empty", "update p4 character Empty"},
                  ""},
                 {"paused=1 p1.damage=10",
                  {"update p1 damage 10.000000"},
                  "p1.samples=2 1,5=10 1,6=600"}};

    // Rolls, spot dodges, air dodges and the shield share.
    const QString defensive =
        QStringLiteral("^update p1 (rolls|spotDodges|airDodges|shieldedPercentage) ");
    // The counts are sent when the state changes, even if none has risen: 233 to 234 leaves rolls
    // at 1 yet sends all three. A held state sends only the shield share.
    QTest::newRow("defence: three counts on every action-state change")
        << defensive
        << Ticks{{start + " p1.state=233", defence(1, 0, 0, "0.000000"), "p1.rolls=1"},
                 {"", {"update p1 shieldedPercentage 0.000000"}, "p1.rolls=1"},
                 {"p1.state=234", defence(1, 0, 0, "0.000000"), ""},
                 {"p1.state=235", defence(1, 1, 0, "0.000000"), "p1.spotDodges=1"},
                 {"p1.state=236", defence(1, 1, 1, "0.000000"), "p1.airDodges=1"}};

    // The share is a running mean over samples: two of three ticks give 66.67, three of four 75,
    // four of five 80. The pause brings samples to 6 without touching the share, so the next tick,
    // the seventh, gives 0.8 x 6 / 7 = 0.685714, as 181 adds nothing.
    QTest::newRow("defence: the shield share rises while shielding")
        << defensive
        << Ticks{{start + " p1.state=179", defence(0, 0, 0, "100.000000"), "p1.shielded=1"},
                 {"", {"update p1 shieldedPercentage 100.000000"}, ""},
                 {"p1.state=14", defence(0, 0, 0, "66.666667"), ""},
                 {"p1.state=178", defence(0, 0, 0, "75.000000"), ""},
                 {"p1.state=180", defence(0, 0, 0, "80.000000"), "p1.shielded=0.8"},
                 // A paused tick is counted as a sample but not sampled here.
                 {"paused=1", {}, "p1.samples=6 p1.shielded=0.8"},
                 {"paused=0 p1.state=181", defence(0, 0, 0, "68.571429"), ""}};

    QTest::newRow("defence: 177 is no shield, 178 is")
        << defensive
        << Ticks{{start + " p1.state=177", defence(0, 0, 0, "0.000000"), "p1.shielded=0"},
                 {"p1.state=178", defence(0, 0, 0, "50.000000"), "p1.shielded=0.5"},
                 {"p1.state=177", defence(0, 0, 0, "33.333333"), "p1.shielded=0.333333333333"}};

    // Port 2 shields without having a character, and still gets its share.
    QTest::newRow("defence: four shield shares on every sampled tick, empty ports included")
        << QStringLiteral("shieldedPercentage")
        << Ticks{
               {start + " p1.character=2 p2.state=180",
                {"update p1 shieldedPercentage 0.000000", "update p2 shieldedPercentage 100.000000",
                 "update p3 shieldedPercentage 0.000000", "update p4 shieldedPercentage 0.000000"},
                ""}};

    // Closest to the centre and above the others.
    const QString positions = QStringLiteral("^update p\\d (closest|above)Percentage ");
    const QString zero = QStringLiteral("0.000000");
    const QString full = QStringLiteral("100.000000");
    // The distance is the absolute position. Ports 2 and 3 tie for above, as the smallest sum of
    // ha and hb wins: 6, 3, 3 and 4. At p1.pos=2 ports 1 and 2 tie for closest and port 1 takes
    // it. After the pause the fifth sample gives port 1 a share of 2/3 x 4/5 + 1/5 = 0.733333, and
    // because all shares scale alike their sum stays 1.
    QTest::newRow("positions: four players, ties to the lower port")
        << positions
        << Ticks{{start + " p1.character=2 p2.character=20 p3.character=9 p4.character=8 "
                          "p1.pos=-3.5 p2.pos=2 p3.pos=10 p4.pos=-10 "
                          "p1.ha=5 p1.hb=1 p2.ha=3 p3.ha=1 p3.hb=2 p4.ha=4",
                  shares({zero, zero, full, full, zero, zero, zero, zero}),
                  "p1.distance=3.5 p1.averageDistance=3.5 sum.closest=1 sum.above=1"},
                 {"p1.pos=2",
                  shares({"50.000000", zero, "50.000000", full, zero, zero, zero, zero}),
                  "p1.averageDistance=2.75 sum.closest=1 sum.above=1"},
                 {"p4.ha=-1 p4.hb=0.5",
                  shares(
                      {"66.666667", zero, "33.333333", "66.666667", zero, zero, zero, "33.333333"}),
                  "sum.closest=1 sum.above=1"},
                 {"paused=1", {}, "p1.samples=4"},
                 // After a pause the shares divide by the larger sample count.
                 {"paused=0",
                  shares(
                      {"73.333333", zero, "26.666667", "53.333333", zero, zero, zero, "46.666667"}),
                  "sum.closest=1 sum.above=1"}};

    // Ports 3 and 4 rest at position 0 and height 0, which would beat both players on each count
    // if empty ports took part.
    QTest::newRow("positions: empty ports at 0 are never chosen")
        << positions
        << Ticks{{start + " p1.character=2 p2.character=20 p1.pos=5 p2.pos=-7 p1.ha=10 p2.ha=20",
                  shares({full, full, zero, zero, zero, zero, zero, zero}),
                  "sum.closest=1 sum.above=1"},
                 {"p2.pos=1",
                  shares({"50.000000", full, "50.000000", zero, zero, zero, zero, zero}),
                  "sum.closest=1 sum.above=1"}};

    // Distances are still kept for empty ports: port 2 at 0 and then 1 averages 0.5.
    QTest::newRow("positions: all four ports empty, nobody is chosen")
        << positions
        << Ticks{{start + " p1.pos=5 p2.pos=0 p3.pos=-1 p4.pos=2 p1.ha=3 p2.ha=-4",
                  shares({zero, zero, zero, zero, zero, zero, zero, zero}),
                  "sum.closest=0 sum.above=0 p2.distance=0 p1.averageDistance=5"},
                 {"p2.pos=1", shares({zero, zero, zero, zero, zero, zero, zero, zero}),
                  "sum.closest=0 sum.above=0 p2.averageDistance=0.5"}};

    // Port 1 sits at 0 and would win both. Port 3 is closest with 3 against 4; ports 2 and 3 tie
    // at height 1, so port 2 is above.
    QTest::newRow("positions: an empty first port is passed over")
        << positions
        << Ticks{{start + " p2.character=20 p3.character=9 p2.pos=4 p3.pos=-3 p2.ha=1 p3.ha=1",
                  shares({zero, zero, zero, full, full, zero, zero, zero}),
                  "sum.closest=1 sum.above=1"}};
}

void FiguresTest::figures()
{
    QFETCH(QString, watch);
    QFETCH(Ticks, ticks);
    rig.run(ticks, QRegularExpression(watch));
}

void FiguresTest::shownNumber_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QStringList>("texts");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("rounded, the same value again, then another")
        << QVector<double>{57.6, 57.6, 57.4, 3456.0} << QStringList{"58", "58", "57", "3456"};
    // 0.0 and -0.0 compare equal although their texts can differ, so a remembered text must not be
    // reused on equality alone.
    QTest::newRow("zero and negative zero")
        << QVector<double>{0.0, -0.0, -0.0, 0.0}
        << QStringList{"0", QString::number(-0.0, 'f', 0), QString::number(-0.0, 'f', 0), "0"};
    QTest::newRow("a first value of zero is made, not taken for unset")
        << QVector<double>{0.0} << QStringList{"0"};
    // NaN is unequal even to itself, so a plain comparison with the last value never matches; the
    // text must still be right each time.
    QTest::newRow("not a number, twice, then a number")
        << QVector<double>{nan, nan, 1.0}
        << QStringList{QString::number(nan, 'f', 0), QString::number(nan, 'f', 0), "1"};
    QTest::newRow("infinity") << QVector<double>{std::numeric_limits<double>::infinity(), 2.5}
                              << QStringList{QString::number(
                                                 std::numeric_limits<double>::infinity(), 'f', 0),
                                             QString::number(2.5, 'f', 0)};
}

void FiguresTest::shownNumber()
{
    QFETCH(QVector<double>, values);
    QFETCH(QStringList, texts);
    ShownNumber shown;
    for (int k = 0; k < values.size(); ++k) {
        QCOMPARE(shown.text(values[k]), texts[k]);
        // The second request repeats the value and must give the same text as formatting it anew.
        // One object serves the whole row, so it still holds what the previous value left.
        QCOMPARE(shown.text(values[k]), QString::number(values[k], 'f', 0));
    }
}

void FiguresTest::cellsChangeOnlyWithTheirText_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QStringList>("touched");

    // Damage is above 0 so that a change of time shows in its rate; 30 starts it at 1800.
    const QString fighting = start + " p1.character=2 p1.stocks=4 p1.damage=30";
    // Damage per minute and actions per minute are worked out on every tick.
    QTest::newRow("nothing changed") << fighting << "" << QStringList{};
    QTest::newRow("a held button and a held stick") << fighting + " p1.buttons=1 p1.ax=60"
                                                    << "" << QStringList{};
    // The button matters: with 0 actions the rate stays 0 whatever the time, and 1,4 would not
    // change.
    QTest::newRow("a clock change moves both rates") << fighting + " clock=480 p1.buttons=1"
                                                     << "clock=479" << QStringList{"1,4", "1,6"};
    QTest::newRow("a button moves the actions only")
        << fighting << "p1.buttons=0x100" << QStringList{"1,4"};
    // The rate is written before the damage.
    QTest::newRow("damage moves its cell and its rate")
        << fighting << "p1.damage=40" << QStringList{"1,6", "1,5"};
    // 30.2 still shows as 30, but the rate goes from 1800 to 30.2 x 60 = 1812.
    QTest::newRow("damage that shows the same number moves only its rate")
        << fighting << "p1.damage=30.2" << QStringList{"1,6"};
    QTest::newRow("a stock") << fighting << "p1.stocks=3" << QStringList{"1,3"};
    QTest::newRow("a pause changes no cell")
        << fighting << "paused=1 p1.buttons=3" << QStringList{};
}

// The cells a tick changes are only those whose text it changes: every other cell is left
// alone, so that the window repaints nothing for it.
void FiguresTest::cellsChangeOnlyWithTheirText()
{
    QFETCH(QString, before);
    QFETCH(QString, changes);
    QFETCH(QStringList, touched);

    QCOMPARE(rig.applyChanges(before), QString());
    // The first tick starts the game and fills the cells; the second repeats the same readings, so
    // that the tick under test differs only by its own changes.
    rig.tick();
    rig.tick();
    // Called for its side effect: it empties the list of changed cells.
    rig.panels().takeChangedCells();
    QCOMPARE(rig.applyChanges(changes), QString());
    rig.tick();
    QCOMPARE(rig.panels().takeChangedCells(), touched);
}

// Makes a main() without an application object. The .moc file is included because the Q_OBJECT
// class is declared in this source file.
QTEST_APPLESS_MAIN(FiguresTest)
#include "tst_figures.moc"
