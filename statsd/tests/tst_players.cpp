// Players across series, without a database: the names' matching keys, a game's placings
// and what the intake keeps of them per game.
#include "protocol/MessageParser.h"
#include "statsd/intake/SeriesState.h"
#include "statsd/players/Placings.h"
#include "statsd/players/PlayerName.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// Applies each message of `lines` (the line protocol) to `state`; false when one is refused.
bool feed(SeriesState& state, const QByteArray& lines)
{
    MessageParser parser;
    parser.append(lines);
    Message message;
    while (parser.next(&message) == MessageParser::Result::Message) {
        if (!state.apply(message).isEmpty())
            return false;
    }
    return true;
}

Placings::Standing in(double stocks)
{
    return Placings::Standing{true, stocks, -1};
}

Placings::Standing out(qint64 second)
{
    return Placings::Standing{true, 0, second};
}

using Standings = std::array<Placings::Standing, 4>;

} // namespace

Q_DECLARE_METATYPE(Standings)

class TestPlayers : public QObject
{
    Q_OBJECT

private slots:
    void namesMatchByKey_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << QString::fromUtf8("Zoë") << QString::fromUtf8("ZOË") << true;
        QTest::newRow("decomposed")
            << QString::fromUtf8("Zoë") << QString::fromUtf8("Zoe\u0308") << true;
        QTest::newRow("decomposed upper")
            << QString::fromUtf8("ZOE\u0308") << QString::fromUtf8("zoë") << true;
        QTest::newRow("accent") << QString::fromUtf8("José") << QString::fromUtf8("Jose\u0301")
                                << true;
        QTest::newRow("spaces") << "  Ann   Lee "
                                << "ann lee" << true;
        QTest::newRow("tab and no-break space")
            << QString::fromUtf8("Ann\t\u00a0Lee") << "ANN LEE" << true;
        QTest::newRow("sharp s") << QString::fromUtf8("Strauß") << "STRAUSS" << true;
        QTest::newRow("accent matters") << QString::fromUtf8("José") << "Jose" << false;
        QTest::newRow("inner space matters") << "AnnLee"
                                             << "Ann Lee" << false;
        // A right-to-left mark is part of what was typed: kept, so not the same name.
        QTest::newRow("rtl mark") << QString::fromUtf8("\u200fAnn") << "Ann" << false;
        QTest::newRow("rtl mark, composed")
            << QString::fromUtf8("\u200fZoe\u0308") << QString::fromUtf8("\u200fZOË") << true;
    }

    void namesMatchByKey()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(PlayerName::key(a) == PlayerName::key(b), same);
        // A key is its own key: looking a key up again finds the same player.
        QCOMPARE(PlayerName::key(PlayerName::key(a)), PlayerName::key(a));
    }

    void blankNameIsNoPlayer()
    {
        QVERIFY(PlayerName::key(QString()).isEmpty());
        QVERIFY(PlayerName::key(QString::fromUtf8(" \t\u3000 ")).isEmpty());
    }

    void placings_data()
    {
        using S = Placings::Standing;
        using Row = Standings;
        QTest::addColumn<Row>("standings");
        QTest::addColumn<QVector<int>>("places");
        QTest::newRow("last out is second")
            << Row{out(30), in(2), out(50), out(10)} << QVector<int>{3, 1, 2, 4};
        QTest::newRow("out together share")
            << Row{out(30), out(30), in(1), out(10)} << QVector<int>{2, 2, 1, 4};
        QTest::newRow("time-out: more stocks first")
            << Row{in(1), in(3), in(1), out(40)} << QVector<int>{2, 1, 2, 4};
        QTest::newRow("two players") << Row{S{}, in(1), S{}, out(70)} << QVector<int>{0, 1, 0, 2};
        QTest::newRow("one player: no placings")
            << Row{in(4), S{}, S{}, S{}} << QVector<int>{0, 0, 0, 0};
    }

    void placings()
    {
        QFETCH(Standings, standings);
        QFETCH(QVector<int>, places);
        const std::array<int, 4> ranked = Placings::rank(standings);
        QCOMPARE(QVector<int>(ranked.begin(), ranked.end()), places);
    }

    // The intake places a game when it ends, by the second each player lost the last stock,
    // and keeps each game's names as they stood then.
    void seriesStatePlacesFinishedGames()
    {
        SeriesState state;
        QVERIFY(feed(state, "name\np1\nAnn\nname\np2\nBo\nname\np3\nCy\n"
                            "update\np1\nstocks\n4.000000\nupdate\np2\nstocks\n4.000000\n"
                            "update\np3\nstocks\n4.000000\n"
                            "update\nnull\nseconds\n40\nupdate\np2\nstocks\n0.000000\n"
                            "update\nnull\nseconds\n41\nupdate\np2\nstocks\n0.000000\n"
                            "update\nnull\nseconds\n75\nupdate\np1\nstocks\n0.000000\n"));
        // Before its end a game has no placings.
        QCOMPARE(state.currentGame().players[0].placing, 0);
        QCOMPARE(state.currentGame().endedMs, qint64(0));
        QVERIFY(feed(state, "newRound\nname\np1\nAnnie\n"));
        const SeriesState::GameRecord& first = state.games().first();
        QCOMPARE(first.players[0].placing, 2);
        QCOMPARE(first.players[1].placing, 3);
        QCOMPARE(first.players[1].outSecond, qint64(40)); // the first report of 0 counts
        QCOMPARE(first.players[2].placing, 1);
        QCOMPARE(first.players[3].placing, 0); // never played
        QVERIFY(first.endedMs > 0);
        QCOMPARE(first.players[0].name, QString("Ann"));
        QCOMPARE(state.currentGame().players[0].name, QString("Annie"));
        QCOMPARE(state.currentGame().players[1].name, QString("Bo"));

        // What a continued series starts from keeps them.
        const SeriesState again = SeriesState::fromStored(QJsonObject{
            {"games",
             QJsonArray{QJsonObject{
                 {"number", 1},
                 {"endedMs", double(first.endedMs)},
                 {"players",
                  QJsonArray{QJsonObject{
                      {"player", 1}, {"name", "Ann"}, {"placing", 2}, {"out", 75.0}}}}}}}});
        QCOMPARE(again.games().first().players[0].placing, 2);
        QCOMPARE(again.games().first().players[0].outSecond, qint64(75));
        QCOMPARE(again.games().first().players[0].name, QString("Ann"));
        QCOMPARE(again.games().first().endedMs, first.endedMs);
    }
};

QTEST_GUILESS_MAIN(TestPlayers)
#include "tst_players.moc"
