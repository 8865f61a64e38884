// Game start, clock, game end and the winner rule, driven tick by tick as the tracker does.
#include "stats/GameEnd.h"
#include "stats/GameStartAndClock.h"
#include "tests/stats/HandlerRig.h"

#include <QtTest>

namespace {

// Drives the handlers one tick at a time and checks when a game starts, restarts and ends, how
// clock changes are counted and which port is credited. A table row is a list of ticks, each
// giving the changes to apply, the messages expected and the state to check. State carries over
// from tick to tick, so the order within a row matters. The last test uses no ticks: it sets the
// values of four ports and calls the winner rule directly.
const QString twoPlayers = QStringLiteral(
    "menu=0x80 stage=36 clock=480 p1.character=2 p1.stocks=4 p2.character=20 p2.stocks=4");

// The characters announced for a new round, and at the first sample of a game.
const QStringList foxAndFalco = {
    QStringLiteral("update p1 character Fox"), QStringLiteral("update p2 character Falco"),
    QStringLiteral("update p3 character Empty"), QStringLiteral("update p4 character Empty")};

// Everything about games and rounds; the figures are left to their own tests.
const QString gameMessages =
    QStringLiteral("^(newRound$|scores |update null (stage|seconds) |update p\\d character )");

// Lets a literal be put in front of a list. In "scores 0 - 1 " + ("newRound" + foxAndFalco) the
// brackets are needed, since two bare literals cannot be added. The sum inside the body is the
// list's own operator, so this does not call itself.
QStringList operator+(const QString& first, const QStringList& rest)
{
    return QStringList{first} + rest;
}

} // namespace

// Qt Test runs the private slots, calling a slot's _data partner first and then the slot once for
// each row of that table.
class GamesTest : public HandlerTestCase
{
    Q_OBJECT

private slots:
    void dispatchOrder();
    void startAndClock_data();
    void startAndClock();
    void gameEnd_data();
    void gameEnd();
    void awardGame_data();
    void awardGame();
};

// The handlers' order, seen in what they send: on the tick a game starts each of them has
// something to say, and the keys come handler by handler; on the tick it ends, the first
// handler closes the game and the five after it say nothing.
void GamesTest::dispatchOrder()
{
    // The row index plus one is the handler's number in this test. The handler that closes a game
    // has no row, because its "scores" and "newRound" messages carry no key. A key must stand in
    // one row only, or the first match would hide the other.
    const QList<QStringList> keysByHandler = {
        {"stage", "seconds"},
        {"actions", "apm"},
        {"character", "suicides", "stocks", "damage", "dpm", "kills"},
        {"rolls", "spotDodges", "airDodges", "shieldedPercentage"},
        {"distanceFromCenter", "closestPercentage", "abovePercentage"}};
    // The key is the third word, as in "update p1 character Fox", which gives 3. Anything else
    // gives -1, which the caller rejects.
    const auto handlerOf = [&](const QString& message) {
        const QStringList parts = message.split(' ');
        for (int h = 0; h < keysByHandler.size(); ++h) {
            if (parts.size() >= 3 && parts.at(0) == "update" &&
                keysByHandler[h].contains(parts.at(2)))
                return h + 1;
        }
        return -1;
    };

    // An empty result means the change text was understood; otherwise it holds the complaint.
    QVERIFY(rig.applyChanges(twoPlayers).isEmpty());
    rig.tick();
    const QStringList started = rig.takeMessages();
    QList<int> order;
    // Runs of the same handler collapse to one entry. A handler that spoke again after another
    // would add a second entry, as in 1, 2, 1, so the comparison below proves that all five spoke,
    // in order and without interleaving.
    for (const QString& message : started) {
        const int handler = handlerOf(message);
        QVERIFY2(handler > 0, qPrintable("not a handler's message: " + message));
        if (order.isEmpty() || order.last() != handler)
            order << handler;
    }
    QCOMPARE(order, QList<int>({1, 2, 3, 4, 5}));

    QVERIFY(rig.applyChanges("clock=479").isEmpty());
    rig.tick();
    // Taken and dropped, so that the last comparison sees the messages of the end tick alone.
    rig.takeMessages();
    // The lost stock and the new position would give later handlers something to report. The
    // comparison is unfiltered, so their silence is checked too. Port 2 wins with 4 stocks against
    // 3.
    QVERIFY(rig.applyChanges("menu=0x81 p1.stocks=3 p1.pos=5").isEmpty());
    rig.tick();
    QCOMPARE(rig.takeMessages(), "scores 0 - 1 " + ("newRound" + foxAndFalco));
}

