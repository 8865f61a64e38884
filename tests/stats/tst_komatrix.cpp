// The KO matrix step after the six handlers: each port's KOs of each port, per game and over
// the series, as the rise of the four KO counters, and the "kosM" messages at the tick's end.
#include "tests/stats/HandlerRig.h"

#include <QtTest>

namespace {

// Fox in port 1, Falco in port 2, Marth in port 3: a game starts on the first tick.
const QString threePlayers =
    QStringLiteral("menu=0x80 stage=36 clock=480 p1.character=2 p1.stocks=4 p2.character=20 "
                   "p2.stocks=4 p3.character=9 p3.stocks=4");

const QString zeros = QStringLiteral("0,0,0,0/0,0,0,0/0,0,0,0/0,0,0,0");

const QRegularExpression koMessages(QStringLiteral("^update p\\d kos\\d "));

// The stream with the KO messages left out.
QStringList withoutKos(const QStringList& messages)
{
    QStringList kept;
    for (const QString& message : messages) {
        if (!koMessages.match(message).hasMatch())
            kept << message;
    }
    return kept;
}

} // namespace

class KoMatrixTest : public HandlerTestCase
{
    Q_OBJECT

private slots:
    void initTestCase() { rig.setKoStep(true); }
    void counts_data();
    void counts();
    void resetStartsTheSeriesAfresh();
    void existingMessagesUnchanged();
};

