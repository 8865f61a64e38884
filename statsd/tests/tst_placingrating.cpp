#include "statsd/ratings/PlacingRating.h"

#include <QtTest>
#include <algorithm>

// The leaderboard's rating against figures worked out by hand (docs/ratings.md shows the same
// arithmetic step by step).
//
// Every player starts at mu = 25, sigma = 25/3, and a game's performance spreads by beta = 25/6:
// sigma^2 = 625/9 and beta^2 = 625/36, so each player adds sigma^2 + beta^2 = 3125/36 to c^2.
// With everyone at the same mu every strength exp(mu/c) is the same, and a player's chance of
// taking a placing from a field of k players is 1/k.
//
// Four players: c^2 = 3125/9, c = 18.633900, sigma^2/c = 3.726780, and the shrink factor
// gamma * sigma^2/c^2 = (sigma/c)(sigma^2/c^2) = 0.447214 * 0.2 = 0.089443.
//   1st: omega = 1 - 1/4 = 3/4;                          delta = 3/16
//   2nd: omega = -1/4 + (1 - 1/3) = 5/12;                 delta = 3/16 + 2/9 = 59/144
//   3rd: omega = -1/4 - 1/3 + (1 - 1/2) = -1/12;          delta = 59/144 + 1/4 = 95/144
//   4th: omega = -1/4 - 1/3 - 1/2 + (1 - 1) = -13/12;     delta = 95/144 + 0 = 95/144
//   mu' = 25 + omega * 3.726780; sigma' = 25/3 * sqrt(1 - delta * 0.089443).
// Tie for second (ranks 1, 2, 2, 4): the tied pair both stand in the field of placing 2 and of
// placing 3 ({2nd, 2nd, 4th}, chance 1/3 each), and each term of those placings is halved:
//   1st:  omega = 3/4;                                    delta = 3/16
//   2nd=: omega = -1/4 + (1 - 1/3)/2 - (1/3)/2 = -1/12;   delta = 3/16 + (2/9)/2 * 2 = 59/144
//   4th:  omega = -1/4 - (1/3)/2 * 2 + 0 = -7/12;         delta = 3/16 + (2/9)/2 * 2 = 59/144
// All four tied: each omega is ((1 - 1/4) - 3 * 1/4) / 4 = 0; delta = 4 * (3/16) / 4 = 3/16.
// Two players: c^2 = 3125/18, c = 13.176157, sigma^2/c = 5.270463, shrink 0.632456 * 0.4 =
// 0.252982; winner omega = 1/2, loser -1/2; both delta = 1/4 * 0.252982 = 0.063246.
class TestPlacingRating : public QObject
{
    Q_OBJECT

    static constexpr double Tolerance = 1e-5;

    static std::vector<PlacingRating::Placing> game(const QStringList& players,
                                                    const QList<int>& ranks)
    {
        std::vector<PlacingRating::Placing> placings;
        for (int i = 0; i < players.size(); ++i)
            placings.push_back({players[i], ranks[i]});
        return placings;
    }

    static bool near(double a, double b, double tolerance = Tolerance)
    {
        return std::abs(a - b) <= tolerance;
    }

private slots:
    void newPlayerStartsAtTheDefaults()
    {
        const PlacingRating table;
        const PlayerRating r = table.rating("nobody");
        QCOMPARE(r.mu, 25.0);
        QCOMPARE(r.sigma, 25.0 / 3.0);
        QCOMPARE(r.games, 0);
        QCOMPARE(r.ordinal(), 0.0);
        QVERIFY(table.ratings().isEmpty());
    }