void GamesTest::startAndClock_data()
{
    QTest::addColumn<Ticks>("ticks");
    const QStringList newRound = QStringList{QStringLiteral("newRound")} + foxAndFalco;

    // The seconds figure counts clock changes, not the distance the clock moved: 480, 479 and 469
    // give 1, 2 and 3. A tick without a change adds nothing and sends nothing.
    QTest::newRow("start and a clock change in one tick, then changes of one and of ten") << Ticks{
        {twoPlayers,
         QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco,
         "inGame=1 seconds=1 panels=1 stage=@Battlefield 1,1=@Fox 2,1=@Falco 3,1=@Empty "
         "4,1=@Empty"},
        {"clock=479", {"update null seconds 2"}, "seconds=2 panels=1"},
        {"clock=469", {"update null seconds 3"}, "seconds=3 panels=1"},
        {"", {}, "seconds=3"}};

    // The change to stage 36 is used up while the scene is not in-game, so entering scene 0x80 a
    // tick later starts nothing; only the change to 37 does. Clock changes before the start are
    // not counted either, hence 0 and then 1 at 478.
    QTest::newRow("no start without the in-game scene or without a stage change")
        << Ticks{{"menu=0x10 stage=36 clock=480", {}, "inGame=0 stage=@Unknown"},
                 {"menu=0x80 clock=479", {}, "inGame=0 seconds=0 stage=@Unknown"},
                 {"stage=37",
                  QStringList{"update null stage Final Destination"} +
                      QStringList{"update p1 character Empty", "update p2 character Empty",
                                  "update p3 character Empty", "update p4 character Empty"},
                  "inGame=1 seconds=0 stage=@Final_Destination"},
                 {"clock=478", {"update null seconds 1"}, "seconds=1"}};

    // The restart keeps the count at 2 and credits nobody. At 501 both players still hold 4 stocks
    // and neither position was set, so the win goes to the lower port.
    QTest::newRow("a stage change during a game starts it again on the same panel") << Ticks{
        {twoPlayers,
         QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco,
         "seconds=1"},
        {"clock=479", {"update null seconds 2"}, "seconds=2"},
        {"stage=37",
         {"update null stage Final Destination"},
         "panels=1 seconds=2 stage=@Final_Destination"},
        // The first clock change after a start is never another game, even upwards.
        {"clock=500", {"update null seconds 3"}, "panels=1 seconds=3"},
        {"clock=501", "scores 1 - 0 " + newRound + QStringList{"update null seconds 4"},
         "panels=2 seconds=4 scores=1,0,-1,-1"}};

    // A game begun by the clock going up has no grace for its first change, unlike one begun by a
    // stage change: 480 and 481 follow each other and each credits port 2.
    QTest::newRow("the clock going up with two players holding stocks") << Ticks{
        {twoPlayers + " p1.pos=10 p2.pos=-5",
         QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco,
         "seconds=1"},
        {"clock=479 p1.stocks=3", {"update null seconds 2"}, "1,3=1"},
        // Most stocks wins; the tally sees two standing and adds nothing. The record
        // goes on: no reset, the samples keep counting, the new panel starts at 0.
        {"clock=480", "scores 0 - 1 " + newRound + QStringList{"update null seconds 3"},
         "panels=2 scores=0,1,-1,-1 seconds=3 inGame=1 p1.samples=3 1,1=@Fox 2,1=@Falco "
         "3,1=@Empty 4,1=@Empty 1,3=0 stage=@Unknown"},
        {"clock=481", "scores 0 - 2 " + newRound + QStringList{"update null seconds 4"},
         "panels=3 scores=0,2,-1,-1 seconds=4"}};

    // The 480 on the start tick already counts as the first clock change, so 481 is the second and
    // does begin another game. The ended panel keeps Fox while the new one shows Marth.
    QTest::newRow("a character change just before the clock goes up") << Ticks{
        {twoPlayers,
         QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco,
         "seconds=1 1,1=@Fox"},
        // Within a game the picture stays and nothing is sent.
        {"p1.character=9", {}, "1,1=@Fox panels=1"},
        // The next game's panel and the service get the character of that moment.
        {"clock=481",
         QStringList{"scores 1 - 0 ", "newRound", "update p1 character Marth",
                     "update p2 character Falco", "update p3 character Empty",
                     "update p4 character Empty", "update null seconds 2"},
         "panels=2 scores=1,0,-1,-1 1,1=@Marth 2,1=@Falco ended.1,1=@Fox"}};

    // Port 1 must end at 1: a score of 2 would mean that the award and the tally had both credited
    // the same game.
    QTest::newRow("the clock going up with one player holding stocks") << Ticks{
        {twoPlayers,
         QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco,
         "seconds=1"},
        {"clock=479 p2.stocks=0", {"update null seconds 2"}, "2,3=4"},
        // No award: the single survivor is credited by the window's tally.
        {"clock=480", "scores 1 - 0 " + newRound + QStringList{"update null seconds 3"},
         "panels=2 scores=1,0,-1,-1"}};
}