void KoMatrixTest::counts_data()
{
    QTest::addColumn<Ticks>("ticks");

    QTest::newRow("a counter rises: the KO-ing player's key names the victim") << Ticks{
        {threePlayers, {}, "kos.game=" + zeros},
        {"clock=479 p1.kills1=1 p2.stocks=3",
         {"update p1 kos2 1.000000"},
         "kos.game=0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0 kos.series=0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
        {"clock=478", {}, "kos.game=0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
        {"p1.kills1=2", {"update p1 kos2 2.000000"}, "kos.game=0,2,0,0/0,0,0,0/0,0,0,0/0,0,0,0"}};

    QTest::newRow("several counters in one tick: players in order, then victims")
        << Ticks{{threePlayers, {}, ""},
                 {"p3.kills0=1 p1.kills2=1 p1.kills1=2",
                  {"update p1 kos2 2.000000", "update p1 kos3 1.000000", "update p3 kos1 1.000000"},
                  "kos.game=0,2,1,0/0,0,0,0/1,0,0,0/0,0,0,0"}};

    QTest::newRow("garbage at the start counts from where it stands") << Ticks{
        {threePlayers + " p2.kills0=7 p4.kills3=0xFFFFFFF0", {}, "kos.game=" + zeros},
        {"p2.kills0=8", {"update p2 kos1 1.000000"}, "kos.game=0,0,0,0/1,0,0,0/0,0,0,0/0,0,0,0"}};

    QTest::newRow("a counter that falls counts 0, never negative nor wrapped") << Ticks{
        {threePlayers + " p2.kills0=7 p3.kills3=0xFFFFFFFF", {}, ""},
        {"p2.kills0=9", {"update p2 kos1 2.000000"}, "kos.game=0,0,0,0/2,0,0,0/0,0,0,0/0,0,0,0"},
        {"p2.kills0=3", {"update p2 kos1 0.000000"}, "kos.game=" + zeros},
        // 0xFFFFFFFF + 1 wraps to 0, below its start: still 0.
        {"p3.kills3=0 p2.kills0=0", {}, "kos.game=" + zeros + " kos.series=" + zeros},
        {"p2.kills0=8", {"update p2 kos1 1.000000"}, "kos.game=0,0,0,0/1,0,0,0/0,0,0,0/0,0,0,0"}};

    // A count of billions from a garbage counter: the series' sum stops at the top.
    QTest::newRow("the series' sum never wraps")
        << Ticks{{threePlayers, {}, ""},
                 {"p1.kills1=0xFFFFFFF0", {"update p1 kos2 4294967280.000000"}, ""},
                 {"menu=0x81", {}, "kos.series=0,4294967280,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
                 {"menu=0x80 stage=37 p1.kills1=0", {}, ""},
                 {"p1.kills1=0x20",
                  {"update p1 kos2 32.000000"},
                  "kos.game=0,32,0,0/0,0,0,0/0,0,0,0/0,0,0,0 "
                  "kos.series=0,4294967295,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
                 {"menu=0x81", {}, "kos.series=0,4294967295,0,0/0,0,0,0/0,0,0,0/0,0,0,0"}};

    QTest::newRow("nothing before a game starts, nor on the tick it ends")
        << Ticks{{"menu=0x10 p1.kills1=3", {}, "kos.game=" + zeros},
                 {threePlayers, {}, "kos.game=" + zeros},
                 {"clock=479 p1.kills1=4", {"update p1 kos2 1.000000"}, ""},
                 // The end scene clears the record: a counter read on that tick counts no more.
                 {"menu=0x81 p1.kills1=5 p2.stocks=0 p3.stocks=0",
                  {},
                  "kos.game=" + zeros + " kos.series=0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0 panels=2"}};

    QTest::newRow("a new game after the end scene: the series keeps the last one") << Ticks{
        {threePlayers, {}, ""},
        {"clock=479 p1.kills1=1 p2.kills0=1",
         {"update p1 kos2 1.000000", "update p2 kos1 1.000000"},
         ""},
        {"menu=0x81",
         {},
         "panels=2 kos.game=" + zeros + " kos.series=0,1,0,0/1,0,0,0/0,0,0,0/0,0,0,0"},
        // The next game's counters start at 0 again; its first rise is reported as 1.
        {"menu=0x80 stage=37 clock=480 p1.kills1=0 p2.kills0=0", {}, "kos.game=" + zeros},
        {"clock=479 p1.kills1=1 p3.kills1=1",
         {"update p1 kos2 1.000000", "update p3 kos2 1.000000"},
         "kos.game=0,1,0,0/0,0,0,0/0,1,0,0/0,0,0,0 kos.series=0,2,0,0/1,0,0,0/0,1,0,0/0,0,0,0"}};

    QTest::newRow("a new game the clock starts: counted from its own first tick") << Ticks{
        {threePlayers, {}, ""},
        {"clock=479", {}, ""},
        {"clock=478 p1.kills1=2", {"update p1 kos2 2.000000"}, ""},
        // The clock goes up: another game on a panel of its own, its counters already set back.
        {"clock=480 p1.kills1=0",
         {},
         "panels=2 kos.game=" + zeros + " kos.series=0,2,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
        {"clock=479 p1.kills2=1",
         {"update p1 kos3 1.000000"},
         "kos.game=0,0,1,0/0,0,0,0/0,0,0,0/0,0,0,0 kos.series=0,2,1,0/0,0,0,0/0,0,0,0/0,0,0,0"}};
}

void KoMatrixTest::counts()
{
    QFETCH(Ticks, ticks);
    rig.run(ticks, koMessages);
}

// Reset: the series' counts go, and the game under way is counted from the next tick it is
// sampled, as a new series' first game.
void KoMatrixTest::resetStartsTheSeriesAfresh()
{
    const Ticks before = {
        {threePlayers, {}, ""},
        {"p1.kills1=1", {"update p1 kos2 1.000000"}, ""},
        {"menu=0x81", {}, "kos.series=0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0"},
        {"menu=0x80 stage=37 p1.kills1=0", {}, ""},
        {"p2.kills2=2", {"update p2 kos3 2.000000"}, "kos.series=0,1,0,0/0,0,2,0/0,0,0,0/0,0,0,0"}};
    rig.run(before, koMessages);

    rig.pressReset();
    QCOMPARE(rig.verify("kos.game=" + zeros + " kos.series=" + zeros), QString());

    // The game goes on after the Reset: its counters now stand at 2, which is its new start.
    const Ticks after = {{"stage=36", {}, "kos.game=" + zeros + " kos.series=" + zeros},
                         {"p2.kills2=3 p3.kills0=1",
                          {"update p2 kos3 1.000000", "update p3 kos1 1.000000"},
                          "kos.series=0,0,0,0/0,0,1,0/1,0,0,0/0,0,0,0"}};
    rig.run(after, koMessages);
}

// The step only adds: what the handlers send, and its order, is the same with and without it,
// and every KO message comes after the tick's other messages.
void KoMatrixTest::existingMessagesUnchanged()
{
    const QStringList changes = {
        threePlayers + " p1.kills3=9",
        "clock=479 p1.kills1=1 p2.stocks=3 p1.damage=12 p1.buttons=0x100",
        "clock=478 p2.damage=30 p3.kills0=1 p1.stocks=3 p2.pos=10",
        "clock=477 p2.kills0=1 p2.kills2=1 p3.stocks=3 p1.state=0xE9",
        "menu=0x81 p1.kills1=2 p2.stocks=2",
        "menu=0x80 stage=37 clock=480 p*.kills0=0 p*.kills1=0 p*.kills2=0 p*.kills3=0",
        "clock=479 p3.kills1=1 p2.stocks=1 p3.damage=4",
        "clock=480 p3.kills1=0",
        "clock=479 p1.kills2=3 p3.stocks=2"};

    const auto play = [&](bool koStep) {
        rig.newCase();
        rig.setKoStep(koStep);
        QList<QStringList> ticks;
        for (const QString& change : changes) {
            const QString bad = rig.applyChanges(change);
            if (!bad.isEmpty())
                qFatal("%s", qPrintable(bad));
            rig.tick();
            ticks << rig.takeMessages();
        }
        return ticks;
    };
    const QList<QStringList> plain = play(false);
    const QList<QStringList> withKos = play(true);
    rig.setKoStep(true);

    int koCount = 0;
    for (int t = 0; t < changes.size(); ++t) {
        QCOMPARE(withoutKos(withKos[t]), plain[t]);
        const QStringList tail = withKos[t].mid(plain[t].size());
        QCOMPARE(withoutKos(tail), QStringList());
        koCount += tail.size();
    }
    // The table moves counters on most ticks: the comparison is not an empty one.
    QCOMPARE(koCount, 6);
}

QTEST_APPLESS_MAIN(KoMatrixTest)
#include "tst_komatrix.moc"