    void firstGameFromTheDefaults_data()
    {
        QTest::addColumn<QList<int>>("ranks");
        QTest::addColumn<QList<double>>("mu");
        QTest::addColumn<QList<double>>("sigma");
        QTest::addColumn<QList<double>>("ordinal");

        QTest::newRow("four players")
            << QList<int>{1, 2, 3, 4} << QList<double>{27.795085, 26.552825, 24.689435, 20.962655}
            << QList<double>{8.263161, 8.179214, 8.083731, 8.083731}
            << QList<double>{3.005603, 2.015184, 0.438241, -3.288539};
        QTest::newRow("tie for second")
            << QList<int>{1, 2, 2, 4} << QList<double>{27.795085, 24.689435, 24.689435, 22.826045}
            << QList<double>{8.263161, 8.179214, 8.179214, 8.179214}
            << QList<double>{3.005603, 0.151794, 0.151794, -1.711596};
        QTest::newRow("all four tied")
            << QList<int>{1, 1, 1, 1} << QList<double>{25.0, 25.0, 25.0, 25.0}
            << QList<double>{8.263161, 8.263161, 8.263161, 8.263161}
            << QList<double>{0.210518, 0.210518, 0.210518, 0.210518};
        QTest::newRow("two players")
            << QList<int>{1, 2} << QList<double>{27.635231, 22.364769}
            << QList<double>{8.065506, 8.065506} << QList<double>{3.438712, -1.831750};
        // Ranks say only the order: 1, 3 is the same game as 1, 2.
        QTest::newRow("ranks with a gap")
            << QList<int>{1, 3} << QList<double>{27.635231, 22.364769}
            << QList<double>{8.065506, 8.065506} << QList<double>{3.438712, -1.831750};
    }

    void firstGameFromTheDefaults()
    {
        QFETCH(QList<int>, ranks);
        QFETCH(QList<double>, mu);
        QFETCH(QList<double>, sigma);
        QFETCH(QList<double>, ordinal);
        const QStringList players =
            QStringList{"Alice", "Bob", "Carol", "Dave"}.mid(0, ranks.size());

        PlacingRating table;
        table.addGame(game(players, ranks));

        QCOMPARE(table.ratings().size(), players.size());
        for (int i = 0; i < players.size(); ++i) {
            const PlayerRating r = table.rating(players[i]);
            QVERIFY2(near(r.mu, mu[i]), qPrintable(players[i] + ": mu " + QString::number(r.mu)));
            QVERIFY2(near(r.sigma, sigma[i]),
                     qPrintable(players[i] + ": sigma " + QString::number(r.sigma)));
            QVERIFY2(near(r.ordinal(), ordinal[i]),
                     qPrintable(players[i] + ": ordinal " + QString::number(r.ordinal())));
            QCOMPARE(r.games, 1);
        }
    }

    // The second game starts from the first's ratings. Alice (27.635231) beat Bob (22.364769),
    // both now at sigma 8.065506; then Bob wins:
    //   c^2 = 2 * (65.052392 + 17.361111) = 164.827006, c = 12.838497
    //   Bob's chance of first = 1 / (1 + exp((27.635231 - 22.364769) / c))
    //                         = 1 / (1 + exp(0.410520)) = 1 / 2.507602 = 0.398787
    //   sigma^2/c = 5.066979; Bob omega = (1 - 0.398787) * 5.066979 = 3.046332, Alice -3.046332
    //   shrink = (sigma/c)(sigma^2/c^2) = 0.628228 * 0.394671 = 0.247943
    //   delta = 0.398787 * 0.601213 * 0.247943 = 0.059446 for both
    //   sigma' = 8.065506 * sqrt(1 - 0.059446) = 7.822103
    void aSecondGameStartsFromTheFirst()
    {
        PlacingRating table;
        table.addGame(game({"Alice", "Bob"}, {1, 2}));
        table.addGame(game({"Alice", "Bob"}, {2, 1}));

        const PlayerRating alice = table.rating("Alice");
        const PlayerRating bob = table.rating("Bob");
        QVERIFY2(near(bob.mu, 25.411100), qPrintable(QString::number(bob.mu)));
        QVERIFY2(near(alice.mu, 24.588900), qPrintable(QString::number(alice.mu)));
        QVERIFY2(near(bob.sigma, 7.822103), qPrintable(QString::number(bob.sigma)));
        QVERIFY2(near(alice.sigma, 7.822103), qPrintable(QString::number(alice.sigma)));
        QCOMPARE(alice.games, 2);
        QCOMPARE(bob.games, 2);
    }