void GamesTest::startAndClock()
{
    QFETCH(Ticks, ticks);
    rig.run(ticks, QRegularExpression(gameMessages));
}

void GamesTest::gameEnd_data()
{
    QTest::addColumn<Ticks>("ticks");
    const QStringList start =
        QStringList{"update null stage Battlefield", "update null seconds 1"} + foxAndFalco;
    const QStringList threeCharacters = {"update p1 character Fox", "update p2 character Falco",
                                         "update p3 character Marth", "update p4 character Empty"};
    // Ports 2 and 3 tie on 4 stocks and port 1 trails with 3, so while all three stand the choice
    // falls to distance between ports 2 and 3.
    const QString threePlayers =
        "menu=0x80 stage=36 clock=480 p1.character=2 p1.stocks=3 p2.character=20 p2.stocks=4 "
        "p3.character=9 p3.stocks=4";

    // Unlike a rising clock, the end scene clears the record: samples and seconds return to 0. The
    // next start reuses the panel opened here, so the count stays at 2.
    QTest::newRow("one survivor is credited by the window's tally")
        << Ticks{{twoPlayers, start, "seconds=1"},
                 {"clock=479 p2.stocks=0", {"update null seconds 2"}, "2,3=4"},
                 {"menu=0x81", "scores 1 - 0 " + ("newRound" + foxAndFalco),
                  "panels=2 scores=1,0,-1,-1 inGame=0 seconds=0 p1.samples=0 1,1=@Fox 2,1=@Falco "
                  "3,1=@Empty 4,1=@Empty 2,3=0"},
                 // Nothing runs until the next start, which needs a stage change.
                 {"clock=478", {}, "inGame=0 panels=2 seconds=0"},
                 {"menu=0x80", {}, "inGame=0"},
                 {"stage=16", "update null stage Pokemon Stadium" + foxAndFalco,
                  "inGame=1 panels=2 seconds=0 stage=@Pokemon_Stadium"}};

    // The deaths cell is written by a later handler of the tick, which the game's end skips;
    // the window's tally still sees the stock lost on that very tick.
    QTest::newRow("the last stock lost on the tick of the end scene")
        << Ticks{{twoPlayers, start, "seconds=1"},
                 {"clock=479 p1.stocks=3", {"update null seconds 2"}, "1,3=1 2,3=0"},
                 {"menu=0x81 p2.stocks=0", "scores 1 - 0 " + ("newRound" + foxAndFalco),
                  "panels=2 scores=1,0,-1,-1 inGame=0 ended.1,3=1 ended.2,3=4 2,3=0"}};

    // Port 1 began with 3 stocks, yet its ended cell reads 4: for these players the cell is 4
    // minus the stocks left, not the losses seen during the game.
    QTest::newRow("two stocks lost on the tick of the end scene, one standing") << Ticks{
        {threePlayers,
         QStringList{"update null stage Battlefield", "update null seconds 1"} + threeCharacters,
         "seconds=1"},
        {"menu=0x81 p1.stocks=0 p3.stocks=0", "scores 0 - 1 - 0 " + ("newRound" + threeCharacters),
         "panels=2 scores=0,1,0,-1 ended.1,3=4 ended.2,3=0 ended.3,3=4"}};

    // Port 3 wins with 2 against 3.5 from the first tick. Had the end tick's positions counted,
    // port 2 would win with 0 against 9. Port 1 is nearest of all but has fewer stocks.
    QTest::newRow("several standing: most stocks, then the smaller distance of the last sample")
        << Ticks{{threePlayers + " p1.pos=0 p2.pos=-3.5 p3.pos=2",
                  QStringList{"update null stage Battlefield", "update null seconds 1"} +
                      threeCharacters,
                  "p3.distance=2"},
                 // Positions run after the award: the distances of this tick do not count yet.
                 {"menu=0x81 p2.pos=0 p3.pos=9",
                  "scores 0 - 0 - 1 " + ("newRound" + threeCharacters),
                  "panels=2 scores=0,0,1,-1 inGame=0 3,1=@Marth"}};

    // Positions 2 and -2 are both at distance 2; comparing signed positions would wrongly favour
    // port 3.
    QTest::newRow("several standing at the same distance: the lower port wins") << Ticks{
        {threePlayers + " p2.pos=2 p3.pos=-2",
         QStringList{"update null stage Battlefield", "update null seconds 1"} + threeCharacters,
         ""},
        {"menu=0x81", "scores 0 - 1 - 0 " + ("newRound" + threeCharacters), "scores=0,1,0,-1"}};

    // The start tick carries no clock value, so the count is still 0 at the end scene. Such a game
    // is not scored and opens no panel, but its record is cleared all the same.
    QTest::newRow("a game that ends before any clock change")
        << Ticks{{"menu=0x80 stage=36 p1.character=2 p1.stocks=4 p2.character=20 p2.stocks=4",
                  "update null stage Battlefield" + foxAndFalco, "inGame=1 seconds=0"},
                 {"menu=0x81", {}, "panels=1 inGame=0 scores=-1,-1,-1,-1 p1.samples=0 1,1=@Fox"}};

    QTest::newRow("another scene value during a game is consumed without effect")
        << Ticks{{twoPlayers, start, "inGame=1"},
                 {"menu=0x10", {}, "inGame=1 panels=1"},
                 {"clock=479", {"update null seconds 2"}, "inGame=1 seconds=2"}};

    // The stage change comes in scene 0x81, so no game starts and there is none to end.
    QTest::newRow("the end scene outside a game does nothing")
        << Ticks{{"menu=0x81 stage=36 clock=480", {}, "inGame=0 panels=1 seconds=0"}};
}