    // Ratings stored after the first game and set again rate the rematch as the whole history
    // does; a player not set starts at the defaults.
    void storedRatingsGoOnFromWhereTheyStood()
    {
        PlacingRating resumed;
        resumed.setRating("Alice", {27.635231383, 8.065506316, 1});
        resumed.setRating("Bob", {22.364768617, 8.065506316, 1});
        resumed.addGame(game({"Alice", "Bob", "Carol"}, {2, 1, 3}));
        PlacingRating whole;
        whole.addGame(game({"Alice", "Bob"}, {1, 2}));
        whole.addGame(game({"Alice", "Bob", "Carol"}, {2, 1, 3}));

        for (const QString& player : QStringList{"Alice", "Bob", "Carol"}) {
            QVERIFY2(near(resumed.rating(player).mu, whole.rating(player).mu, 1e-8),
                     qPrintable(player));
            QVERIFY2(near(resumed.rating(player).sigma, whole.rating(player).sigma, 1e-8),
                     qPrintable(player));
            QCOMPARE(resumed.rating(player).games, whole.rating(player).games);
        }
        QCOMPARE(resumed.rating("Alice").games, 2);
        QCOMPARE(resumed.rating("Carol").games, 1);
    }

    // A game is the same game whatever order its placings are listed in, also when the players
    // come to it with different ratings.
    void orderOfThePlacingsDoesNotCount_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("as placed") << QList<int>{0, 1, 2, 3};
        QTest::newRow("reversed") << QList<int>{3, 2, 1, 0};
        QTest::newRow("shuffled") << QList<int>{2, 0, 3, 1};
        QTest::newRow("tied pair apart") << QList<int>{1, 3, 0, 2};
    }

    void orderOfThePlacingsDoesNotCount()
    {
        QFETCH(QList<int>, order);
        const QStringList players{"Alice", "Bob", "Carol", "Dave"};
        const QList<int> ranks{1, 2, 2, 4};
        auto played = [&](const QList<int>& listed) {
            PlacingRating table;
            table.addGame(game(players, {4, 3, 2, 1}));
            table.addGame(game({"Alice", "Carol"}, {1, 2}));
            std::vector<PlacingRating::Placing> placings;
            for (int i : listed)
                placings.push_back({players[i], ranks[i]});
            table.addGame(placings);
            return table;
        };
        const PlacingRating reference = played({0, 1, 2, 3});
        const PlacingRating reordered = played(order);
        for (const QString& player : players) {
            QVERIFY(near(reordered.rating(player).mu, reference.rating(player).mu, 1e-12));
            QVERIFY(near(reordered.rating(player).sigma, reference.rating(player).sigma, 1e-12));
        }
        // and the players did come to it unequal
        QVERIFY(!near(reference.rating("Alice").mu, reference.rating("Bob").mu));
    }

    // Whatever the ratings before: the winner gains, the one placed last alone loses, and every
    // player is rated more surely than before. The favourite's win moves less than the
    // underdog's.
    void winnerGainsLastLosesSigmaShrinks_data()
    {
        QTest::addColumn<QList<int>>("ranks");
        QTest::newRow("favourite first, underdog last") << QList<int>{1, 2, 3, 4};
        QTest::newRow("underdog first, favourite last") << QList<int>{4, 3, 2, 1};
        QTest::newRow("middle first, tie in between") << QList<int>{4, 1, 2, 2};
        QTest::newRow("two of them, underdog wins") << QList<int>{2, 0, 0, 1};
    }

    void winnerGainsLastLosesSigmaShrinks()
    {
        QFETCH(QList<int>, ranks);
        // Alice the favourite, Dave the underdog, after three games in that order.
        const QStringList players{"Alice", "Bob", "Carol", "Dave"};
        PlacingRating table;
        for (int i = 0; i < 3; ++i)
            table.addGame(game(players, {1, 2, 3, 4}));
        const PlacingRating before = table;

        std::vector<PlacingRating::Placing> placings;
        for (int i = 0; i < players.size(); ++i) {
            if (ranks[i] > 0) // 0: not in this game
                placings.push_back({players[i], ranks[i]});
        }
        table.addGame(placings);

        const int best = *std::min_element(ranks.begin(), ranks.end(), [](int a, int b) {
            return (a > 0 ? a : 99) < (b > 0 ? b : 99);
        });
        const int worst = *std::max_element(ranks.begin(), ranks.end());
        for (int i = 0; i < players.size(); ++i) {
            const PlayerRating was = before.rating(players[i]);
            const PlayerRating now = table.rating(players[i]);
            if (ranks[i] == 0) {
                QCOMPARE(now.mu, was.mu);
                QCOMPARE(now.sigma, was.sigma);
                QCOMPARE(now.games, was.games);
                continue;
            }
            QCOMPARE(now.games, was.games + 1);
            QVERIFY2(now.sigma < was.sigma, qPrintable(players[i]));
            if (ranks[i] == best)
                QVERIFY2(now.mu > was.mu, qPrintable(players[i]));
            if (ranks[i] == worst)
                QVERIFY2(now.mu < was.mu, qPrintable(players[i]));
        }
    }

    void anUnexpectedWinMovesMoreThanAnExpectedOne()
    {
        PlacingRating table;
        table.addGame(game({"Alice", "Bob"}, {1, 2}));
        PlacingRating expected = table;
        PlacingRating upset = table;
        expected.addGame(game({"Alice", "Bob"}, {1, 2}));
        upset.addGame(game({"Alice", "Bob"}, {2, 1}));
        const double expectedGain = expected.rating("Alice").mu - table.rating("Alice").mu;
        const double upsetGain = upset.rating("Bob").mu - table.rating("Bob").mu;
        QVERIFY(expectedGain > 0);
        QVERIFY2(upsetGain > expectedGain,
                 qPrintable(QString("%1 vs %2").arg(upsetGain).arg(expectedGain)));
    }

    // Unnamed ports count in the series but never as players: Alice and Bob among two unnamed
    // ports played a two-player game (the hand figures above), and a game with one named
    // player tells nothing.
    void unnamedPortsTakeNoPart()
    {
        PlacingRating table;
        table.addGame(game({"", "Alice", "", "Bob"}, {1, 2, 3, 4}));
        QCOMPARE(table.ratings().size(), 2);
        QVERIFY(near(table.rating("Alice").mu, 27.635231));
        QVERIFY(near(table.rating("Bob").mu, 22.364769));
        QVERIFY(near(table.rating("Bob").sigma, 8.065506));

        table.addGame(game({"Carol", "", "", ""}, {4, 1, 2, 3}));
        table.addGame(game({"Carol"}, {1}));
        table.addGame({});
        QCOMPARE(table.ratings().size(), 2);
        QCOMPARE(table.rating("Carol").games, 0);
        QCOMPARE(table.rating("Alice").games, 1);
    }

    // Two ports typing the same name make one player, at the better placing: rated once, not
    // twice against themselves.
    void aNameTwiceInOneGameCountsOnce()
    {
        PlacingRating twice;
        twice.addGame(game({"Alice", "Bob", "Alice", "Carol"}, {3, 1, 2, 4}));
        PlacingRating once;
        once.addGame(game({"Bob", "Alice", "Carol"}, {1, 2, 4}));

        QCOMPARE(twice.ratings().size(), 3);
        QCOMPARE(twice.rating("Alice").games, 1);
        for (const QString& player : QStringList{"Alice", "Bob", "Carol"}) {
            QVERIFY(near(twice.rating(player).mu, once.rating(player).mu, 1e-12));
            QVERIFY(near(twice.rating(player).sigma, once.rating(player).sigma, 1e-12));
        }
    }

    // Ratings far apart: the strengths exp(mu/c) must neither overflow nor vanish.
    void farApartRatingsStayFinite()
    {
        PlacingRating table;
        for (int i = 0; i < 2000; ++i)
            table.addGame(game({"Alice", "Bob", "Carol", "Dave"}, {1, 2, 3, 4}));
        table.addGame(game({"Alice", "Bob", "Carol", "Dave"}, {4, 3, 2, 1}));
        for (const PlayerRating& r : table.ratings()) {
            QVERIFY(std::isfinite(r.mu));
            QVERIFY(std::isfinite(r.sigma));
            QVERIFY(r.sigma > 0);
        }
        QVERIFY(table.rating("Alice").ordinal() > table.rating("Bob").ordinal());
        QVERIFY(table.rating("Dave").games == 2001);
    }
};

QTEST_APPLESS_MAIN(TestPlacingRating)
#include "tst_placingrating.moc"