void GamesTest::gameEnd()
{
    QFETCH(Ticks, ticks);
    rig.run(ticks, QRegularExpression(gameMessages));
}

// Character 26 marks an empty port, and a score of -1 a port that has had no player yet.
void GamesTest::awardGame_data()
{
    // Four values each, ports 1 to 4.
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QString>("stocks");
    QTest::addColumn<QString>("distances");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    // Port 1 has the smaller distance, 0 against 9, and still loses: distance is looked at only
    // when stocks are equal.
    QTest::newRow("most stocks") << "2 20 9 26"
                                 << "3 4 2 0"
                                 << "0 9 0 0"
                                 << "-1 -1 -1 -1"
                                 << "0 1 0 -1";
    QTest::newRow("equal stocks: smaller distance") << "2 20 26 26"
                                                    << "4 4 0 0"
                                                    << "5 2 0 0"
                                                    << "-1 -1 -1 -1"
                                                    << "0 1 -1 -1";
    QTest::newRow("equal stocks and distance: lower port") << "2 20 9 26"
                                                           << "1 2 2 0"
                                                           << "0 3 3 0"
                                                           << "-1 -1 -1 -1"
                                                           << "0 1 0 -1";
    // Port 1 is at distance 0 and port 2 at 100, but a single stock outweighs any distance.
    QTest::newRow("no stocks never beats stocks") << "2 20 26 26"
                                                  << "0 1 0 0"
                                                  << "0 100 0 0"
                                                  << "-1 -1 -1 -1"
                                                  << "0 1 -1 -1";
    // Port 3 loses and still moves from -1 to 0, because it took part. Port 1 goes from 2 to 3.
    QTest::newRow("a newcomer starts from 0, the rest go on") << "2 20 9 26"
                                                              << "2 1 1 0"
                                                              << "0 0 0 0"
                                                              << "2 0 -1 -1"
                                                              << "3 0 0 -1";
    // Port 1 has the most stocks and distance 0 but is empty, so it stays at -1. Ports 2 and 3 tie
    // on 1 stock and port 3 wins with 2 against 3.
    QTest::newRow("empty ports never win, whatever they hold") << "26 20 9 26"
                                                               << "4 1 1 3"
                                                               << "0 3 2 0"
                                                               << "-1 -1 -1 -1"
                                                               << "-1 0 1 -1";
    QTest::newRow("no player present: nobody is credited") << "26 26 26 26"
                                                           << "4 3 0 0"
                                                           << "0 0 0 0"
                                                           << "-1 -1 -1 -1"
                                                           << "-1 -1 -1 -1";
}

void GamesTest::awardGame()
{
    QFETCH(QString, characters);
    QFETCH(QString, stocks);
    QFETCH(QString, distances);
    QFETCH(QString, before);
    QFETCH(QString, after);

    // Expects exactly four numbers separated by single spaces: an extra space would add a 0 and
    // shift the later ports, and a short row would be indexed past its end.
    const auto numbers = [](const QString& text) {
        QVector<double> values;
        for (const QString& part : text.split(QLatin1Char(' ')))
            values << part.toDouble();
        return values;
    };
    // Distance is written directly, with no tick to derive it from a position. The call below
    // needs its leading colons, since this slot has the same name and would hide the free
    // function.
    Game& game = *rig.game();
    for (int i = 0; i < 4; ++i) {
        game.player(i).character.value = std::uint32_t(numbers(characters)[i]);
        game.player(i).stocks.value = std::uint8_t(numbers(stocks)[i]);
        game.player(i).distance = numbers(distances)[i];
        rig.panels().scores[i] = int(numbers(before)[i]);
    }

    ::awardGame(&game, &rig.panels());

    QStringList scores;
    for (int score : rig.panels().scores)
        scores << QString::number(score);
    QCOMPARE(scores.join(QLatin1Char(' ')), after);
}

// Runs the tests without creating an application object. The moc include below is needed because
// the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(GamesTest)
#include "tst_games.moc"
